#pragma once
// The plain-text lines the service answers with.

#include "protocol/serviceErrors.h"

#include <string>

// "!ERR code\t<short text>\t\t\n"; for clientTooOld the fourth field carries the upgrade address.
std::string errorLine(TServiceError code, const std::string& upgradeUrl = "");
// The answer of a command that has no value to report.
std::string successLine();
