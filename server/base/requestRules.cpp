#include "server/base/requestRules.h"

#include "midi/midiFileExtensions.h"
#include "protocol/emailAddressRule.h"
#include "text/asciiCase.h"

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
