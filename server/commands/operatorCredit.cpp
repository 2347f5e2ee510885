/*
 * Credits an account from the command line and exits: it opens the database without starting the
 * service, finds the account by its address, adds the amount, then logs the new balance; each
 * failure logs a reason and returns 1.
 */
#include "server/commands/operatorCredit.h"

#include "server/base/requestRules.h"
#include "server/database/database.h"
#include "server/node/serviceLog.h"

int creditAccount(const TServiceConfig& config) {
    // The database and the log only: a running service may hold the data folder meanwhile.
    TServiceLog log;
    const auto database = makeDatabase(config.database, config.dataFolder, config.databaseConnections);
    std::string error;
    if (!database->open(error)) {
        log.error(error);
        return 1;
    }
    TAccount account;
    // Control characters are trimmed from the address before the lookup; a lookup that fails for
    // any reason other than an unknown user ID is reported as the database not answering.
    if (const TServiceError code = database->findAccount(trimControls(config.creditAddress), account);
        code != TServiceError::none) {
        log.error(code == TServiceError::unknownUserId
                      ? "no account " + config.creditAddress + "; nothing credited"
                      : "the database could not be asked for " + config.creditAddress + "; nothing credited");
        return 1;
    }
    if (!database->addFunds(account.id, config.creditCents, "operator credit")) {
        log.error("could not credit " + formatAmount(config.creditCents) + " to " + account.email);
        return 1;
    }
    // A balance that can't be read after the credit is logged as zero; the credit has already
    // committed and the exit code stays 0.
    log.write("operator credit of " + formatAmount(config.creditCents) + " to " + account.email +
              "; funds in account: " + formatAmount(database->balance(account.id).value_or(0)));
    return 0;
}
