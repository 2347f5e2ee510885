#include "server/files/s3Listing.h"

namespace {

// The text between the first open at or after from and the next close; end is just past the
// close, or npos when there is none.
std::string between(const std::string& text, const std::string& open, const std::string& close,
                    std::size_t from, std::size_t& end) {
    const std::size_t start = text.find(open, from);
    if (start == std::string::npos) {
        end = std::string::npos;
        return "";
    }
    const std::size_t stop = text.find(close, start + open.size());
    if (stop == std::string::npos) {
        end = std::string::npos;
        return "";
    }
    end = stop + close.size();
    return text.substr(start + open.size(), stop - start - open.size());
}

} // namespace

std::vector<TS3Object> parseS3Listing(const std::string& xml, std::string& nextToken) {
    std::vector<TS3Object> objects;
    std::size_t at = 0;
    for (;;) {
        std::size_t end = 0;
        const std::string contents = between(xml, "<Contents>", "</Contents>", at, end);
        if (end == std::string::npos)
            break;
        at = end;
        std::size_t ignored = 0;
        TS3Object object;
        object.key = between(contents, "<Key>", "</Key>", 0, ignored);
        object.lastModified = between(contents, "<LastModified>", "</LastModified>", 0, ignored);
        if (!object.key.empty())
            objects.push_back(object);
    }
    std::size_t ignored = 0;
    nextToken = xml.find("<IsTruncated>true</IsTruncated>") == std::string::npos
                    ? ""
                    : between(xml, "<NextContinuationToken>", "</NextContinuationToken>", 0, ignored);
    return objects;
}
