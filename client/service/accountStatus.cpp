/*
 * Picks the status bar text: no user ID means no account, and an empty password means an
 * unconfirmed account.
 */
#include "service/accountStatus.h"

std::string accountStatusText(const std::string& userID, const std::string& password) {
    if (userID.empty())
        return "No account: Setup > Sign up";
    if (password.empty())
        return "Account: " + userID + " (not confirmed: Setup > Confirm account)";
    return "Account: " + userID;
}
