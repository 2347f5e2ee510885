#include "server/base/requestRules.h"

#include <cctype>
#include <vector>

std::string trimControls(const std::string& text) {
    std::size_t first = 0, last = text.size();
    while (first < last && static_cast<unsigned char>(text[first]) <= 32)
        ++first;
    while (last > first && static_cast<unsigned char>(text[last - 1]) <= 32)
        --last;
    return text.substr(first, last - first);
}

TServiceError checkEmail(const std::string& address) {
    if (address.size() > maxEmailLength)
        return TServiceError::userIdTooLong;
    // The client's rule: something before the first '@', no second '@', a '.' after it with
    // at least two characters behind the first dot.
    const std::size_t at = address.find('@');
    if (at == std::string::npos || at == 0)
        return TServiceError::userIdNotAnAddress;
    const std::string domain = address.substr(at + 1);
    if (domain.find('@') != std::string::npos)
        return TServiceError::userIdNotAnAddress;
    const std::size_t dot = domain.find('.');
    if (dot == std::string::npos || domain.size() - dot - 1 < 2)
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
    std::string extension = name.substr(dot + 1);
    for (char& c : extension)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (extension != "MID" && extension != "RMI")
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
