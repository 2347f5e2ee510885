/*
 * Checks bytes for well-formed UTF-8. When the check fails, every byte is re-encoded as a Latin-1
 * character, so the result is valid UTF-8 in either case.
 */
#include "text/utf8Text.h"

bool isValidUtf8(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int length = 0;
        unsigned long codePoint = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // The lead byte's bit pattern sets the sequence length and how many of its bits are
        // payload. A continuation byte (0x80 to 0xBF) or a byte of 0xF8 and up is refused as a
        // lead.
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            codePoint = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            codePoint = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            codePoint = lead & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text fails here, before any byte past the end is
        // read.
        if (i + length > text.size())
            return false;
        for (int k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            codePoint = codePoint << 6 | (next & 0x3F);
        }
        // The smallest value for each length rejects overlong forms. For example, C0 80 decodes to
        // 0 with length 2, which is below 0x80, so it fails.
        static const unsigned long smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (codePoint < smallest[length] || codePoint > 0x10FFFF ||
            (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

std::string utf8OrLatin1(const std::string& bytes) {
    // A single invalid byte sends the whole string down the Latin-1 path, including any parts that
    // were valid UTF-8.
    if (isValidUtf8(bytes))
        return bytes;
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            text += c;
        } else {
            // Each byte from 0x80 to 0xFF becomes two bytes. For example, 0xE9 gives C3 A9.
            text += static_cast<char>(0xC0 | (byte >> 6));
            text += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return text;
}
