/*
 * Keeps the ASCII letters, digits and the caller's kept punctuation as they are, and turns every
 * other byte into a percent sign with two upper-case hex digits.
 */
#include "net/percentEncoding.h"

#include "text/hexText.h"

std::string percentEncoded(std::string_view text, std::string_view keptPunctuation) {
    std::string encoded;
    // Three bytes per input byte is the worst case, where every byte is escaped.
    encoded.reserve(text.size() * 3);
    for (const char c : text) {
        const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          keptPunctuation.find(c) != std::string_view::npos;
        if (kept)
            encoded += c;
        else
            encoded += "%" + hexText(&c, 1, THexLetters::upper);
    }
    return encoded;
}
