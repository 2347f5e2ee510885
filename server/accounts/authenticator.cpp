/*
 * Checks who may use the service: the client version against a configured minimum, the user ID
 * against the database and the password against its stored PBKDF2 hash. Every failure for an ID is
 * recorded in TGuessGuard under the current request's source. TPasswordCache saves repeating the
 * slow check for a password that already passed. A request brackets its check with
 * reservePasswordCheck and passwordCheckEnded, which hand out and return a turn.
 */
#include "server/accounts/authenticator.h"

#include "server/accounts/requestSource.h"
#include "server/accounts/userIdKey.h"
#include "server/base/randomText.h"
#include "server/base/requestRules.h"

namespace {

// rememberFor and knownFor both use this key, so an ID that differs only in trimmed control
// characters maps to the same entry.
std::string passwordCacheKey(const std::string& userId) {
    return userIdKey(trimControls(userId));
}

} // namespace

TAuthenticator::TAuthenticator(const TServiceConfig& config, TDatabase& database)
    : minClientVersion(config.minClientVersion), database(database),
      guessGuard(std::chrono::milliseconds(config.guessDelayMs),
                 std::chrono::milliseconds(config.guessDelayMaxMs)),
      unknownUserHash(hashPassword(randomHex(16), config.passwordIterations)) {}

TServiceError TAuthenticator::checkVersion(const std::string& clientVersion) const {
    // An empty minimum lets every client version through.
    if (!minClientVersion.empty() && compareVersions(clientVersion, minClientVersion) < 0)
        return TServiceError::clientTooOld;
    return TServiceError::none;
}

TServiceError TAuthenticator::authenticate(const std::string& userId, const std::string& password,
                                           bool allowUnconfirmed, TAccount& account) {
    const std::string email = trimControls(userId);
    if (email.empty() || email.size() > maxEmailLength)
        return TServiceError::unknownUserId;
    // A NUL would end the value in some reader on the way: no ID or password holds one.
    const bool userIdClean = userId.find('\0') == std::string::npos;
    const bool passwordClean = password.find('\0') == std::string::npos;
    TAccount found;
    const TServiceError code =
        userIdClean ? database.findAccount(email, found) : TServiceError::unknownUserId;
    if (code != TServiceError::none) {
        if (code != TServiceError::unknownUserId)
            return code; // the database could not be asked: nothing is known about the account
        // The result is ignored; only the time it takes matters.
        verifyPassword(password, unknownUserHash); // as long as a wrong password takes
        guessGuard.recordFailure(TRequestSource::current(), email);
        return code;
    }
    // An empty password is refused with its own error and is not counted as a wrong guess.
    if (password.empty())
        return TServiceError::passwordMissing;
    // passwordClean is tested after the full check, so a password containing a NUL costs as much
    // as any other before it is refused.
    if (!passwordCache.verify(password, {found.passwordHash, found.passwordSalt, found.iterations}) ||
        !passwordClean) {
        // The right password stays remembered: a guess must not queue the owner.
        guessGuard.recordFailure(TRequestSource::current(), email);
        return TServiceError::wrongPassword;
    }
    guessGuard.recordSuccess(TRequestSource::current(), email);
    // Remembering the password here lets reservePasswordCheck skip the queue for it next time.
    passwordCache.rememberFor(passwordCacheKey(email), password);
    // Success is recorded before this test, so a correct password clears the guessing count even
    // for an unconfirmed account.
    if (!found.confirmed && !allowUnconfirmed)
        return TServiceError::unconfirmedAccount;
    account = found;
    return TServiceError::none;
}

std::optional<std::chrono::steady_clock::time_point>
TAuthenticator::reservePasswordCheck(const std::string& source, const std::string& userId,
                                     const std::string& password) {
    // A password that already passed for this ID needs no turn, and nothing is reserved for it.
    if (passwordCache.knownFor(passwordCacheKey(userId), password))
        return std::nullopt;
    return guessGuard.reserveCheck(source, trimControls(userId));
}

void TAuthenticator::passwordCheckEnded(const std::string& source, const std::string& userId,
                                        std::chrono::steady_clock::time_point turn) {
    guessGuard.endCheck(source, trimControls(userId), turn);
}

bool TAuthenticator::passwordChecksDelayed(const std::string& userId) {
    // The source comes from the current request, not from a parameter.
    return guessGuard.delayed(TRequestSource::current(), trimControls(userId));
}
