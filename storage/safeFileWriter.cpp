/*
 * Replaces a file's contents atomically: the bytes go to a fresh temporary beside the target, are
 * synced to disk, then renamed over it.
 */
#include "storage/safeFileWriter.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

bool writeAll(int descriptor, const std::string& bytes) {
    size_t written = 0;
    // A short write resumes where it stopped, and EINTR retries the same write.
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

} // namespace

bool writeFileSafely(const std::string& path, const std::string& bytes, mode_t mode) {
    // The temporary sits in the same directory as path, so rename stays on one filesystem and
    // swaps the file in one step.
    std::string pattern = path + ".new-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int descriptor = ::mkstemp(name.data());
    if (descriptor < 0)
        return false;
    // fchmod sets the final mode, since mkstemp creates the file readable by its owner only; fsync
    // puts the bytes on disk before the name points at them.
    const bool ok =
        ::fchmod(descriptor, mode) == 0 && writeAll(descriptor, bytes) && ::fsync(descriptor) == 0;
    // The descriptor is closed on every path, and any failure deletes the temporary, leaving the
    // old file untouched.
    if (::close(descriptor) != 0 || !ok || ::rename(name.data(), path.c_str()) != 0) {
        ::unlink(name.data());
        return false;
    }
    return true;
}
