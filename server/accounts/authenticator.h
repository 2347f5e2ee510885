#pragma once
// Who may use the service: the client's version, the user ID and its password. Password checks
// are slow (PBKDF2), so a password that passed is remembered; guessing is slowed down per user
// ID and source address (TRequestSource), the caller holding a request until its check's turn.

#include "protocol/serviceErrors.h"
#include "server/accounts/guessGuard.h"
#include "server/accounts/passwords.h"
#include "server/config/serviceConfig.h"
#include "server/database/database.h"

#include <chrono>
#include <optional>
#include <string>

class TAuthenticator {
public:
    TAuthenticator(const TServiceConfig& config, TDatabase& database);

    // none, or clientTooOld when the service serves only newer clients.
    TServiceError checkVersion(const std::string& clientVersion) const;
    // The account of the user ID when the password is its own; none or the refusal. An
    // unconfirmed account passes only when allowUnconfirmed.
    TServiceError authenticate(const std::string& userId, const std::string& password, bool allowUnconfirmed,
                               TAccount& account);

    // When the password check of a request for this user ID from this source may run; the
    // caller holds the request until then and gives the turn back to passwordCheckEnded when
    // the request ends. Empty when no turn is needed: the password is the one that last passed
    // for the ID, so a guesser's wrong passwords never queue the owner.
    std::optional<std::chrono::steady_clock::time_point>
    reservePasswordCheck(const std::string& source, const std::string& userId, const std::string& password);
    void passwordCheckEnded(const std::string& source, const std::string& userId,
                            std::chrono::steady_clock::time_point turn);
    // Guessing delays in force: (source, user ID) pairs whose checks wait their turn now.
    int delayedUserIds() { return guessGuard.delayedUserIds(); }
    // Whether checks for this user ID from the current request's source wait their turn now.
    bool passwordChecksDelayed(const std::string& userId);

private:
    const std::string minClientVersion;
    TDatabase& database;
    TPasswordCache passwordCache;
    TGuessGuard guessGuard;
    // Checked against for unknown user IDs, so that they take as long as known ones.
    const TPasswordHash unknownUserHash;
};
