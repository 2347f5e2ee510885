/*
 * Checks and splits the addresses that transfers accept, and joins them back together. splitUrl
 * peels the parts off in a fixed order: first the scheme before "://", then the path from the
 * first "/" or "?", then the port after a colon. Only the remaining host is checked by
 * isValidHost, and isValidHost relies on isHostChars. transferAddress rebuilds the address from
 * splitUrl's outputs.
 */
#include "net/urlsUnit.h"

#include "text/asciiCase.h"

#include <algorithm>

namespace {

// Accepts only decimal digits and stops as soon as the value passes 65535, so a long digit string
// cannot overflow; "0" and "00080" pass.
bool isPortNumber(const std::string& digits) {
    if (digits.empty())
        return false;
    unsigned long value = 0;
    for (unsigned char c : digits) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
        if (value > 65535)
            return false;
    }
    return true;
}

} // namespace

bool isHostChars(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '.' || c == '_';
    });
}

bool isValidHost(const std::string& host) {
    if (!isHostChars(host))
        return false;
    const auto lastDot = host.rfind('.');
    if (lastDot == std::string::npos || host.find("..") != std::string::npos)
        return false;
    // The last label must have two or more characters, e.g. "a.de": lastDot 1, and 4 - 1 - 1 = 2
    // passes.
    return host.size() - lastDot - 1 >= 2;
}

bool splitUrl(const std::string& url, std::string& scheme, std::string& host, std::string& path,
              std::string& port) {
    const auto separator = url.find("://");
    if (separator != std::string::npos) {
        const std::string candidate = asciiLowerCase(url.substr(0, separator + 3));
        if (candidate != "http://" && candidate != "ftp://")
            return false;
        scheme = candidate;
        host = url.substr(separator + 3);
    } else {
        scheme = "http://";
        host = url;
    }

    // The path is cut off before the port is looked for, so a colon inside the path or query never
    // counts as a port.
    const auto pathStart = host.find_first_of("/?");
    if (pathStart != std::string::npos) {
        path = host.substr(pathStart);
        host.erase(pathStart);
    } else {
        path.clear();
    }

    const auto colon = host.find(':');
    if (colon != std::string::npos) {
        const std::string digits = host.substr(colon + 1);
        if (!isPortNumber(digits))
            return false;
        port = digits;
        host.erase(colon);
    } else {
        port.clear();
    }
    return isValidHost(host);
}

std::string transferAddress(const std::string& scheme, const std::string& host, const std::string& port,
                            const std::string& path) {
    // An empty port or one made only of zeros such as "00" is left out of the address.
    const bool defaultPort = port.find_first_not_of('0') == std::string::npos;
    return scheme + host + (defaultPort ? "" : ":" + port) + path;
}
