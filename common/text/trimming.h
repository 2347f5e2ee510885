#pragma once
// Cutting what surrounds a value: blanks and controls around typed or received text, optional
// white space around header fields.

#include <string>
#include <string_view>

// Without bytes 0 to 32 (blanks, TABs, line ends, other controls) at either end.
std::string trimControls(std::string_view text);

// Without blanks and TABs at either end.
std::string trimBlanksAndTabs(std::string_view text);

// Without any of `characters` at the start, or at the end.
std::string_view withoutLeading(std::string_view text, std::string_view characters);
std::string_view withoutTrailing(std::string_view text, std::string_view characters);
