#pragma once
// Reads a bucket listing (the XML answer of ListObjectsV2) from an S3 store.

#include <string>
#include <vector>

struct TS3Object {
    std::string key;
    std::string lastModified; // ISO 8601, as the listing gives it
};

// The objects of one page; nextToken is the continuation token of the next page, empty on the last.
std::vector<TS3Object> parseS3Listing(const std::string& xml, std::string& nextToken);
