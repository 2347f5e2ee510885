/*
 * Copies one network session's settings and callbacks from another, and stores status text and
 * reports it.
 */
#include "net/netUnit.h"

void TNet::assign(const TNet& other) {
    connected = other.connected;
    dialedUp = other.dialedUp;
    proxyServer = other.proxyServer;
    proxyBypass = other.proxyBypass;
    status = other.status;
    proxyPort = other.proxyPort;
    attempts = other.attempts;
    timeout = other.timeout;
    onStatus = other.onStatus;
    onProgress = other.onProgress;
    processMessages = other.processMessages;
}

void TNet::setStatus(const std::string& text) {
    status = text;
    // The handler gets the session itself and reads the new text from status. Without a handler
    // the text is only stored.
    if (onStatus)
        onStatus(*this);
}
