/*
 * Turns the libcurl code of a session's last failure into one line of advice. The line names the
 * host, and also the proxy when one was used. Only name lookup, connect, time-out and
 * broken-connection codes give advice; every other code gives empty, which withConnectionAdvice
 * takes as nothing to append. farEnd supplies the wording of the far end's likely fault for the
 * given target.
 */
#include "net/connectionAdvice.h"

#include <curl/curl.h>

#include "net/netUnit.h"
#include "net/urlsUnit.h"

namespace {

// The far end's likely faults, in the words of one target.
struct TFarEnd {
    // Each text follows ": " in the advice and is followed by ", or ...", so each starts in lower
    // case.
    const char* notRunning;
    const char* busy;
    const char* stopped;
};

TFarEnd farEnd(TConnectionTarget target) {
    if (target == TConnectionTarget::service)
        return {"the service may not be running", "the service may be busy or hung",
                "the service may have stopped"};
    return {"the site may be down", "the site may be slow", "the site may have closed it"};
}

// "host" or "host:port" of the address, or the address itself when it cannot be split.
std::string hostOf(const std::string& url) {
    std::string scheme, host, path, port;
    if (!splitUrl(url, scheme, host, path, port))
        return url;
    // The port is appended only when splitUrl gives one.
    return port.empty() ? host : host + ":" + port;
}

std::string seconds(std::int32_t milliseconds) {
    // Rounds up to whole seconds: 1500 ms gives "2 s", 1 ms "1 s", 0 "0 s". Widening first keeps
    // the +999 from overflowing near INT32_MAX.
    return std::to_string((static_cast<long long>(milliseconds) + 999) / 1000) + " s";
}

} // namespace

std::string connectionAdvice(const TConnectionFailure& failure, TConnectionTarget target) {
    const std::string host = hostOf(failure.url);
    const bool viaProxy = !failure.proxyServer.empty();
    // Used only in the branches where viaProxy holds.
    const std::string proxy = failure.proxyServer + ":" + std::to_string(failure.proxyPort);
    const TFarEnd end = farEnd(target);
    switch (failure.systemCode) {
    case CURLE_COULDNT_RESOLVE_PROXY:
        return "The proxy " + failure.proxyServer + " was not found: check its name in Setup > Network.";
    case CURLE_COULDNT_RESOLVE_HOST:
        return "The host " + host +
               " was not found: check the network connection, or whether your network needs a proxy "
               "(Setup > Network).";
    case CURLE_COULDNT_CONNECT:
        // With a proxy, either the host or the proxy may be silent, so both are named.
        if (viaProxy)
            return "Nothing answers at " + host + " or at the proxy " + proxy + ": " + end.notRunning +
                   ", or the proxy in Setup > Network may be wrong.";
        return "Nothing answers at " + host + ": " + end.notRunning +
               ", or your network may need a proxy (Setup > Network).";
    case CURLE_OPERATION_TIMEDOUT:
        if (viaProxy)
            return host + " did not answer through the proxy " + proxy + " within the time-out of " +
                   seconds(failure.timeout) + ": " + end.busy +
                   ", or the proxy may be wrong (Setup > Network).";
        return host + " did not answer within the time-out of " + seconds(failure.timeout) + ": " + end.busy +
               ", or your network may need a proxy (Setup > Network).";
    // These four codes all mean the connection was made but ended early, so they share one line.
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
        return "The connection to " + host + " broke off: " + end.stopped +
               ", or a proxy cut the connection (Setup > Network).";
    // Any other code, 0 for no failure included, gives empty.
    default:
        return {};
    }
}

std::string withConnectionAdvice(const std::string& text, const TNet& net, TConnectionTarget target) {
    const std::string advice = connectionAdvice(net.lastFailure, target);
    // The two newlines leave an empty line between the transfer's text and the advice.
    return advice.empty() ? text : text + "\n\n" + advice;
}
