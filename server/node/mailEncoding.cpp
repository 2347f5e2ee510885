#include "server/node/mailEncoding.h"

#include <algorithm>

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";
constexpr std::size_t maxEncodedWord = 75;
constexpr std::string_view wordStart = "=?UTF-8?B?";
constexpr std::string_view wordEnd = "?=";

// The length of the valid UTF-8 character at `at`, 0 when there is none.
std::size_t characterLength(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // the second byte's range
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3, low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4, low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
    else
        return 0;
    if (at + length > text.size() || byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return 0;
    return length;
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

std::string validUtf8(std::string_view text) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = characterLength(text, at);
        out += length ? text.substr(at, length) : replacement;
        at += length ? length : 1;
    }
    return out;
}

std::string encodedHeaderValue(std::string_view value) {
    bool plain = true;
    for (const char c : value)
        plain = plain && c >= ' ' && c <= '~';
    // Plain text that looks like an encoded word would be decoded by readers: encoded too.
    if (plain && value.find("=?") == std::string_view::npos)
        return std::string(value);
    const std::string text = validUtf8(value);
    // Base64 of n bytes takes 4 * ceil(n / 3) characters.
    const std::size_t maxBytes = (maxEncodedWord - wordStart.size() - wordEnd.size()) / 4 * 3;
    std::string out;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = begin;
        while (end < text.size()) {
            const std::size_t length = characterLength(text, end);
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
