/*
 * Shows numbered help pages, each a local HTML file named after its context number, in a single
 * help window that is reused. showContext checks that the folder and the page exist, warns and
 * returns false if either is missing, and builds the window on first use. closeWindow and
 * shownPage act on that same window and its last page.
 */
#include "platform/helpSystem.h"

#include <QDialog>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>
#include <filesystem>

#include "platform/messageBoxes.h"

THookHelpSystem::THookHelpSystem(std::string helpFolder) : folder(std::move(helpFolder)) {}

THookHelpSystem::~THookHelpSystem() = default;

bool THookHelpSystem::showContext(int context, QWidget* parent) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        platform::showWarning("The help pages are not installed.\n\nMissing folder: " + folder, parent);
        return false;
    }
    // Context 12 gives "<folder>/12.html".
    const std::string page = (fs::path(folder) / (std::to_string(context) + ".html")).string();
    if (!fs::is_regular_file(page, error)) {
        platform::showWarning("The help page is missing.\n\nMissing file: " + page, parent);
        return false;
    }
    // The window is built once; later calls only load another page into it and bring it to the
    // front.
    if (!window) {
        // With no parent the dialog is a top-level window of its own, owned by the unique_ptr.
        window = std::make_unique<QDialog>(nullptr, Qt::Window);
        window->setObjectName("helpWindow");
        // Closing the main window ends the program even while the help is open.
        window->setAttribute(Qt::WA_QuitOnClose, false);
        window->setWindowTitle("Quarvel Help");
        window->resize(640, 520);
        // The browser and the layout are owned by the window through Qt parenting and are deleted
        // with it, so plain pointers are enough.
        browser = new QTextBrowser(window.get());
        browser->setObjectName("helpBrowser");
        browser->setOpenExternalLinks(true);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(browser);
    }
    browser->setSource(QUrl::fromLocalFile(QString::fromStdString(page)));
    // shownPage returns this path.
    currentPage = page;
    window->show();
    window->raise();
    window->activateWindow();
    return true;
}

void THookHelpSystem::closeWindow() {
    if (window)
        window->close();
}

std::string THookHelpSystem::shownPage() const {
    return currentPage;
}
