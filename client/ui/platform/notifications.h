#pragma once
// Desktop notifications ("Audio file ready: Song.MP3"): through the desktop's notification
// service by way of Qt's tray icon where the desktop has one, and quietly nothing where it
// has neither. Tests replace the notifier with one that records what it was asked to say.

#include <QPointer>
#include <string>

class QSystemTrayIcon;

namespace platform {

class Notifier {
public:
    virtual ~Notifier() = default;
    virtual void notify(const std::string& title, const std::string& text) = 0;
};

class DesktopNotifier : public Notifier {
public:
    void notify(const std::string& title, const std::string& text) override;

private:
    // Owned by the application, so it goes before the application does.
    QPointer<QSystemTrayIcon> trayIcon;
};

// The notifier in use; setNotifier(nullptr) restores the desktop's.
Notifier& notifier();
void setNotifier(Notifier* replacement);

} // namespace platform
