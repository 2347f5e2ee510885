/*
 * Keeps files on the local disk in one folder for MIDI and one for audio, with each name joined
 * straight onto its folder. localPath returns that path and ignores the copy path. sweep lists one
 * folder and removes the old files that no record names.
 */
#include "server/files/folderFileStore.h"

#include "fileio/durableFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

TFolderFileStore::TFolderFileStore(std::string midiFolder, std::string audioFolder)
    : midiFolder(std::move(midiFolder)), audioFolder(std::move(audioFolder)) {}

std::string TFolderFileStore::pathOf(TFileKind kind, const std::string& name) const {
    return (kind == TFileKind::Midi ? midiFolder : audioFolder) + "/" + name;
}

bool TFolderFileStore::open(std::string& error) {
    std::error_code failure;
    for (const std::string& folder : {midiFolder, audioFolder}) {
        // An existing folder is no failure, so opening again does no harm; the first folder that
        // fails ends the loop.
        std::filesystem::create_directories(folder, failure);
        if (failure) {
            error = "can't create folder " + folder + ": " + failure.message();
            return false;
        }
    }
    return true;
}

bool TFolderFileStore::answers(std::string& problem) {
    for (const std::string& folder : {midiFolder, audioFolder})
        if (::access(folder.c_str(), R_OK | W_OK | X_OK) != 0) {
            problem = folder + ": " + std::strerror(errno);
            return false;
        }
    return true;
}

bool TFolderFileStore::store(TFileKind kind, const std::string& name, const std::string& localPath) {
    return commitFile(localPath, pathOf(kind, name));
}

std::string TFolderFileStore::localPath(TFileKind kind, const std::string& name, const std::string&) {
    return pathOf(kind, name);
}

bool TFolderFileStore::storedSize(TFileKind kind, const std::string& name, long long& size, bool& missing) {
    struct stat status;
    const bool found = ::stat(pathOf(kind, name).c_str(), &status) == 0;
    // Only ENOENT sets missing; other errors, such as denied access, leave it false.
    missing = !found && errno == ENOENT;
    if (found)
        size = status.st_size;
    return found;
}

int TFolderFileStore::openForReading(TFileKind kind, const std::string& name) {
    return ::open(pathOf(kind, name).c_str(), O_RDONLY | O_CLOEXEC);
}

bool TFolderFileStore::remove(TFileKind kind, const std::string& name) {
    std::error_code error;
    // Removing an absent file is no error, so it counts as removed.
    std::filesystem::remove(pathOf(kind, name), error);
    return !error;
}

TSweepOutcome TFolderFileStore::sweep(TFileKind kind, const std::vector<std::string>& listed,
                                      std::chrono::seconds minimumAge) {
    const std::set<std::string> keep(listed.begin(), listed.end());
    const auto now = std::filesystem::file_time_type::clock::now();
    const std::string& folder = kind == TFileKind::Midi ? midiFolder : audioFolder;
    TSweepOutcome outcome;
    int unchecked = 0, undeleted = 0;
    std::error_code unreadable;
    // A folder that can't be opened yields no entries, and unreadable carries the reason into the
    // shortfall.
    for (const auto& entry : std::filesystem::directory_iterator(folder, unreadable)) {
        const std::string name = entry.path().filename().string();
        if (keep.count(name))
            continue;
        // A file younger than that may be an upload or a render whose record is committing now.
        std::error_code noTime;
        const auto written = entry.last_write_time(noTime);
        if (noTime) {
            ++unchecked;
            continue;
        }
        // Every file is measured against one clock reading taken before the loop; a file dated in
        // the future is kept too.
        if (now - written < minimumAge)
            continue;
        std::error_code failed;
        // A false return with no error means the file went away meanwhile, so it is neither
        // reported nor counted.
        if (std::filesystem::remove(entry.path(), failed))
            outcome.removed.push_back(name);
        else
            undeleted += failed ? 1 : 0;
    }
    // For example, two unreadable times and one failed removal end the message with ", 2
    // unreadable times, 1 removals failed".
    if (unreadable || unchecked || undeleted)
        outcome.shortfall = "the sweep of " + folder + " kept files it could not check" +
                            (unreadable ? ": " + unreadable.message() : "") +
                            (unchecked ? ", " + std::to_string(unchecked) + " unreadable times" : "") +
                            (undeleted ? ", " + std::to_string(undeleted) + " removals failed" : "");
    return outcome;
}
