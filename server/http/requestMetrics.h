#pragma once
// What the metrics say of a request once it is answered: its command and the error code of its
// answer. Labels come from a fixed set, so made-up commands can't grow the series without end.

#include "server/base/requestKeys.h"

#include <string>

// The script command a request names ("listmidi"), or "unknown".
std::string commandLabel(const TRequestKeys& keys);
// The code of an error line ("1005" of "!ERR 1005\t..."), "0" for any other answer.
std::string errorCodeLabel(const std::string& answer);
// Counts an answered request and the time it took.
void countRequest(const std::string& command, const std::string& code, double seconds);
