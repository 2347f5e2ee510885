#pragma once
// The line of advice that follows a failed transfer's text: which host could not be reached
// and the likely cause (the far end not running, a proxy, the time-out). The failure texts
// themselves stay as the transfers give them.
//
//   net.lastFailure                           what the session's last transfer ran into
//   connectionAdvice(failure, target)         the line, or empty when there is nothing to add
//   withConnectionAdvice(text, net, target)   text + "\n\n" + the line

#include <cstdint>
#include <string>

class TNet;

// What a session knows about the end of its last transfer.
struct TConnectionFailure {
    int systemCode = 0; // the network library's code (libcurl's CURLcode); 0 for none
    std::string url;
    std::string proxyServer; // empty: direct
    std::uint16_t proxyPort = 0;
    std::int32_t timeout = 0; // milliseconds
};

// Who is at the far end, for the likely cause: the conversion service, or another address
// (the network setup dialog's test).
enum class TConnectionTarget { service, otherAddress };

// Empty for a transfer that did not fail on the network (a success, an abort, a file that
// could not be written...).
std::string connectionAdvice(const TConnectionFailure& failure, TConnectionTarget target);

// `text`, with the advice on the session's last transfer after an empty line when there is any.
std::string withConnectionAdvice(const std::string& text, const TNet& net, TConnectionTarget target);
