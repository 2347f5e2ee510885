#pragma once
// The service's web pages: the home page (what the service does, its fees and formats) and the
// add-funds page, which on a trial service adds funds without a payment.

#include "server/accounts/authenticator.h"
#include "server/config/serviceConfig.h"
#include "server/node/serviceLog.h"

#include <string>

std::string htmlEscape(const std::string& text);

class TServicePages {
public:
    TServicePages(const TServiceConfig& config, TAuthenticator& authenticator, TDatabase& database,
                  const TServiceLog& log);

    std::string home() const;
    // With test payments: the form. Without: how funds are added.
    std::string addFunds() const { return addFundsPage("", false); }
    // Handles the posted form: e-mail address, password, amount. Returns the page to show.
    std::string submitAddFunds(const std::string& email, const std::string& password,
                               const std::string& amount);

private:
    // With test payments: the form, with an optional result message (already plain text).
    std::string addFundsPage(const std::string& message, bool success) const;

    const TServiceConfig& config;
    TAuthenticator& authenticator;
    TDatabase& database;
    const TServiceLog& log;
};
