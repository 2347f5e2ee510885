#include "server/commands/fundsCommands.h"

#include "server/commands/serviceResponses.h"

TFundsCommands::TFundsCommands(const TServiceConfig& config, TDatabase& database)
    : config(config), database(database) {}

TReply TFundsCommands::viewFunds(const TCommandRequest& request) {
    const auto balance = database.balance(request.account.id);
    return balance ? "!VAL " + formatAmount(*balance) + "\n"
                   : errorLine(TServiceError::temporarilyUnavailable);
}

TReply TFundsCommands::viewFees(const TCommandRequest&) {
    // The first field carries a third decimal: clients that read it without its last
    // character get the same amount as those that read it whole.
    return "!VAL " + formatAmount(config.uploadFee.baseCents) + "0\t" +
           formatAmount(config.uploadFee.centsPerMegabyte) + "\t" +
           formatAmount(config.downloadFee.baseCents) + "\t" +
           formatAmount(config.downloadFee.centsPerMegabyte);
}
