/*
 * Client-side helpers for the conversion service: they build request addresses, fetch them and
 * sort replies into transfer failures, service errors and successes. A reply is an error when,
 * after leading blanks and control characters, it starts with "!ERR ". Its tab-ended code picks a
 * user message, and code 1100 may add an upgrade address taken from the fourth field.
 * runServiceRequest feeds each fetch to classifyServiceReply, which fills the message, upgrade
 * address and raw text according to the outcome.
 */
#include "service/serverSupportUnit.h"

#include <algorithm>

#include "net/netUnit.h"
#include "net/networkSetupRules.h"
#include "net/urlsUnit.h"
#include "service/serviceNumbers.h"

namespace {

const std::string errorMarker = "!ERR ";
const std::string clientTooOld = "Client application too old. Please upgrade.";

bool isServerFaultCode(int code) {
    // These codes get a generic message naming the support address instead of their own text; they
    // are tested before the switch, so a case for one of them there would never be reached.
    return code == 1007 || code == 1008 || (code >= 1011 && code <= 1017) || (code >= 1021 && code <= 1028) ||
           code == 1031 || code == 1032 || code == 1036 || code == 1041 || (code >= 1051 && code <= 1061);
}

// The code runs to the first TAB (or the end); leading blanks are allowed, nothing after the digits.
int readErrorCode(const std::string& text) {
    std::size_t start = 0;
    // Only spaces are skipped; the caller has already cut the field at its tab.
    while (start < text.size() && text[start] == ' ')
        ++start;
    long long code = 0;
    // An unreadable code or one outside int range gives -1, which serviceErrorMessage shows as
    // "Server error.".
    if (!readDecimalInteger(text.substr(start), code) || code < -2147483648LL || code > 2147483647LL)
        return -1;
    return static_cast<int>(code);
}

// The fourth field of a 1100 line, when it is a usable web address. Blanks around it are
// removed only when both fields ahead of it are there.
std::string upgradeAddressOf(const std::string& afterCode) {
    std::string rest = afterCode;
    bool bothFieldsSkipped = true;
    for (int field = 0; field < 2 && bothFieldsSkipped; ++field) {
        const auto tab = rest.find('\t');
        if (tab == std::string::npos)
            bothFieldsSkipped = false;
        else
            rest.erase(0, tab + 1);
    }
    if (bothFieldsSkipped)
        rest = trimBlanks(rest);
    std::string scheme, host, path, port;
    // Text that splitUrl cannot split yields an empty address, and then no upgrade offer is shown.
    return splitUrl(rest, scheme, host, path, port) ? rest : std::string();
}

} // namespace

std::string serviceScriptAddress(const std::string& serviceHost) {
    return "http://" + serviceHost + "/cgi-bin/wmn.pl";
}

std::string buildRequestUrl(const std::string& serviceHost, const std::string& userID,
                            const std::string& password, const std::string& command, bool sendPassword,
                            const std::optional<std::string>& fileName) {
    // Parameter order is fixed: LNG, VER, UID, then PWD when sent, CMD, and FNM when given; the
    // user ID and password are URL-escaped, while the command and file name are appended
    // unchanged.
    std::string url = serviceScriptAddress(serviceHost) + "?LNG=us&VER=1.0&UID=" + urlEscape(userID);
    if (sendPassword)
        url += "&PWD=" + urlEscape(password);
    url += "&CMD=" + command;
    if (fileName)
        url += "&FNM=" + *fileName;
    return url;
}

