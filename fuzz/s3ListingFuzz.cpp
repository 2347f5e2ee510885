// Input: a bucket listing as an S3 store answers it.

#include "server/files/s3Listing.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string xml(reinterpret_cast<const char*>(data), size);
    std::string nextToken;
    std::size_t total = 0;
    for (const TS3Object& object : parseS3Listing(xml, nextToken))
        total += object.key.size();
    // Every key is a piece of the answer's own bytes, each in an object of its own.
    if (total > size)
        __builtin_trap();
    return 0;
}
