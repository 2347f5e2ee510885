#include "platform/notifications.h"

#include <QApplication>
#include <QSystemTrayIcon>

namespace platform {

void DesktopNotifier::notify(const std::string& title, const std::string& text) {
    if (!QSystemTrayIcon::isSystemTrayAvailable() || !QSystemTrayIcon::supportsMessages())
        return;
    // The icon is made on the first message only: a desktop without notifications never
    // sees an icon of ours.
    if (!trayIcon) {
        trayIcon = new QSystemTrayIcon(QApplication::windowIcon(), qApp);
        trayIcon->setToolTip("Quarvel");
        trayIcon->show();
    }
    trayIcon->showMessage(QString::fromStdString(title), QString::fromStdString(text),
                          QSystemTrayIcon::Information);
}

namespace {

Notifier* replacementNotifier = nullptr;

} // namespace

Notifier& notifier() {
    if (replacementNotifier)
        return *replacementNotifier;
    static DesktopNotifier desktop;
    return desktop;
}

void setNotifier(Notifier* replacement) {
    replacementNotifier = replacement;
}

} // namespace platform
