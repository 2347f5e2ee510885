/*
 * Writes a whole buffer to a descriptor, calling write(2) again for whatever a short write left
 * and starting each call at the first byte not yet written.
 */
#include "fileio/writeAllBytes.h"

#include <cerrno>
#include <unistd.h>

bool writeAllBytes(int descriptor, const char* data, std::size_t size) {
    std::size_t written = 0;
    while (written < size) {
        const ssize_t count = ::write(descriptor, data + written, size - written);
        // An interrupted call is retried. A count of zero counts as failure, so the loop cannot
        // spin forever.
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        written += static_cast<std::size_t>(count);
    }
    return true;
}

bool writeAllBytes(int descriptor, const std::string& bytes) {
    return writeAllBytes(descriptor, bytes.data(), bytes.size());
}
