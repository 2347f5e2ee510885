#include "server/node/mailEncoding.h"

#include "text/utf8Text.h"

#include <algorithm>

namespace {

constexpr std::size_t maxEncodedWord = 75;
constexpr std::string_view wordStart = "=?UTF-8?B?";
constexpr std::string_view wordEnd = "?=";

// The length of the character whose lead byte this is, in valid UTF-8.
std::size_t characterLength(unsigned char lead) {
    return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

std::string base64(std::string_view bytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t count = std::min<std::size_t>(3, bytes.size() - i);
        unsigned value = 0;
        for (std::size_t j = 0; j < 3; ++j)
            value = value << 8 | (j < count ? static_cast<unsigned char>(bytes[i + j]) : 0u);
        for (std::size_t j = 0; j < 4; ++j)
            out += j <= count ? digits[(value >> (18 - 6 * j)) & 63] : '=';
    }
    return out;
}

} // namespace

std::string mailText(std::string_view text) {
    return utf8OrLatin1(std::string(text));
}

std::string encodedHeaderValue(std::string_view value) {
    bool plain = true;
    for (const char c : value)
        plain = plain && c >= ' ' && c <= '~';
    // Plain text that looks like an encoded word would be decoded by readers: encoded too.
    if (plain && value.find("=?") == std::string_view::npos)
        return std::string(value);
    const std::string text = mailText(value);
    // Base64 of n bytes takes 4 * ceil(n / 3) characters.
    const std::size_t maxBytes = (maxEncodedWord - wordStart.size() - wordEnd.size()) / 4 * 3;
    std::string out;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = begin;
        while (end < text.size()) {
            const std::size_t length = characterLength(static_cast<unsigned char>(text[end]));
            if (end + length - begin > maxBytes)
                break;
            end += length;
        }
        if (!out.empty())
            out += "\n "; // folded: the blank between encoded words is not part of the text
        out += std::string(wordStart) + base64(std::string_view(text).substr(begin, end - begin)) +
               std::string(wordEnd);
        begin = end;
    }
    return out;
}
