#pragma once
// The commands of the service script (GET /cgi-bin/wmn.pl?CMD=...): one table names each
// command, the account it needs and its handler. Transport-free: the HTTP endpoint hands in the
// query keys and sends back the reply. The upload (POST) is TUploadCommand.

#include "server/accounts/authenticator.h"
#include "server/commands/accountCommands.h"
#include "server/commands/fileCommands.h"
#include "server/commands/fundsCommands.h"

#include <functional>
#include <vector>

class TScriptCommands {
public:
    TScriptCommands(const TServiceConfig& config, TAuthenticator& authenticator, TDatabase& database,
                    TFileStore& files, TDiskReserve& diskReserve, TMailOutbox& outbox,
                    const TServiceLog& log);
    TScriptCommands(const TScriptCommands&) = delete;
    TScriptCommands& operator=(const TScriptCommands&) = delete;

    TReply handle(const TRequestKeys& keys);

private:
    enum class TAccountNeed { none, anyAccount, confirmedAccount };
    struct TCommand {
        const char* name;
        TAccountNeed account;
        std::function<TReply(const TCommandRequest&)> handler;
    };
    const TCommand* commandNamed(const std::string& name) const;

    const TServiceConfig& config;
    TAuthenticator& authenticator;
    TAccountCommands accountCommands;
    TFundsCommands fundsCommands;
    TFileCommands fileCommands;
    const std::vector<TCommand> commands;
};
