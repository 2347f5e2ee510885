#include "server/node/diskReserve.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

TDiskReserve::TDiskReserve(std::string path, long long bytes) : path(std::move(path)), bytes(bytes) {}

bool TDiskReserve::restore() {
    std::lock_guard lock(mutex);
    if (held)
        return true;
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return false;
    // Real blocks, not a sparse file: the room must exist when it is given up.
    held = ::posix_fallocate(descriptor, 0, bytes) == 0;
    ::close(descriptor);
    if (!held)
        std::remove(path.c_str());
    return held;
}

bool TDiskReserve::release() {
    std::lock_guard lock(mutex);
    if (!held)
        return false;
    held = false;
    return std::remove(path.c_str()) == 0;
}
