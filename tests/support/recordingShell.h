#pragma once
// A shell for tests: remembers what it was asked to open, play or choose, and does the file
// operations for real (tests run them in temporary folders).

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "platform/shell.h"

class RecordingShell : public platform::DesktopShell {
public:
    RecordingShell() { platform::setShell(this); }
    ~RecordingShell() override { platform::setShell(nullptr); }
    RecordingShell(const RecordingShell&) = delete;
    RecordingShell& operator=(const RecordingShell&) = delete;

    bool open(const std::string& target) override {
        opened.push_back(target);
        return true;
    }
    bool play(const std::string& filePath) override {
        played.push_back(filePath);
        return true;
    }
    bool renameFile(const std::string& fromPath, const std::string& toPath, QWidget* parent) override {
        renamed.emplace_back(fromPath, toPath);
        return DesktopShell::renameFile(fromPath, toPath, parent);
    }
    std::string chooseFolder(const std::string& caption, const std::string&, QWidget*) override {
        folderCaptions.push_back(caption);
        if (chosenFolders.empty())
            return {};
        std::string folder = chosenFolders.front();
        chosenFolders.pop_front();
        return folder;
    }

    std::vector<std::string> opened;
    std::vector<std::string> played;
    std::vector<std::pair<std::string, std::string>> renamed; // from, to
    std::vector<std::string> folderCaptions;
    // The folders the next choices return; empty means the user cancels.
    std::deque<std::string> chosenFolders;
};
