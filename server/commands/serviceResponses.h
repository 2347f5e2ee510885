#pragma once
// The plain-text lines the service answers with.

#include <string>

// "!ERR code\t<short text>\t\t\n"; for 1100 the fourth field carries the upgrade address.
std::string errorLine(int code, const std::string& upgradeUrl = "");
// The answer of a command that has no value to report.
std::string successLine();
// English text of a code, for the second field of an error line and the log.
std::string errorText(int code);
