#include "server/base/requestRules.h"

#include "midi/midiFileExtensions.h"
#include "protocol/emailAddressRule.h"
#include "text/asciiCase.h"

#include <string_view>
#include <vector>

TServiceError checkEmail(const std::string& address) {
    if (address.size() > maxEmailLength)
        return TServiceError::userIdTooLong;
    if (!hasEmailAddressShape(address))
        return TServiceError::userIdNotAnAddress;
    // The address becomes a mail header and a file line: no control characters, blanks or
    // characters that would let it break out of either.
    for (unsigned char c : address)
        if (c <= 32 || c == 127 || c == '"' || c == '<' || c == '>' || c == ',' || c == ';' || c == '\\')
            return TServiceError::userIdNotAnAddress;
    return TServiceError::none;
}

namespace {
// Characters (in UTF-8) that make a name lie about itself where it is shown: C1 controls (U+0085
// ends a line), the line and paragraph separators, and the marks, embeddings, overrides and
// isolates that turn the order of what follows ("song\u202EDIM.exe").
bool holdsMisleadingCharacter(std::string_view text) {
    static const std::vector<std::string_view> misleading = {"\u061C", "\u200E", "\u200F", "\u2028", "\u2029",
                                                             "\u202A", "\u202B", "\u202C", "\u202D", "\u202E",
                                                             "\u2066", "\u2067", "\u2068", "\u2069"};
    for (std::size_t at = 0; at + 1 < text.size(); ++at)
        if (static_cast<unsigned char>(text[at]) == 0xC2 &&
            static_cast<unsigned char>(text[at + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[at + 1]) <= 0x9F)
            return true;
    for (const std::string_view character : misleading)
        if (text.find(character) != std::string_view::npos)
            return true;
    return false;
}
} // namespace

TServiceError checkMidiFileName(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return TServiceError::fileNameExtensionMissing;
    if (dot == 0)
        return TServiceError::fileNameRootMissing;
    const std::string extension = asciiUpperCase(name.substr(dot + 1));
    if (!isMidiFileExtension(extension))
        return TServiceError::badFileNameExtension;
    // The lists carry "name.EXT" with one dot and TAB-separated fields, so the root may hold
    // neither; no path parts either, since clients show the name as a file name.
    const std::string root = name.substr(0, dot);
    if (root.size() > 200)
        return TServiceError::badMidiRecordName;
    for (unsigned char c : root)
        if (c < 32 || c == 127 || c == '.' || c == '/' || c == '\\' || c == ':')
            return TServiceError::badMidiRecordName;
    if (holdsMisleadingCharacter(root))
        return TServiceError::badMidiRecordName;
    return TServiceError::none;
}

namespace {
std::vector<long> versionParts(const std::string& version) {
    std::vector<long> parts;
    long value = 0;
    bool any = false;
    for (char c : version) {
        if (c >= '0' && c <= '9') {
            if (value < 100000000)
                value = value * 10 + (c - '0');
            any = true;
        } else if (c == '.') {
            parts.push_back(value);
            value = 0;
            any = false;
        } else {
            break;
        }
    }
    if (any || !parts.empty())
        parts.push_back(value);
    return parts;
}
} // namespace

int compareVersions(const std::string& a, const std::string& b) {
    const auto left = versionParts(a), right = versionParts(b);
    for (std::size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
        const long x = i < left.size() ? left[i] : 0, y = i < right.size() ? right[i] : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}
