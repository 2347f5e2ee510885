/*
 * Writes bytes as two hex digits each, high nibble first, and reads such pairs back into bytes,
 * stopping at the first pair that is not two digits.
 */
#include "text/hexText.h"

std::string hexText(const void* bytes, std::size_t size, THexLetters letters) {
    const char* digits = letters == THexLetters::upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // Reading through unsigned char keeps bytes of 0x80 and above from giving a negative index.
    // For example, byte 0xAF gives digits[10] then digits[15].
    const auto* data = static_cast<const unsigned char*>(bytes);
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        text += digits[data[i] >> 4];
        text += digits[data[i] & 15];
    }
    return text;
}

std::string hexText(std::string_view bytes, THexLetters letters) {
    return hexText(bytes.data(), bytes.size(), letters);
}

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Bytes from pairs read before a bad pair stay appended. For "4a4z", byte 0x4A is added and 2 is
// returned.
std::size_t readHexPairs(std::string_view text, std::string& bytes) {
    bytes.reserve(bytes.size() + text.size() / 2);
    // The condition i + 1 < size leaves a lone final digit unread, so "abc" yields byte 0xAB and
    // npos.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        const int high = hexDigitValue(text[i]);
        const int low = hexDigitValue(text[i + 1]);
        if (high < 0 || low < 0)
            return i;
        bytes += static_cast<char>(high * 16 + low);
    }
    return std::string_view::npos;
}
