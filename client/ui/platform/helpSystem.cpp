#include "platform/helpSystem.h"

#include <QApplication>
#include <QDialog>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>
#include <filesystem>

#include "platform/messageBoxes.h"

THookHelpSystem::THookHelpSystem(std::string helpFolder) : folder(std::move(helpFolder)) {}

THookHelpSystem::~THookHelpSystem() {
    delete window.data();
}

void THookHelpSystem::makeWindow(QWidget* owner) {
    Qt::WindowFlags flags = Qt::Window;
    // Over a dialog that stays on top, the help has to as well to be seen.
    if (owner && owner->window()->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
        flags |= Qt::WindowStaysOnTopHint;
    if (window && window->parentWidget() == owner && window->windowFlags() == flags)
        return;
    delete window.data();
    window = new QDialog(owner, flags);
    window->setObjectName("helpWindow");
    // Closing the main window ends the program even while the help is open.
    window->setAttribute(Qt::WA_QuitOnClose, false);
    window->setWindowTitle("Quarvel Help");
    window->resize(640, 520);
    browser = new QTextBrowser(window);
    browser->setObjectName("helpBrowser");
    browser->setOpenExternalLinks(true);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(browser);
}

bool THookHelpSystem::showContext(int context, QWidget* parent) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        platform::showWarning("The help pages are not installed.\n\nMissing folder: " + folder, parent);
        return false;
    }
    const std::string page = (fs::path(folder) / (std::to_string(context) + ".html")).string();
    if (!fs::is_regular_file(page, error)) {
        platform::showWarning("The help page is missing.\n\nMissing file: " + page, parent);
        return false;
    }
    makeWindow(QApplication::activeModalWidget());
    browser->setSource(QUrl::fromLocalFile(QString::fromStdString(page)));
    currentPage = page;
    window->show();
    window->raise();
    window->activateWindow();
    browser->setFocus();
    return true;
}

void THookHelpSystem::closeWindow() {
    if (window)
        window->close();
}

std::string THookHelpSystem::shownPage() const {
    return currentPage;
}
