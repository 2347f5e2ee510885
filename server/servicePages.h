#pragma once
// The service's web pages: the home page and the test add-funds page.

#include "server/conversionService.h"

#include <string>

std::string htmlEscape(const std::string& text);
std::string homePage(const TServiceConfig& config);
// The form, with an optional result message (already plain text).
std::string addFundsPage(const std::string& message, bool success);
// Handles the posted form: e-mail address, password, amount. Returns the page to show.
std::string addFundsSubmit(TConversionService& service, const std::string& email, const std::string& password,
                           const std::string& amount);
