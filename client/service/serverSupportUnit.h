#pragma once
// Talking to the conversion service: request addresses, the check of every response and
// the messages of its error codes.
//
//   serviceScriptAddress(host)         "http://" + host + "/cgi-bin/wmn.pl"
//   buildRequestUrl(host, ...)         a GET command's address, keys always in the same order
//   checkServerResponse(...)           true when a response is a service error, with its message
//   upgradeAddressToOpen(address)      the upgrade address with a scheme
//   serviceErrorMessage(code)          the message of one error code
//   removeSpaces(text)                 a displayed number made computable again
//   runServiceRequest(net, url)        one GET into memory, classified as failure, error or success

#include <optional>
#include <string>

class TNet;

// The agent name of every request (the application's title).
inline const std::string serviceAgent = "Quarvel";
inline constexpr int serviceBufferSize = 2048;
// Where users report server faults; set by the build.
inline const std::string supportEmailAddress = QUARVEL_SUPPORT_EMAIL;

// `serviceHost` is "host" or "host:port".
std::string serviceScriptAddress(const std::string& serviceHost);

// Script address + "?LNG=us&VER=1.0&UID=" + escaped user ID + "&PWD=" + escaped password +
// "&CMD=" + command, then "&FNM=" + fileName when one is given (the caller escapes it if the
// command needs that). Without `sendPassword` the PWD pair is left out (sign-up).
std::string buildRequestUrl(const std::string& serviceHost, const std::string& userID,
                            const std::string& password, const std::string& command, bool sendPassword = true,
                            const std::optional<std::string>& fileName = std::nullopt);

// True when the response is a service error: after leading bytes 0..32 it starts with "!ERR "
// and its code is not 1000. `message` then holds the text for the user and `upgradeAddress`
// the web address offered with code 1100 (or nothing). On false both carry nothing usable.
bool checkServerResponse(const std::string& response, std::string& message, std::string& upgradeAddress);

// The address to open for an upgrade offer: one without a scheme is a web address, opened as
// "http://" + address (the desktop would take it for a file).
std::string upgradeAddressToOpen(const std::string& upgradeAddress);

// The message of an error code; -1 stands for a code that could not be read. Not meant for
// 1000, which is no error.
std::string serviceErrorMessage(int code);

// Every blank (32) removed; TABs and everything else stay.
std::string removeSpaces(const std::string& value);

// The outcome of one exchange with the service.
struct TServiceReply {
    enum Outcome { transferFailed, serviceError, success };
    Outcome outcome = transferFailed;
    // transferFailed: the transfer's failure text; success: the response body as received.
    std::string text;
    // serviceError only: the message and the upgrade address of checkServerResponse.
    std::string message;
    std::string upgradeAddress;
    // transferFailed only: the line on the likely cause (net/connectionAdvice.h), or empty.
    std::string advice;
};

// What the user is shown of a failed transfer: its text, then the advice after an empty line.
std::string transferFailureReport(const TServiceReply& reply);

// Classifies what a transfer gave: `fetched` false means `response` is a failure text.
TServiceReply classifyServiceReply(bool fetched, const std::string& response);

// Fetches `url` into memory the way every command does (no user name or password for the
// transfer, agent "Quarvel", 2048-byte buffer, no hang-up, not verbose) and classifies it; a
// failed transfer comes with its advice.
// Blocks in the session's transfer wait; the caller shows the hourglass and the boxes.
TServiceReply runServiceRequest(TNet& net, const std::string& url);
