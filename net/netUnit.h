#pragma once
// The network session: proxy and patience settings, online state, status text and
// the transfers that run on worker threads while the caller's window keeps working.

#include <cstdint>
#include <functional>
#include <string>

class TNet {
public:
    bool connected = false;
    bool dialedUp = false;
    std::string proxyServer;
    std::string proxyBypass;
    std::string status;
    std::uint16_t proxyPort = 0;
    std::uint16_t attempts = 0;
    std::int32_t timeout = 0;
    std::function<void(TNet&)> onStatus;
    std::function<void(double)> onProgress;
    // Set by the window to its event processing; without it the transfer wait just waits.
    std::function<void()> processMessages;

    // Copies every field of another session, events included.
    void assign(const TNet& other);
    void setStatus(const std::string& text);
};
