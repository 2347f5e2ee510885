#pragma once
// Addresses of S3 requests in the canonical form of AWS signature version 4. libcurl (7.88) signs
// the path and query exactly as it is given them, so they must be canonical already: every byte
// but A-Z a-z 0-9 - _ . ~ as %XX with upper-case hex, '/' kept between the segments of a key,
// query parameters sorted. S3 decodes such an address back to the same key.

#include <string>
#include <utility>
#include <vector>

// text with every byte but the unreserved ones escaped.
std::string s3UriEncoded(const std::string& text);

// "/BUCKET/KEY" with each segment of the key escaped and its '/' kept.
std::string s3ObjectPath(const std::string& bucket, const std::string& key);

// "name=value&..." with names and values escaped, sorted by name and then by value.
std::string s3Query(std::vector<std::pair<std::string, std::string>> parameters);
