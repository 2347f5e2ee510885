#include "fileio/durableFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

bool syncFolder(const std::string& folder) {
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (descriptor < 0)
        return false;
    const bool synced = ::fsync(descriptor) == 0;
    ::close(descriptor);
    return synced;
}

bool commitFile(const std::string& temporaryPath, const std::string& path) {
    const int descriptor = ::open(temporaryPath.c_str(), O_RDONLY);
    if (descriptor < 0)
        return false;
    const bool synced = ::fsync(descriptor) == 0;
    ::close(descriptor);
    if (!synced || std::rename(temporaryPath.c_str(), path.c_str()) != 0)
        return false;
    return syncFolder(std::filesystem::path(path).parent_path().string());
}

bool writeFileDurably(const std::string& path, const std::string& data) {
    const std::string temporary = path + ".part";
    const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (descriptor < 0)
        return false;
    std::size_t written = 0;
    while (written < data.size()) {
        const ssize_t count = ::write(descriptor, data.data() + written, data.size() - written);
        if (count <= 0) {
            ::close(descriptor);
            std::remove(temporary.c_str());
            return false;
        }
        written += static_cast<std::size_t>(count);
    }
    const bool synced = ::fsync(descriptor) == 0;
    ::close(descriptor);
    if (!synced || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return syncFolder(std::filesystem::path(path).parent_path().string());
}
