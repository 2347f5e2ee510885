#pragma once
#include <string>

// Appends the folder separator unless the path is empty or already ends in one (or, on
// Windows, is a bare drive name such as "C:").
std::string withTrailingBackslash(const std::string& path);
