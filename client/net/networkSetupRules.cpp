/*
 * Turns the network setup dialog's field texts into settings and back: the proxy port, whether the
 * test button may run, and the bypass list split into editable lines and joined again, plus the
 * test's fixed texts. Each function stands alone and keeps no state.
 */
#include "net/networkSetupRules.h"

#include <algorithm>
#include <climits>

#include "net/urlsUnit.h"
#include "text/trimming.h"

namespace {

bool allDigits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

std::uint16_t proxyPortFromText(const std::string& text) {
    std::string digits = text;
    bool negative = false;
    // A single leading sign is stripped and remembered, and the rest must be digits. So "-1" is
    // accepted, "70000" keeps its low 16 bits as 4464, and " 80" falls back to 80.
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
        negative = digits[0] == '-';
        digits.erase(0, 1);
    }
    if (!allDigits(digits))
        return 80;
    long long value = 0;
    for (char c : digits) {
        value = value * 10 + (c - '0');
        // INT_MAX + 1 is let through so that "-2147483648" parses; as a positive value it is
        // turned away by the check after the sign is applied.
        if (value > static_cast<long long>(INT_MAX) + 1)
            return 80; // not a 32-bit integer
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        return 80;
    // Going through uint32 keeps the two's-complement bits of a negative value, so -1 becomes
    // 65535.
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(value) & 0xFFFF);
}

bool testButtonEnabled(const std::string& serverText, const std::string& portText) {
    const std::string server = trimControls(serverText);
    // An empty server means no proxy, so the port is not looked at.
    if (server.empty())
        return true;
    const std::string port = trimControls(portText);
    if (!isValidHost(server) || !allDigits(port))
        return false;
    long value = 0;
    for (char c : port) {
        // The limit is checked per digit so that a long run of digits cannot overflow; leading
        // zeros are fine, and "00080" is 80.
        value = value * 10 + (c - '0');
        if (value > 65535)
            return false;
    }
    return true;
}

std::vector<std::string> bypassLines(const std::string& bypassList) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < bypassList.size()) {
        const auto comma = bypassList.find(',', start);
        // A trailing comma ends the loop with start at the end, so there is no empty last line; an
        // empty list gives no lines.
        if (comma == std::string::npos) {
            lines.push_back(bypassList.substr(start));
            break;
        }
        lines.push_back(bypassList.substr(start, comma - start));
        start = comma + 1;
    }
    return lines;
}

std::string bypassListFromLines(const std::vector<std::string>& lines) {
    std::string list;
    for (const std::string& line : lines) {
        const std::string entry = trimControls(line);
        if (entry.empty())
            continue;
        if (!list.empty())
            list += ',';
        list += entry;
    }
    return list;
}

std::string testedAddressLine(const std::string& testURL) {
    return "Tested address: " + testURL +
           " (TestURL in the [Connect] section of the settings file), not the conversion service.";
}

std::string testButtonHint(const std::string& testURL) {
    return "Fetches " + testURL + " with the settings as they stand";
}
