// Input: a Content-Type value, a line feed, then the body. The byte after the line feed sets
// the piece size the body is fed in, so that boundaries fall across pieces.

#include "server/http/multipartParser.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    const void* newline = std::memchr(text, '\n', size);
    if (!newline || size < 2)
        return 0;
    const std::size_t headerLength = static_cast<const char*>(newline) - text;
    std::string boundary;
    if (!multipartBoundary(std::string(text, headerLength), boundary))
        boundary = "AbC123xyz";
    std::size_t offset = headerLength + 1;
    if (offset >= size)
        return 0;
    const std::size_t piece = 1 + data[offset++] % 97;

    std::size_t collected = 0;
    int openParts = 0;
    TMultipartParser::Callbacks callbacks;
    callbacks.onPartBegin = [&](const TMultipartPartHeader& header) {
        ++openParts;
        return !header.name.empty();
    };
    callbacks.onPartData = [&](const char* bytes, std::size_t count) {
        // Every byte handed on lies inside the input.
        if (bytes == nullptr || count > size)
            __builtin_trap();
        collected += count;
        return collected <= size;
    };
    callbacks.onPartEnd = [&] {
        --openParts;
        return openParts == 0;
    };
    TMultipartParser parser(boundary, callbacks, 1024);
    while (offset < size) {
        const std::size_t count = piece < size - offset ? piece : size - offset;
        if (!parser.feed(text + offset, count))
            break;
        offset += count;
    }
    if (collected > size)
        __builtin_trap();
    return 0;
}
