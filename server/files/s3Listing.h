#pragma once
// Reads a bucket listing (the XML answer of ListObjectsV2) from an S3 store.

#include <string>
#include <vector>

struct TS3Object {
    std::string key;          // as stored: XML references replaced
    std::string lastModified; // ISO 8601, as the listing gives it
};

struct TS3ListingPage {
    std::vector<TS3Object> objects;
    // Objects whose key holds a malformed reference: no address names them for sure, so they are
    // left alone.
    int unreadableKeys = 0;
    bool truncated = false; // more pages follow
    std::string nextToken;  // the continuation token of the next page; empty when none came
};

TS3ListingPage parseS3Listing(const std::string& xml);

// Element text with its entity references (&amp; &lt; &gt; &quot; &apos;) and character
// references (&#N; &#xH;) replaced; false when one is malformed or names no XML character.
bool unescapeXmlText(const std::string& text, std::string& result);
