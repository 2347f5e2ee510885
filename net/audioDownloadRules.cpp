/*
 * Turns the audio download's decisions into plain values: the request prefix, the dialog caption,
 * a 0..1000 progress position and the failure text. fetchAudioFile downloads into a side file,
 * shows its head to the caller's check through readFileHead, and only then moves it onto the
 * target.
 */
#include "net/audioDownloadRules.h"

#include <cmath>
#include <filesystem>
#include <fstream>

#include "net/netMessages.h"
#include "net/netUnit.h"
#include "service/serverSupportUnit.h"

std::string audioRequestPrefix(const std::string& serviceHost, const std::string& userID,
                               const std::string& password) {
    return buildRequestUrl(serviceHost, userID, password, "getaudio", true, std::string());
}

std::string downloadCaption(int number, int count) {
    if (count == 1)
        return "Downloading file:";
    return "Downloading file (" + std::to_string(number) + "/" + std::to_string(count) + "):";
}

std::string downloadErrorText(const std::string& name, const std::string& message) {
    return "An error occurred while downloading the file\n\n" + name + "\n\n" + message;
}

int downloadProgressPosition(double fraction) {
    // Scales to the bar's 0..1000 range, so 0.4567 gives 456.7, rounded to 457. Nothing clamps, so
    // a fraction outside 0..1 gives a position outside the range.
    return static_cast<int>(std::lround(1000.0 * fraction));
}

bool readFileHead(const std::string& path, std::size_t count, std::string& head) {
    head.clear();
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    head.resize(count);
    // A file shorter than count sets eof and fail but not bad, so a short read still succeeds, and
    // the resize below trims the unread tail.
    file.read(head.data(), static_cast<std::streamsize>(count));
    if (file.bad())
        return false;
    head.resize(static_cast<std::size_t>(file.gcount()));
    return true;
}

TAudioFetchResult fetchAudioFile(TNet& net, const std::string& url, const std::string& targetPath,
                                 const std::function<bool(const std::string& head)>& acceptHead,
                                 std::string& response) {
    const std::string partPath = targetPath + ".part";
    std::error_code ignored;
    // Receiving into the part file leaves any earlier target intact until the check passes.
    if (!net.get(url, "", "", serviceAgent, serviceBufferSize, false, false, response, partPath)) {
        std::filesystem::remove(partPath, ignored);
        return TAudioFetchResult::failed;
    }
    std::string head;
    // When the head cannot be read, acceptHead is not called and the file is kept.
    if (readFileHead(partPath, 4096, head) && !acceptHead(head)) {
        std::filesystem::remove(partPath, ignored);
        return TAudioFetchResult::refused;
    }
    std::error_code renameError;
    std::filesystem::rename(partPath, targetPath, renameError);
    if (renameError) {
        std::filesystem::remove(partPath, ignored);
        response = "System error " + std::to_string(renameError.value()) + " (" + renameError.message() +
                   "): " + netMessages::cantWriteFile;
        return TAudioFetchResult::failed;
    }
    return TAudioFetchResult::kept;
}
