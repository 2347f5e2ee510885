#pragma once
#include <string>

// Reads all bytes of a file unchanged. False when the file cannot be opened or read whole
// (then `text` is not to be used). Never throws.
bool loadFileToString(const std::string& fileName, std::string& text);

// Replaces the file with exactly these bytes, through a new file renamed over the old one,
// so a failure never leaves a truncated file. True when everything was written. Never throws.
bool saveStringToFile(const std::string& fileName, const std::string& text);
