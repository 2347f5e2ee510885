#pragma once
// The commands about money: an account's funds, the fees of uploads and downloads.

#include "server/commands/commandRequest.h"
#include "server/config/serviceConfig.h"

class TFundsCommands {
public:
    TFundsCommands(const TServiceConfig& config, TDatabase& database);

    TReply viewFunds(const TCommandRequest& request);
    TReply viewFees(const TCommandRequest& request);

private:
    const TServiceConfig& config;
    TDatabase& database;
};
