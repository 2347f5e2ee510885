#pragma once
// Bytes as hexadecimal digits, two per byte, and back.

#include <cstddef>
#include <string>
#include <string_view>

enum class THexLetters { upper, lower };

std::string hexText(const void* bytes, std::size_t size, THexLetters letters);
std::string hexText(std::string_view bytes, THexLetters letters);

// 0 to 15 for a hex digit of either case, -1 for any other character.
int hexDigitValue(char c);

// Appends the bytes that pairs of hex digits (either case) spell; a final odd digit is ignored.
// Stops at the first pair that is not two hex digits and returns its offset; npos when every
// pair was read.
std::size_t readHexPairs(std::string_view text, std::string& bytes);