std::string serviceErrorMessage(int code) {
    // Example: 1013 gives "Server error 1013. Please notify " followed by the support address.
    if (isServerFaultCode(code))
        return "Server error " + std::to_string(code) + ". Please notify " + supportEmailAddress;
    switch (code) {
    case -1:
        return "Server error.";
    case 1001:
        return "Your password is missing.";
    case 1002:
        return "Your user ID (i.e. your e-mail address) is too long.";
    case 1003:
        return "Your user ID does not seem to be a valid e-mail address. Please use another address.";
    case 1004:
        return "Sorry, the service is currently closed to new users. Try again in a few days.";
    case 1005:
        return "The service is temporarily unavailable. Please try again later.";
    case 1006:
        return "The service has been discontinued.";
    case 1009:
        return "Service not available in your e-mail domain. Please use an e-mail address from a different "
               "provider.";
    case 1010:
        return "This user ID is already in use.";
    case 1018:
        return "Unknown user ID.";
    case 1019:
        return "Wrong password.";
    case 1020:
        return "Unconfirmed account. Please select \"Confirm account\" in the Setup menu to confirm your "
               "account.";
    case 1029:
        return "Negative account balance! Please add funds to your account.";
    case 1030:
        return "Insufficient funds to complete this operation. Please add funds to your account.";
    case 1033:
        return "Can't open audio file on server. It may no longer be there. Refresh online audio file list "
               "to "
               "check.";
    case 1034:
        return "Audio file locked by another process. Please wait for all operations to terminate.";
    case 1035:
        return "Can't delete audio file from server. It may already have been deleted. Refresh online audio "
               "file "
               "list to check.";
    case 1037:
        return "Bad filename (root missing).";
    case 1038:
        return "Bad filename (extension missing).";
    case 1039:
        return "Bad filename extension.";
    case 1040:
        return "Bad MIDI record name.";
    case 1042:
        return "Can't open MIDI record on server. It may already have been moved to the processing queue or "
               "deleted. Refresh online MIDI file list to check.";
    case 1043:
        return "MIDI record locked by another process. Please wait for all operations to terminate.";
    case 1044:
        return "Can't delete MIDI record from server. It may already have been moved to the processing queue "
               "or "
               "deleted. Refresh online MIDI file list to check.";
    case 1045:
        return "Can't open MIDI file on server. It may already have been moved to the processing queue or "
               "deleted. Refresh online MIDI file list to check.";
    case 1046:
        return "MIDI file locked by another process. Please wait for all operations to terminate.";
    case 1047:
        return "Can't delete MIDI file from server. It may already have been moved to the processing queue "
               "or "
               "deleted. Refresh online MIDI file list to check.";
    case 1048:
        return "This filename is already in use. MIDI files in your account can't be overwritten (but you "
               "can "
               "delete them).";
    case 1049:
        return "Too many MIDI files in account. Please delete a few or wait for them to be processed before "
               "uploading more.";
    case 1050:
        return "The file you're trying to upload is too large. Please reduce its size.";
    case 1100:
        return clientTooOld;
    // Codes in neither group, such as 1062, end up here.
    default:
        return "Unknown server error.";
    }
}

bool checkServerResponse(const std::string& response, std::string& message, std::string& upgradeAddress) {
    message.clear();
    upgradeAddress.clear();
    std::size_t start = 0;
    // Bytes up to 32 cover spaces, tabs and line ends, so a reply preceded by blank lines still
    // counts as an error reply.
    while (start < response.size() && static_cast<unsigned char>(response[start]) <= 32)
        ++start;
    if (response.compare(start, errorMarker.size(), errorMarker) != 0)
        return false;
    const std::size_t codeStart = start + errorMarker.size();
    // The code field ends at the first tab after the marker, or at the end of the reply when there
    // is none.
    const std::size_t tab = std::min(response.find('\t', codeStart), response.size());
    const int code = readErrorCode(response.substr(codeStart, tab - codeStart));
    // 1000 counts as no error, so the reply is classed as a success.
    if (code == 1000)
        return false;
    message = serviceErrorMessage(code);
    if (code == 1100) {
        // The text after the code's tab still holds the message and hint fields that precede the
        // address.
        upgradeAddress = upgradeAddressOf(tab < response.size() ? response.substr(tab + 1) : std::string());
        if (!upgradeAddress.empty())
            message += " Go to\n\n" + upgradeAddress + "\n\nnow?";
    }
    return true;
}

std::string removeSpaces(const std::string& value) {
    std::string result = value;
    // Every space is removed, not only leading and trailing ones.
    std::erase(result, ' ');
    return result;
}

TServiceReply classifyServiceReply(bool fetched, const std::string& response) {
    TServiceReply reply;
    if (!fetched) {
        reply.outcome = TServiceReply::transferFailed;
        // On a failed transfer, text keeps whatever the fetch left in response, and the message
        // stays empty.
        reply.text = response;
    } else if (checkServerResponse(response, reply.message, reply.upgradeAddress)) {
        reply.outcome = TServiceReply::serviceError;
    } else {
        reply.outcome = TServiceReply::success;
        reply.message.clear();
        reply.upgradeAddress.clear();
        // On success, text is the whole reply as received, leading blanks included.
        reply.text = response;
    }
    return reply;
}

TServiceReply runServiceRequest(TNet& net, const std::string& url) {
    std::string response;
    const bool fetched =
        net.get(url, "", "", serviceAgent, serviceBufferSize, false, false, response, std::string());
    return classifyServiceReply(fetched, response);
}
