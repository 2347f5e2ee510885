/*
 * Downloads into a "<target>.part" file beside the target, lets the caller judge its first bytes,
 * and only then renames it over the target. Every other outcome removes the part file.
 * readReceivedHead feeds the head check, and the rename is the only step that touches the target.
 */
#include "net/partFileDownload.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "net/netMessages.h"

namespace {

// The file's first bytes, at most `count`; false when it cannot be opened or read.
bool readReceivedHead(const std::string& path, std::size_t count, std::string& head) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    head.resize(count);
    file.read(head.data(), static_cast<std::streamsize>(count));
    // A file shorter than count sets eof and fail but not bad, so only a real read error returns
    // false; gcount then trims head to what was read.
    if (file.bad())
        return false;
    head.resize(static_cast<std::size_t>(file.gcount()));
    return true;
}

} // namespace

std::string partFilePath(const std::string& targetPath) {
    return targetPath + ".part";
}

TPartDownloadResult downloadViaPartFile(TNet& net, const std::string& url, const std::string& agent,
                                        int bufferSize, const std::string& targetPath,
                                        const TReceivedHeadCheck& acceptHead, std::string& response) {
    const std::string partPath = partFilePath(targetPath);
    std::error_code ignored;
    if (!net.get(url, "", "", agent, bufferSize, false, false, response, partPath)) {
        std::filesystem::remove(partPath, ignored);
        return TPartDownloadResult::failed;
    }
    std::string head;
    // With no check, or with a head that cannot be read back, the file goes on to the rename.
    if (acceptHead && readReceivedHead(partPath, receivedHeadSize, head) && !acceptHead(head)) {
        std::filesystem::remove(partPath, ignored);
        return TPartDownloadResult::refused;
    }
    std::error_code renameError;
    // The error_code overload keeps a failed rename from throwing; its code and text are put
    // before the fixed cannot-write message.
    std::filesystem::rename(partPath, targetPath, renameError);
    if (renameError) {
        std::filesystem::remove(partPath, ignored);
        response = "System error " + std::to_string(renameError.value()) + " (" + renameError.message() +
                   "): " + netMessages::cantWriteFile;
        return TPartDownloadResult::failed;
    }
    return TPartDownloadResult::replaced;
}
