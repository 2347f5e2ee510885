/*
 * Builds the escaped path and query of an S3 request. s3ObjectPath escapes the bucket and each
 * segment of a key separately, so the slashes between segments survive. s3Query escapes the names
 * and values first and sorts them afterwards.
 */
#include "server/files/s3Addresses.h"

#include <algorithm>

#include "net/percentEncoding.h"

std::string s3UriEncoded(const std::string& text) {
    return percentEncoded(text, unreservedPunctuation);
}

std::string s3ObjectPath(const std::string& bucket, const std::string& key) {
    std::string path = "/" + s3UriEncoded(bucket) + "/";
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = key.find('/', start);
        // When no slash is left, slash - start wraps and substr takes the rest of the key. For
        // example, "a//b" gives "/BUCKET/a//b", and an empty key gives "/BUCKET/".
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
