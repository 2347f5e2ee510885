/*
 * Gives the program one shell for opening addresses and files with the desktop's default programs
 * and for picking a folder. shell() returns the replacement set through setShell while there is
 * one, otherwise a single DesktopShell made on first use. open hands anything without "://" to
 * play as a local file path. Both open and play report a failure in an error box over the active
 * window and return false.
 */
#include "platform/shell.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QString>
#include <QUrl>

#include "app/localFileNames.h"
#include "platform/messageBoxes.h"

namespace platform {

namespace {
// Set by setShell; while it is non-null, shell() returns it instead of the desktop shell, and
// nullptr brings the desktop shell back.
Shell* replacementShell = nullptr;

// A file name is bytes, not necessarily UTF-8; percent-encoding them hands the desktop the
// very file (a decoded QString would turn a Latin-1 letter into a replacement character).
QUrl fileUrl(const std::string& filePath) {
    return QUrl::fromEncoded("file://" + QByteArray::fromStdString(filePath).toPercentEncoding("/"),
                             QUrl::StrictMode);
}
} // namespace

Shell& shell() {
    static DesktopShell desktop;
    return replacementShell ? *replacementShell : desktop;
}

void setShell(Shell* replacement) {
    replacementShell = replacement;
}

bool DesktopShell::launch(const QUrl& target) {
    return QDesktopServices::openUrl(target);
}

bool DesktopShell::open(const std::string& target) {
    // A target with no scheme separator is taken as a file path: "song.mid" goes to play, a web
    // address to launch.
    if (target.find("://") == std::string::npos)
        return play(target);
    if (launch(QUrl(QString::fromStdString(target))))
        return true;
    showError("The desktop has no program to open this address:\n\n" + target, MessageButtons::Ok,
              QApplication::activeWindow());
    return false;
}

bool DesktopShell::play(const std::string& filePath) {
    if (launch(fileUrl(filePath)))
        return true;
    showError("The desktop has no program to open this file:\n\n" + fileNameForDisplay(filePath),
              MessageButtons::Ok, QApplication::activeWindow());
    return false;
}

std::string DesktopShell::chooseFolder(const std::string& caption, const std::string& startFolder,
                                       QWidget* parent) {
    const QString folder = QFileDialog::getExistingDirectory(parent, QString::fromStdString(caption),
                                                             QString::fromStdString(startFolder));
    // A cancelled dialog gives an empty QString, so the caller gets an empty string.
    return folder.toStdString();
}

} // namespace platform
