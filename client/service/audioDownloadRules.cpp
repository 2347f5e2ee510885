/*
 * Builds what the audio download needs without widgets: the request address that the escaped file
 * name follows, the dialog caption, the error text and the progress bar position.
 */
#include "service/audioDownloadRules.h"

#include <cmath>

#include "protocol/protocolNames.h"
#include "service/serverSupportUnit.h"

std::string audioRequestPrefix(const std::string& serviceHost, const std::string& userID,
                               const std::string& password) {
    return buildRequestUrl(serviceHost, userID, password, protocol::command::getAudio, true, std::string());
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
    // Scales to 0..1000 and rounds half away from zero, so 0.4567 gives 456.7, which becomes 457.
    return static_cast<int>(std::lround(1000.0 * fraction));
}
