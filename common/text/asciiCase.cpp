/*
 * Changes case and compares text touching only the ASCII letters A to Z and a to z. Every other
 * byte, including each byte of a multibyte UTF-8 character, passes through unchanged.
 */
#include "text/asciiCase.h"

#include <algorithm>

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

char asciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string asciiLowerCase(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), asciiLower);
    return result;
}

std::string asciiUpperCase(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), asciiUpper);
    return result;
}

// std::equal with four iterators returns false when the lengths differ, so "abc" and "ABCD"
// differ, while two empty views are equal.
bool equalsIgnoringAsciiCase(std::string_view first, std::string_view second) {
    return std::equal(first.begin(), first.end(), second.begin(), second.end(),
                      [](char a, char b) { return asciiLower(a) == asciiLower(b); });
}
