#include "fileio/durableFile.h"

#include "fileio/writeAllBytes.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// "<target>.new-" + six random characters + ".part".
constexpr char temporaryInfix[] = ".new-";
constexpr char temporaryRandomPart[] = "XXXXXX";
constexpr char temporarySuffix[] = ".part";
// A temporary this old was left by a run that ended before renaming it.
constexpr time_t staleTemporarySeconds = 60 * 60;

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool syncFile(int descriptor) {
    while (::fsync(descriptor) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

// Writes over the existing file itself, for a folder that takes no new files. Room for the
// new bytes is reserved first, so a full disk fails before the old content is touched.
bool writeInPlace(const std::string& path, const std::string& bytes, mode_t mode) {
    // Non-blocking so that a named pipe in the file's place cannot hang the program.
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    struct stat status {};
    bool ok = ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
    if (ok && static_cast<off_t>(bytes.size()) > status.st_size &&
        ::fallocate(descriptor, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes.size())) != 0)
        ok = errno == EOPNOTSUPP || errno == ENOSYS; // a file system without reservations
    if (ok) {
        // The mode a new file would get; a file of another owner keeps its own.
        (void)::fchmod(descriptor, mode);
        ok = writeAllBytes(descriptor, bytes) &&
             ::ftruncate(descriptor, static_cast<off_t>(bytes.size())) == 0 && syncFile(descriptor);
    }
    return ::close(descriptor) == 0 && ok;
}

bool isTemporaryOf(const std::string& name, const std::string& prefix) {
    const std::size_t length = prefix.size() + sizeof temporaryRandomPart - 1 + sizeof temporarySuffix - 1;
    return name.size() == length && name.compare(0, prefix.size(), prefix) == 0 &&
           name.compare(length - (sizeof temporarySuffix - 1), std::string::npos, temporarySuffix) == 0;
}

// Removes temporaries of the target that a crash left behind. Young ones are kept: they may
// belong to another program writing the same file right now.
void removeStaleTemporaries(const std::string& path) {
    const std::string folder = folderOf(path) + "/";
    const std::size_t slash = path.rfind('/');
    const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + temporaryInfix;
    DIR* directory = ::opendir(folder.c_str());
    if (!directory)
        return;
    const time_t now = std::time(nullptr);
    while (const dirent* entry = ::readdir(directory)) {
        if (!isTemporaryOf(entry->d_name, prefix))
            continue;
        const std::string candidate = folder + entry->d_name;
        struct stat status {};
        if (::lstat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
            now - status.st_mtime > staleTemporarySeconds)
            ::unlink(candidate.c_str());
    }
    ::closedir(directory);
}

} // namespace

bool syncFolder(const std::string& folder) {
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return errno == EACCES;
    const bool synced = syncFile(descriptor) || errno == EINVAL;
    ::close(descriptor);
    return synced;
}

bool commitFile(const std::string& temporaryPath, const std::string& path) {
    const int descriptor = ::open(temporaryPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    const bool synced = syncFile(descriptor);
    ::close(descriptor);
    if (!synced || std::rename(temporaryPath.c_str(), path.c_str()) != 0)
        return false;
    return syncFolder(folderOf(path));
}

bool writeFileDurably(const std::string& path, const std::string& bytes, mode_t mode) {
    const std::string pattern = path + temporaryInfix + temporaryRandomPart + temporarySuffix;
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int descriptor = ::mkostemps(name.data(), sizeof temporarySuffix - 1, O_CLOEXEC);
    if (descriptor < 0) {
        // A folder that takes no new files may still hold a file that may be written.
        if (errno == EACCES || errno == EPERM)
            return writeInPlace(path, bytes, mode);
        return false;
    }
    const bool written =
        ::fchmod(descriptor, mode) == 0 && writeAllBytes(descriptor, bytes) && syncFile(descriptor);
    if (::close(descriptor) != 0 || !written || ::rename(name.data(), path.c_str()) != 0) {
        ::unlink(name.data());
        return false;
    }
    removeStaleTemporaries(path);
    return syncFolder(folderOf(path));
}
