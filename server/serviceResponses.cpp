/*
 * Builds the tab-separated reply lines of the client protocol: a success line, or an error line
 * carrying a code and its short text.
 */
#include "server/serviceResponses.h"

// Any code without a case falls back to "Server error", so a new code needs a case here to get its
// own text.
std::string errorText(int code) {
    switch (code) {
    case 1001:
        return "Password missing";
    case 1002:
        return "User ID too long";
    case 1003:
        return "User ID is not a valid e-mail address";
    case 1005:
        return "Service temporarily unavailable";
    case 1008:
        return "Unknown command";
    case 1010:
        return "User ID already in use";
    case 1018:
        return "Unknown user ID";
    case 1019:
        return "Wrong password";
    case 1020:
        return "Unconfirmed account";
    case 1029:
        return "Negative account balance";
    case 1030:
        return "Insufficient funds";
    case 1033:
        return "No such audio file";
    case 1035:
        return "Can't delete audio file";
    case 1036:
        return "Unknown conversion parameters";
    case 1037:
        return "Bad filename (root missing)";
    case 1038:
        return "Bad filename (extension missing)";
    case 1039:
        return "Bad filename extension";
    case 1040:
        return "Bad MIDI record name";
    case 1041:
        return "Not a readable MIDI file";
    case 1042:
        return "No such MIDI record";
    case 1044:
        return "MIDI record already taken for processing";
    case 1048:
        return "Filename already in use";
    case 1049:
        return "Too many MIDI files in account";
    case 1050:
        return "File too large";
    case 1051:
        return "Malformed upload";
    case 1100:
        return "Client application too old";
    default:
        return "Server error";
    }
}

// Every error line has four tab-separated fields after the marker; only 1100 fills the last two,
// with an upgrade hint and address. Example: code 1030 gives "!ERR 1030\tInsufficient
// funds\t\t\n".
std::string errorLine(int code, const std::string& upgradeUrl) {
    if (code == 1100)
        return "!ERR 1100\t" + errorText(code) + "\tPlease upgrade\t" + upgradeUrl + "\n";
    return "!ERR " + std::to_string(code) + "\t" + errorText(code) + "\t\t\n";
}

std::string successLine() {
    return "!VAL OK\n";
}
