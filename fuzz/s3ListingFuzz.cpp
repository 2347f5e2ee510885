// Input: a bucket listing as an S3 store answers it.

#include "server/files/s3Listing.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

std::string escaped(const std::string& text) {
    std::string result;
    for (const char c : text) {
        switch (c) {
        case '&':
            result += "&amp;";
            break;
        case '<':
            result += "&lt;";
            break;
        case '>':
            result += "&gt;";
            break;
        default:
            result += c;
        }
    }
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string xml(reinterpret_cast<const char*>(data), size);
    const TS3ListingPage page = parseS3Listing(xml);
    std::size_t total = 0;
    for (const TS3Object& object : page.objects) {
        total += object.key.size();
        // A key read back from its own escaped text is the same key.
        std::string again;
        if (!unescapeXmlText(escaped(object.key), again) || again != object.key)
            __builtin_trap();
    }
    // References never grow, and every key is a piece of the answer of its own.
    if (total > size || page.objects.size() + static_cast<std::size_t>(page.unreadableKeys) > size)
        __builtin_trap();
    return 0;
}
