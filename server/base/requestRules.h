#pragma once
// Checks on values that arrive in requests.

#include "protocol/serviceErrors.h"
#include "text/trimming.h"

#include <string>

constexpr std::size_t maxEmailLength = 100;

// none when the address is acceptable, otherwise userIdTooLong or userIdNotAnAddress.
TServiceError checkEmail(const std::string& address);

// none when the uploaded file name is acceptable, otherwise the file name error it has.
TServiceError checkMidiFileName(const std::string& name);

// Compares dotted versions numerically ("1.10" > "1.9"); a missing or unreadable part counts 0.
int compareVersions(const std::string& a, const std::string& b);
