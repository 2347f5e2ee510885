/*
 * Shows numbered HTML help pages from one folder in a single reusable window. showContext checks
 * that the folder and the page exist, warning otherwise. makeWindow then reuses or rebuilds the
 * window for the current modal owner and stay-on-top flag, and showPage loads the page and records
 * it. Only a window that was not already showing is placed beside the explained window, so one on
 * show keeps its position. The window is held by QPointer, so it reads null once an owning dialog
 * has deleted it.
 */
#include "platform/helpSystem.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QScreen>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>

#include "platform/messageBoxes.h"

THookHelpSystem::THookHelpSystem(std::string helpFolder) : folder(std::move(helpFolder)) {}

THookHelpSystem::~THookHelpSystem() {
    // If the owning dialog already destroyed the window, the QPointer is null and the delete does
    // nothing.
    delete window.data();
}

void THookHelpSystem::makeWindow(QWidget* owner) {
    Qt::WindowFlags flags = Qt::Window;
    // Over a dialog that stays on top, the help has to as well to be seen.
    if (owner && owner->window()->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
        flags |= Qt::WindowStaysOnTopHint;
    // Same owner and same flags: the existing window and browser are kept, with their page and
    // position.
    if (window && window->parentWidget() == owner && window->windowFlags() == flags)
        return;
    // The old browser and Contents button are children of the old window and go with it.
    delete window.data();
    window = new QDialog(owner, flags);
    window->setObjectName("helpWindow");
    // Closing the main window ends the program even while the help is open.
    window->setAttribute(Qt::WA_QuitOnClose, false);
    window->setWindowTitle("Quarvel Help");
    window->resize(400, 520);
    browser = new QTextBrowser(window);
    browser->setObjectName("helpBrowser");
    browser->setOpenExternalLinks(true);
    auto* contents = new QPushButton("&Contents", window);
    contents->setObjectName("helpContentsBtn");
    QObject::connect(contents, &QPushButton::clicked, browser, [this] { showPage(contentsPage); });
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(contents, 0, Qt::AlignLeft);
    layout->addWidget(browser);
}

void THookHelpSystem::showPage(const std::string& name) {
    const std::string page = (std::filesystem::path(folder) / name).string();
    browser->setSource(QUrl::fromLocalFile(QString::fromStdString(page)));
    currentPage = page;
}

void THookHelpSystem::placeBeside(const QWidget* explained) {
    if (!explained)
        return;
    // Beside the window it explains, where the screen has room, so that both stay in sight.
    const QRect frame = explained->window()->frameGeometry();
    const QScreen* screen = explained->screen();
    // Without a screen the rectangle is invalid, the room check is skipped and the window stays on
    // the right.
    const QRect area = screen ? screen->availableGeometry() : QRect();
    int left = frame.right() + 8;
    // No room on the right: on the left, and failing that at the screen's right edge.
    if (area.isValid() && left + window->width() > area.right()) {
        left = frame.left() - window->width() - 8;
        if (left < area.left())
            left = std::max(area.left(), area.right() - window->width());
    }
    window->move(left, frame.top());
}

bool THookHelpSystem::showContext(int context, QWidget* parent) {
    namespace fs = std::filesystem;
    // The error_code overloads turn an unreadable or missing path into false instead of an
    // exception.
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
    // Taken before makeWindow, which may replace the window with a new, hidden one.
    const bool opening = !window || !window->isVisible();
    makeWindow(QApplication::activeModalWidget());
    showPage(std::to_string(context) + ".html");
    if (opening)
        placeBeside(QApplication::activeModalWidget() ? QApplication::activeModalWidget() : parent);
    window->show();
    window->raise();
    window->activateWindow();
    // Keyboard input goes straight to the page.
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
