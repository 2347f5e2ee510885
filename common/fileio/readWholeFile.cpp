#include "fileio/readWholeFile.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Appends the rest of the file; false on a read error or when memory runs out.
bool appendRest(int descriptor, std::string& bytes) {
    char buffer[64 * 1024];
    while (true) {
        const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
        if (count == 0)
            return true;
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        try {
            bytes.append(buffer, static_cast<std::size_t>(count));
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
}

} // namespace

TWholeFileRead readWholeFile(const std::string& path, std::string& bytes) {
    bytes.clear();
    // Non-blocking so that opening a named pipe cannot hang; a regular file reads as ever.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return errno == ENOENT || errno == ENOTDIR ? TWholeFileRead::missing : TWholeFileRead::failed;
    struct stat status {};
    bool read = ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
    if (read) {
        try {
            bytes.reserve(static_cast<std::size_t>(status.st_size));
        } catch (const std::exception&) {
            read = false;
        }
    }
    read = read && appendRest(descriptor, bytes);
    ::close(descriptor);
    return read ? TWholeFileRead::read : TWholeFileRead::failed;
}
