#include "storage/safeFileWriter.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The new file is the target's name with ".new-" and six random characters appended.
constexpr char temporaryInfix[] = ".new-";
constexpr char temporaryRandomPart[] = "XXXXXX";
// A temporary file this old was left by a run that ended before renaming it.
constexpr time_t staleTemporarySeconds = 60 * 60;

bool writeAll(int descriptor, const std::string& bytes) {
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(descriptor, bytes.data() + written, bytes.size() - written);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        written += static_cast<size_t>(count);
    }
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
        ok = writeAll(descriptor, bytes) && ::ftruncate(descriptor, static_cast<off_t>(bytes.size())) == 0 &&
             ::fsync(descriptor) == 0;
    }
    return ::close(descriptor) == 0 && ok;
}

// Removes temporary files of the target that a crash left behind. Young ones are kept: they
// may belong to another program writing the same file right now.
void removeStaleTemporaries(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "./" : path.substr(0, slash + 1);
    const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + temporaryInfix;
    DIR* directory = ::opendir(folder.c_str());
    if (!directory)
        return;
    const time_t now = std::time(nullptr);
    while (const dirent* entry = ::readdir(directory)) {
        const std::string name = entry->d_name;
        if (name.size() != prefix.size() + sizeof temporaryRandomPart - 1 ||
            name.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string candidate = folder + name;
        struct stat status {};
        if (::lstat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
            now - status.st_mtime > staleTemporarySeconds)
            ::unlink(candidate.c_str());
    }
    ::closedir(directory);
}

} // namespace

bool writeFileSafely(const std::string& path, const std::string& bytes, mode_t mode) {
    std::string pattern = path + temporaryInfix + temporaryRandomPart;
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int descriptor = ::mkstemp(name.data());
    if (descriptor < 0) {
        // A folder that takes no new files may still hold a file that may be written.
        if (errno == EACCES || errno == EPERM)
            return writeInPlace(path, bytes, mode);
        return false;
    }
    const bool ok =
        ::fchmod(descriptor, mode) == 0 && writeAll(descriptor, bytes) && ::fsync(descriptor) == 0;
    if (::close(descriptor) != 0 || !ok || ::rename(name.data(), path.c_str()) != 0) {
        ::unlink(name.data());
        return false;
    }
    removeStaleTemporaries(path);
    return true;
}
