#include "server/files/s3Addresses.h"

#include <algorithm>

namespace {

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '~';
}

} // namespace

std::string s3UriEncoded(const std::string& text) {
    static const char hexDigits[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(text.size());
    for (const unsigned char c : text) {
        if (unreserved(c)) {
            result += static_cast<char>(c);
        } else {
            result += '%';
            result += hexDigits[c >> 4];
            result += hexDigits[c & 0x0F];
        }
    }
    return result;
}

std::string s3ObjectPath(const std::string& bucket, const std::string& key) {
    std::string path = "/" + s3UriEncoded(bucket) + "/";
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = key.find('/', start);
        path += s3UriEncoded(key.substr(start, slash - start));
        if (slash == std::string::npos)
            return path;
        path += '/';
        start = slash + 1;
    }
}

std::string s3Query(std::vector<std::pair<std::string, std::string>> parameters) {
    for (auto& [name, value] : parameters) {
        name = s3UriEncoded(name);
        value = s3UriEncoded(value);
    }
    // Sorted as the escaped bytes compare, which is how the signature orders them.
    std::sort(parameters.begin(), parameters.end());
    std::string query;
    for (const auto& [name, value] : parameters) {
        if (!query.empty())
            query += '&';
        query += name + "=" + value;
    }
    return query;
}
