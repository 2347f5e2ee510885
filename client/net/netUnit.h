#pragma once
// The network session: proxy and patience settings, online state, status text and
// the transfers that run on worker threads while the caller's window keeps working.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/connectionAdvice.h"
#include "net/transferState.h"

class TTransferThread;

namespace netTimings {
// How long an aborted transfer may take to notice it before it is given up. Tests shorten it.
inline std::chrono::milliseconds gracePeriod{10000};
// Longest wait on the worker between two passes of the transfer wait.
inline constexpr std::chrono::milliseconds waitSlice{5};
} // namespace netTimings

// Every byte but an ASCII letter or digit becomes "%" and two upper-case hex digits.
std::string urlEscape(const std::string& text);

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
    // The address, settings and network code of the last transfer, for the advice after its
    // failure text (net/connectionAdvice.h).
    TConnectionFailure lastFailure;

    // Copies every field of another session, events included.
    void assign(const TNet& other);
    void setStatus(const std::string& text);

    // This platform has no dial-up: the machine counts as online at once.
    void goOnline();
    void hangUp();
    // Asks the running transfer (of any session) to stop; returns at once.
    void abort();

    // Fetches `url` (http:// or ftp://) into `response`, or into the file `fileName` when it is
    // not empty. False with a failure text in `response`. The file is replaced only when the
    // first accepted byte (or an accepted empty reply) arrives: a fetch that fails before that
    // leaves an earlier file as it was, one that fails later leaves what had arrived.
    bool get(const std::string& url, const std::string& userName, const std::string& password,
             const std::string& agent, int bufferSize, bool hangUp, bool verbose, std::string& response,
             const std::string& fileName);
    // Posts the "name=value" lines of `fields` and the file at `filePath` as multipart form data;
    // true with the server's reply, whatever its status, in `response`.
    bool post(const std::string& url, const std::string& userName, const std::string& password,
              const std::string& agent, const std::string& filePath, const std::string& fieldName,
              const std::string& fileName, const std::vector<std::string>& fields, int bufferSize,
              bool hangUp, bool verbose, std::string& response);

private:
    bool runTransfer(const std::string& url,
                     const std::function<std::shared_ptr<TTransferThread>()>& createThread,
                     bool progressOnEveryPass, bool hangUpAfterwards, std::string& response);
    void processPendingMessages();
};
