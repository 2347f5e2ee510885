#pragma once
// Checks on values that arrive in requests.

#include <string>

constexpr std::size_t maxEmailLength = 100;

// 0 when the address is acceptable, otherwise 1002 (too long) or 1003 (not an address).
int checkEmail(const std::string& address);

// 0 when the uploaded file name is acceptable, otherwise 1037, 1038, 1039 or 1040.
int checkMidiFileName(const std::string& name);

// Compares dotted versions numerically ("1.10" > "1.9"); a missing or unreadable part counts 0.
int compareVersions(const std::string& a, const std::string& b);

// The trimmed value: characters 0 to 32 removed at both ends.
std::string trimControls(const std::string& text);
