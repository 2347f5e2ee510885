#pragma once
// The commands that make and keep an account: sign-up, confirmation, a new password. Passwords
// reach their owners only by mail.

#include "server/commands/commandRequest.h"
#include "server/config/serviceConfig.h"
#include "server/node/mailOutbox.h"
#include "server/node/serviceLog.h"

struct TPasswordHash;

class TAccountCommands {
public:
    TAccountCommands(const TServiceConfig& config, TDatabase& database, TMailOutbox& outbox,
                     const TServiceLog& log);

    TReply signup(const TCommandRequest& request);
    TReply confirm(const TCommandRequest& request);
    TReply newPassword(const TCommandRequest& request);

private:
    // The sign-up of an address whose account exists: refused, unless the account never got its
    // password mail.
    TReply signupAgain(const std::string& email, const std::string& password, const TPasswordHash& hash);
    // False when the mail reached neither the outbox nor sendmail.
    bool mailPassword(const std::string& email, const std::string& password, bool newAccount);

    const TServiceConfig& config;
    TDatabase& database;
    TMailOutbox& outbox;
    const TServiceLog& log;
};
