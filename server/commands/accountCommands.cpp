/*
 * Handles the sign-up, confirmation and new-password commands. Each new password is generated,
 * hashed, stored through the database and mailed through the outbox, and the outcome is logged.
 * Mailing and storing are ordered so that a failure leaves a usable state. A new account whose
 * mail fails is removed, and a new password replaces the old one only after its mail was written.
 */
#include "server/commands/accountCommands.h"

#include "protocol/protocolNames.h"
#include "server/accounts/passwords.h"
#include "server/base/requestRules.h"
#include "server/commands/serviceResponses.h"

TAccountCommands::TAccountCommands(const TServiceConfig& config, TDatabase& database, TMailOutbox& outbox,
                                   const TServiceLog& log)
    : config(config), database(database), outbox(outbox), log(log) {}

bool TAccountCommands::mailPassword(const std::string& email, const std::string& password, bool newAccount) {
    const std::string where =
        outbox.send(email, newAccount ? "Your Quarvel account" : "Your new Quarvel password",
                    passwordMailBody(password, newAccount));
    // outbox.send gives where the mail was written, or an empty string when it could not be
    // written.
    if (where.empty()) {
        log.error("could not write the password mail for " + email + " (outbox " + outbox.destinations() +
                  ")");
        return false;
    }
    // Success is logged with where the mail went, never with the password.
    log.write("password mail for " + email + " written to " + where);
    return true;
}

TReply TAccountCommands::signup(const TCommandRequest& request) {
    const std::string email = trimControls(keyValue(request.keys, protocol::userIdKey));
    if (const TServiceError code = checkEmail(email); code != TServiceError::none)
        return errorLine(code);
    const std::string password = generatePassword();
    // The hash carries its own salt and iteration count, which are stored with the account.
    const TPasswordHash hash = hashPassword(password, config.passwordIterations);
    // A failed creation is treated as an existing account and handed to signupAgain.
    if (!database.createAccount(email, hash.hash, hash.salt, hash.iterations, config.demoCreditCents))
        return signupAgain(email, password, hash);
    // An account whose password never reached its owner could be neither confirmed nor
    // signed up again: without the mail it goes.
    if (!mailPassword(email, password, true)) {
        if (!database.removeUnconfirmedAccount(email, hash.hash))
            log.error("could not remove the account of " + email + " after its mail failed");
        return errorLine(TServiceError::temporarilyUnavailable);
    }
    // A failure here is only logged: the account exists and its password was mailed, so the
    // sign-up still succeeds.
    if (TAccount created; database.findAccount(email, created) != TServiceError::none ||
                          !database.markPasswordMailed(created.id))
        log.error("could not mark the password mail of " + email + " as sent");
    log.write("account created for " + email);
    return successLine();
}

TReply TAccountCommands::signupAgain(const std::string& email, const std::string& password,
                                     const TPasswordHash& hash) {
    TAccount existing;
    if (database.findAccount(email, existing) != TServiceError::none)
        return errorLine(TServiceError::temporarilyUnavailable);
    // A crash between the account's commit and its mail left it without a way in: the
    // sign-up mails a new password instead.
    if (existing.confirmed || existing.passwordMailed)
        return errorLine(TServiceError::userIdInUse);
    // Reached only for an unconfirmed account whose password mail never went; it gets the password
    // generated by this sign-up.
    if (!mailPassword(existing.email, password, true) ||
        !database.setPassword(existing.id, hash.hash, hash.salt, hash.iterations))
        return errorLine(TServiceError::temporarilyUnavailable);
    log.write("password of the unconfirmed account " + existing.email + " mailed again");
    return successLine();
}

TReply TAccountCommands::confirm(const TCommandRequest& request) {
    // An account that is already confirmed succeeds without touching the database, so a repeated
    // confirm also succeeds.
    if (!request.account.confirmed && !database.confirmAccount(request.account.id))
        return errorLine(TServiceError::temporarilyUnavailable);
    return successLine();
}

TReply TAccountCommands::newPassword(const TCommandRequest& request) {
    const TAccount& account = request.account;
    const std::string password = generatePassword();
    const TPasswordHash hash = hashPassword(password, config.passwordIterations);
    // The mail goes out first: while it cannot be delivered, the old password stays valid.
    if (!mailPassword(account.email, password, false))
        return errorLine(TServiceError::temporarilyUnavailable);
    if (!database.setPassword(account.id, hash.hash, hash.salt, hash.iterations)) {
        log.error("could not store the new password of " + account.email + "; the old one still works");
        return errorLine(TServiceError::temporarilyUnavailable);
    }
    return successLine();
}
