#pragma once
// Names that come as bytes (file names, track names of MIDI files) in whatever encoding their
// maker used: valid UTF-8 stays as it is, anything else is read as Latin-1.

#include <string>

// Overlong forms, surrogates and values beyond Unicode are no UTF-8.
bool isValidUtf8(const std::string& text);
std::string utf8OrLatin1(const std::string& bytes);
