/*
 * Prepares the data folder at start. It makes the folders, takes an exclusive lock on a lock file
 * that is held for the life of the process, and then reads the node's lasting ID or makes a new
 * one.
 */
#include "server/node/dataFolder.h"

#include "fileio/durableFile.h"
#include "fileio/readWholeFile.h"
#include "server/base/randomText.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

TDataFolder::TDataFolder(std::string root) : rootPath(std::move(root)) {}

TDataFolder::~TDataFolder() {
    // The descriptor carries the flock: closing it frees the folder for another service.
    if (lock >= 0)
        ::close(lock);
}

bool TDataFolder::claim(std::string& error) {
    std::error_code failure;
    for (const std::string& folder : {rootPath, incoming(), outbox()}) {
        std::filesystem::create_directories(folder, failure);
        if (failure) {
            error = "can't create folder " + folder + ": " + failure.message();
            return false;
        }
    }
    // One service per data folder: a second one would take the first one's running renders
    // for interrupted ones. The lock goes with the process, also on kill -9.
    const std::string lockPath = rootPath + "/quarvel.lock";
    lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // LOCK_NB makes a lock that is already held fail at once instead of waiting; a failed open
    // gives the same message.
    if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        error = "the data folder " + rootPath + " is in use by another quarvel-service";
        return false;
    }
    return claimNodeId(error);
}

bool TDataFolder::claimNodeId(std::string& error) {
    const std::string path = rootPath + "/node-id";
    if (readWholeFile(path, node) != TWholeFileRead::read)
        node.clear();
    // Only exactly 16 lowercase hex digits count as an ID; a missing, short or altered file gets a
    // fresh randomHex(8) in its place, written durably.
    if (node.size() == 16 && node.find_first_not_of("0123456789abcdef") == std::string::npos)
        return true;
    node = randomHex(8);
    if (writeFileDurably(path, node))
        return true;
    error = "can't write " + path;
    return false;
}
