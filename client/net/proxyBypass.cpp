/*
 * Rewrites each comma-separated bypass entry into curl's no-proxy syntax and joins the survivors
 * with commas, dropping entries that translate to nothing.
 */
#include "net/proxyBypass.h"

#include <algorithm>
#include <sstream>
#include <vector>

#include "text/trimming.h"

namespace {

// "10.1.*" -> "10.1.0.0/16"; empty when the entry is not a dotted address prefix.
std::string addressRange(const std::string& entry) {
    const std::string prefix = entry.substr(0, entry.size() - 2);
    if (prefix.empty() ||
        !std::all_of(prefix.begin(), prefix.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; }))
        return {};
    const auto octets = std::count(prefix.begin(), prefix.end(), '.') + 1;
    if (octets > 3)
        return {};
    std::string range = prefix;
    for (auto i = octets; i < 4; ++i)
        range += ".0";
    return range + "/" + std::to_string(octets * 8);
}

std::string curlEntry(const std::string& entry) {
    if (entry.empty() || entry == "<local>")
        return {};
    if (entry == "*")
        return entry;
    // rfind at position 0 tests for a prefix: "*.example.org" loses only its star.
    if (entry.rfind("*.", 0) == 0)
        return entry.substr(1);
    if (entry.size() > 2 && entry.compare(entry.size() - 2, 2, ".*") == 0)
        return addressRange(entry);
    return entry;
}

} // namespace

std::string proxyBypassForCurl(const std::string& bypassList) {
    std::string result;
    std::stringstream entries(bypassList);
    std::string entry;
    while (std::getline(entries, entry, ',')) {
        // Blanks and tabs around each entry are trimmed before it is translated, so " <local> " is
        // dropped too.
        const std::string translated = curlEntry(trimBlanksAndTabs(entry));
        if (translated.empty())
            continue;
        if (!result.empty())
            result += ',';
        result += translated;
    }
    return result;
}
