#pragma once
// Letter case of ASCII letters only. Names of the protocol, of headers, extensions and e-mail
// addresses are ASCII; the C library's case functions follow the user's locale and would
// change bytes of UTF-8 text in a single-byte one.

#include <string>
#include <string_view>

char asciiLower(char c);
char asciiUpper(char c);
std::string asciiLowerCase(std::string_view text);
std::string asciiUpperCase(std::string_view text);
bool equalsIgnoringAsciiCase(std::string_view first, std::string_view second);
