#pragma once
// The service's own folder (--data): its lock, the uploads it is receiving and the renders it is
// writing, its mail outbox, the room it keeps for deletes. One service per folder.

#include <string>

class TDataFolder {
public:
    explicit TDataFolder(std::string root);
    ~TDataFolder();
    TDataFolder(const TDataFolder&) = delete;
    TDataFolder& operator=(const TDataFolder&) = delete;

    // Makes the folder and the folders in it, and locks it for this service; false, with the
    // reason, when it can't or another service holds it.
    bool claim(std::string& error);

    const std::string& root() const { return rootPath; }
    // The node's name, kept across restarts in the folder (set by claim): in its log lines, and
    // its holds in a shared database.
    const std::string& nodeId() const { return node; }
    // Files on their way in: uploads being received, renders being written. Swept at start.
    std::string incoming() const { return rootPath + "/incoming"; }
    std::string outbox() const { return rootPath + "/outbox"; }
    std::string spaceReserve() const { return rootPath + "/space-reserve"; }
    // The records whose renders brought the process down (see crashMarks.h).
    std::string crashMarks() const { return rootPath + "/crash-marks"; }

private:
    bool claimNodeId(std::string& error);

    std::string rootPath;
    std::string node;
    int lock = -1;
};
