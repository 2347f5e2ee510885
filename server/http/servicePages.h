#pragma once
// The service's web pages: the home page and the add-funds page.

#include "server/commands/conversionService.h"

#include <string>

std::string htmlEscape(const std::string& text);
std::string homePage(const TServiceConfig& config);
// With test payments: the form, with an optional result message (already plain text).
// Without: how funds are added.
std::string addFundsPage(const TServiceConfig& config, const std::string& message, bool success);
// Handles the posted form: e-mail address, password, amount. Returns the page to show.
std::string addFundsSubmit(TConversionService& service, const std::string& email, const std::string& password,
                           const std::string& amount);
