#pragma once
// The program's help: HTML pages named by context number (1100.html, 1200.html, ...)
// in a help folder beside the program, shown in one help window. The help window never keeps
// the program running: it does not count when Qt decides that the last window has closed.
// Asked for while a modal dialog is open, the help window belongs to that dialog, so the
// dialog blocks neither its scrolling nor its coming to the front. It opens beside the window
// it explains, not over it, and its Contents button shows index.html, which links every topic.

#include <QPointer>
#include <string>

class QWidget;
class QDialog;
class QTextBrowser;

class THookHelpSystem {
public:
    explicit THookHelpSystem(std::string helpFolder);
    ~THookHelpSystem();
    THookHelpSystem(const THookHelpSystem&) = delete;
    THookHelpSystem& operator=(const THookHelpSystem&) = delete;

    // Shows the topic of a context number; a missing help folder or page gives a warning box.
    bool showContext(int context, QWidget* parent);
    // Closes the help window if it is open; the next topic opens it again.
    void closeWindow();
    const std::string& helpFolder() const { return folder; }
    // The page on show, empty before the first topic.
    std::string shownPage() const;

private:
    std::string folder;
    // Owned by the modal dialog it was opened over (and gone with it), otherwise by us.
    QPointer<QDialog> window;
    QTextBrowser* browser = nullptr;

    // The page that links every topic.
    static constexpr const char* contentsPage = "index.html";

    void makeWindow(QWidget* owner);
    void showPage(const std::string& name);
    void placeBeside(const QWidget* explained);
    std::string currentPage;
};
