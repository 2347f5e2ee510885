/*
 * Serves the platform shell through one accessor: by default a desktop implementation built on Qt
 * services and dialogs, or a replacement registered with setShell.
 */
#include "platform/shell.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QString>
#include <QUrl>

namespace platform {

namespace {
Shell* replacementShell = nullptr;
}

Shell& shell() {
    static DesktopShell desktop;
    // A replacement takes precedence whenever one is set, and setShell(nullptr) brings back the
    // desktop shell.
    return replacementShell ? *replacementShell : desktop;
}

void setShell(Shell* replacement) {
    replacementShell = replacement;
}

bool DesktopShell::open(const std::string& target) {
    const QString text = QString::fromStdString(target);
    // Text containing "://" is taken as a URL and anything else as a local path, so
    // "/home/a/song.mid" opens the file.
    const QUrl url = text.contains("://") ? QUrl(text) : QUrl::fromLocalFile(text);
    return QDesktopServices::openUrl(url);
}

bool DesktopShell::play(const std::string& filePath) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(filePath)));
}

std::string DesktopShell::chooseFolder(const std::string& caption, const std::string& startFolder,
                                       QWidget* parent) {
    const QString folder = QFileDialog::getExistingDirectory(parent, QString::fromStdString(caption),
                                                             QString::fromStdString(startFolder));
    // Cancelling the dialog gives an empty string.
    return folder.toStdString();
}

} // namespace platform
