#pragma once
// The account as the status bar shows it.
//
//   accountStatusText(userID, password)   "Account: ann@example.org", or why there is none

#include <string>

std::string accountStatusText(const std::string& userID, const std::string& password);
