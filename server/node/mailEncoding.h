#pragma once
// Mail text as mail readers take it: header values in RFC 2047 encoded words (UTF-8, base64)
// when they are not plain ASCII, bodies in UTF-8. Names come from users as bytes in whatever
// encoding: text that is not valid UTF-8 is read as Latin-1 (as titles of audio files are), so
// that the mail never claims a charset it breaks.

#include <string>
#include <string_view>

std::string mailText(std::string_view text);

// The value as is when it is printable ASCII and holds no "=?"; else encoded words of at most 75 characters,
// each holding whole characters, on folded lines.
std::string encodedHeaderValue(std::string_view value);
