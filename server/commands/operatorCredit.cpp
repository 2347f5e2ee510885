#include "server/commands/operatorCredit.h"

#include "server/base/requestRules.h"
#include "server/commands/conversionService.h"

int creditAccount(const TServiceConfig& config) {
    const TConversionService logger(config);
    const auto database = makeDatabase(config.database, config.dataFolder);
    TDatabase& store = *database;
    std::string error;
    if (!store.open(error)) {
        logger.log(error);
        return 1;
    }
    const auto account = store.findAccount(trimControls(config.creditAddress));
    if (!account) {
        logger.log("no account " + config.creditAddress + "; nothing credited");
        return 1;
    }
    if (!store.addFunds(account->id, config.creditCents, "operator credit")) {
        logger.log("could not credit " + formatAmount(config.creditCents) + " to " + account->email);
        return 1;
    }
    logger.log("operator credit of " + formatAmount(config.creditCents) + " to " + account->email +
               "; funds in account: " + formatAmount(store.balance(account->id).value_or(0)));
    return 0;
}
