#include "platform/homeTrash.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "fileio/writeAllBytes.h"
#include "net/percentEncoding.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

// The home trash of the desktop: $XDG_DATA_HOME/Trash, by default
// ~/.local/share/Trash.
fs::path homeTrashFolder() {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome && *dataHome == '/')
        return fs::path(dataHome) / "Trash";
    const char* home = std::getenv("HOME");
    return fs::path(home ? home : "") / ".local/share/Trash";
}

// The original path as the trash's info file keeps it: bytes, percent-encoded.
std::string encodedPath(const std::string& path) {
    return percentEncoded(path, "/-_.~");
}

std::string deletionDate() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

bool sameFileSystem(const fs::path& first, const fs::path& second) {
    struct stat firstStatus {};
    struct stat secondStatus {};
    return ::lstat(first.c_str(), &firstStatus) == 0 && ::stat(second.c_str(), &secondStatus) == 0 &&
           firstStatus.st_dev == secondStatus.st_dev;
}

} // namespace

bool moveToHomeTrash(const std::string& path) {
    std::error_code error;
    const fs::path source = fs::absolute(path, error);
    if (error)
        return false;
    const fs::path trash = homeTrashFolder();
    const fs::path files = trash / "files";
    const fs::path info = trash / "info";
    fs::create_directories(files, error);
    fs::create_directories(info, error);
    fs::permissions(trash, fs::perms::owner_all, error);
    // A move to another file system would be a copy: the trash of the file's own file system
    // is Qt's business, for names it can hold.
    if (!sameFileSystem(source, files))
        return false;
    const std::string name = source.filename().string();
    for (int attempt = 1; attempt <= 10000; ++attempt) {
        const std::string trashName = attempt == 1 ? name : name + "." + std::to_string(attempt);
        // The info file is made first and exclusively: it reserves the name in the trash.
        const fs::path infoFile = info / (trashName + ".trashinfo");
        const int descriptor = ::open(infoFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (descriptor < 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        const bool written = writeAllBytes(descriptor, "[Trash Info]\nPath=" + encodedPath(source.string()) +
                                                           "\nDeletionDate=" + deletionDate() + "\n");
        const bool closed = ::close(descriptor) == 0;
        const fs::path target = files / trashName;
        if (written && closed && !fs::exists(fs::symlink_status(target, error)) &&
            ::rename(source.c_str(), target.c_str()) == 0)
            return true;
        ::unlink(infoFile.c_str());
        if (written && closed && fs::exists(fs::symlink_status(target, error)))
            continue;
        return false;
    }
    return false;
}

} // namespace platform
