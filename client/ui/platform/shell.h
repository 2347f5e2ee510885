#pragma once
// What the desktop does for us: open addresses and files with their associated program,
// move files to the trash, copy and rename them, and let the user pick a folder.
// Tests replace the shell with one that records what it was asked.

#include <string>
#include <vector>

class QUrl;
class QWidget;

namespace platform {

class Shell {
public:
    virtual ~Shell() = default;
    // An address ("http://...") or a file, shown by the program the desktop associates with it.
    virtual bool open(const std::string& target) = 0;
    virtual bool play(const std::string& filePath) = 0;
    // Moves the files to the trash after our own confirmation box; false when nothing was deleted.
    virtual bool deleteFiles(const std::vector<std::string>& filePaths, QWidget* parent) = 0;
    // Copies each file beside its source under a free name; false when a copy failed.
    virtual bool copyFiles(const std::vector<std::string>& filePaths, QWidget* parent) = 0;
    // Refuses an existing target with a message; false when the file keeps its old name.
    virtual bool renameFile(const std::string& fromPath, const std::string& toPath, QWidget* parent) = 0;
    // The chosen folder, or empty when the user cancelled.
    virtual std::string chooseFolder(const std::string& caption, const std::string& startFolder,
                                     QWidget* parent) = 0;
};

// The desktop's own shell. When the desktop has no program for a file or an address, an
// error box names it.
class DesktopShell : public Shell {
public:
    bool open(const std::string& target) override;
    bool play(const std::string& filePath) override;
    bool deleteFiles(const std::vector<std::string>& filePaths, QWidget* parent) override;
    bool copyFiles(const std::vector<std::string>& filePaths, QWidget* parent) override;
    bool renameFile(const std::string& fromPath, const std::string& toPath, QWidget* parent) override;
    std::string chooseFolder(const std::string& caption, const std::string& startFolder,
                             QWidget* parent) override;

protected:
    // Hands the address or file to the desktop; false when no program took it.
    virtual bool launch(const QUrl& target);
};

// The shell in use; setShell(nullptr) restores the desktop shell.
Shell& shell();
void setShell(Shell* replacement);

} // namespace platform
