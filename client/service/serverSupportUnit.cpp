/*
 * Builds the service's request addresses and sorts each reply into a transfer failure, a service
 * error or a success. A reply is an error when, after leading control bytes and blanks, it starts
 * with the error marker and carries a code other than the no-error code. The code's message then
 * goes to the caller, and for a too-old client so does any upgrade address found.
 * runServiceRequest joins the transfer to this check and adds connection advice to failures.
 */
#include "service/serverSupportUnit.h"

#include <algorithm>

#include "net/connectionAdvice.h"
#include "net/netUnit.h"
#include "net/urlsUnit.h"
#include "protocol/protocolNames.h"
#include "protocol/serviceErrors.h"
#include "service/serviceNumbers.h"
#include "text/trimming.h"

namespace {

const std::string errorMarker = protocol::errorMarker;

// The code runs to the first TAB (or the end); leading blanks are allowed, nothing after the digits.
int readErrorCode(const std::string& text) {
    std::size_t start = 0;
    // Only blanks are skipped; any other byte before or after the digits, or a value outside int,
    // yields the unreadable code.
    while (start < text.size() && text[start] == ' ')
        ++start;
    long long code = 0;
    // The range check keeps the cast below from wrapping.
    if (!readDecimalInteger(text.substr(start), code) || code < -2147483648LL || code > 2147483647LL)
        return errorNumber(TServiceError::unreadable);
    return static_cast<int>(code);
}

// The fourth field of a 1100 line, when it is a usable web address. Blanks around it are
// removed only when both fields ahead of it are there.
std::string upgradeAddressOf(const std::string& afterCode) {
    std::string rest = afterCode;
    // afterCode holds the fields after the code; skipping two TABs leaves the fourth field, so
    // "a\tb\t host/x " gives "host/x" once trimmed.
    bool bothFieldsSkipped = true;
    for (int field = 0; field < 2 && bothFieldsSkipped; ++field) {
        const auto tab = rest.find('\t');
        if (tab == std::string::npos)
            bothFieldsSkipped = false;
        else
            rest.erase(0, tab + 1);
    }
    // With fewer than two TABs, whatever follows the last TAB found is tested untrimmed.
    if (bothFieldsSkipped)
        rest = trimControls(rest);
    std::string scheme, host, path, port;
    // The address is kept only when splitUrl can take it apart; its parts are not used.
    return splitUrl(rest, scheme, host, path, port) ? rest : std::string();
}

} // namespace

std::string serviceScriptAddress(const std::string& serviceHost) {
    return "http://" + serviceHost + protocol::scriptPath;
}

std::string buildRequestUrl(const std::string& serviceHost, const std::string& userID,
                            const std::string& password, const std::string& command, bool sendPassword,
                            const std::optional<std::string>& fileName) {
    using namespace protocol;
    // Keys go in a fixed order: language, version, user ID, then the password when sent, the
    // command and the file name; only the user ID and password are escaped here.
    std::string url = serviceScriptAddress(serviceHost) + "?" + field(languageKey, clientLanguage) + "&" +
                      field(versionKey, clientVersion) + "&" + field(userIdKey, urlEscape(userID));
    if (sendPassword)
        url += "&" + field(passwordKey, urlEscape(password));
    url += "&" + field(commandKey, command);
    if (fileName)
        url += "&" + field(fileNameKey, *fileName);
    return url;
}

std::string serviceErrorMessage(int code) {
    // Server faults show the code and the support address instead of a user message; other codes
    // without a message fall back to a generic text.
    if (isServerFaultCode(code))
        return "Server error " + std::to_string(code) + ". Please notify " + supportEmailAddress;
    const std::string message = userErrorMessage(code);
    return message.empty() ? "Unknown server error." : message;
}

bool checkServerResponse(const std::string& response, std::string& message, std::string& upgradeAddress) {
    message.clear();
    upgradeAddress.clear();
    std::size_t start = 0;
    while (start < response.size() && static_cast<unsigned char>(response[start]) <= 32)
        ++start;
    // The marker must follow the skipped bytes exactly; a reply without it is no error.
    if (response.compare(start, errorMarker.size(), errorMarker) != 0)
        return false;
    const std::size_t codeStart = start + errorMarker.size();
    // Without a TAB, find gives npos and min turns it into the response's end, so the code runs to
    // the end and no field follows.
    const std::size_t tab = std::min(response.find('\t', codeStart), response.size());
    const int code = readErrorCode(response.substr(codeStart, tab - codeStart));
    // The no-error code marks a plain reply; message and upgradeAddress stay empty.
    if (code == errorNumber(TServiceError::noError))
        return false;
    message = serviceErrorMessage(code);
    if (code == errorNumber(TServiceError::clientTooOld)) {
        // Only the too-old-client code looks for an upgrade address, and the offer joins the
        // message only when one was found.
        upgradeAddress = upgradeAddressOf(tab < response.size() ? response.substr(tab + 1) : std::string());
        if (!upgradeAddress.empty())
            message += " Go to\n\n" + upgradeAddress + "\n\nnow?";
    }
    return true;
}

std::string upgradeAddressToOpen(const std::string& upgradeAddress) {
    // The response check accepts only "http://", "ftp://" or no scheme at all.
    if (upgradeAddress.empty() || upgradeAddress.find("://") != std::string::npos)
        return upgradeAddress;
    return "http://" + upgradeAddress;
}

std::string removeSpaces(const std::string& value) {
    std::string result = value;
    std::erase(result, ' ');
    return result;
}

TServiceReply classifyServiceReply(bool fetched, const std::string& response) {
    TServiceReply reply;
    if (!fetched) {
        reply.outcome = TServiceReply::transferFailed;
        // A failed transfer keeps its failure text, and the error check is not run on it.
        reply.text = response;
    } else if (checkServerResponse(response, reply.message, reply.upgradeAddress)) {
        reply.outcome = TServiceReply::serviceError;
    } else {
        reply.outcome = TServiceReply::success;
        reply.message.clear();
        reply.upgradeAddress.clear();
        reply.text = response;
    }
    return reply;
}

TServiceReply runServiceRequest(TNet& net, const std::string& url) {
    std::string response;
    const bool fetched =
        net.get(url, "", "", serviceAgent, serviceBufferSize, false, false, response, std::string());
    TServiceReply reply = classifyServiceReply(fetched, response);
    if (reply.outcome == TServiceReply::transferFailed)
        reply.advice = connectionAdvice(net.lastFailure, TConnectionTarget::service);
    return reply;
}

std::string transferFailureReport(const TServiceReply& reply) {
    // Without advice the failure text stands alone, with no trailing empty line.
    return reply.advice.empty() ? reply.text : reply.text + "\n\n" + reply.advice;
}
