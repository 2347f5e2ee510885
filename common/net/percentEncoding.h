#pragma once
// Percent-encoding of bytes for URLs and the like.

#include <string>
#include <string_view>

// The punctuation that URLs carry unescaped anywhere.
inline constexpr std::string_view unreservedPunctuation = "-_.~";

// Every byte but the ASCII letters and digits and those in `keptPunctuation` becomes "%XX"
// (upper-case hex digits); a non-ASCII letter is its UTF-8 bytes, each escaped.
std::string percentEncoded(std::string_view text, std::string_view keptPunctuation = {});
