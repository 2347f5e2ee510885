/*
 * Dispatches a service-script request: one table maps each command name to the account it needs
 * and a handler on one of three command groups. handle checks the client version, finds the
 * command, authenticates when the table asks for it, and passes the query keys with the account to
 * the handler.
 */
#include "server/commands/scriptCommands.h"

#include "protocol/protocolNames.h"
#include "server/commands/serviceResponses.h"

#include <algorithm>
#include <functional>

// Each handler binds the address of a member command group, so the groups must be declared before
// commands to be built first; the class can't be copied, which keeps those addresses pointing at
// its own members.
TScriptCommands::TScriptCommands(const TServiceConfig& config, TAuthenticator& authenticator,
                                 TDatabase& database, TFileStore& files, TDiskReserve& diskReserve,
                                 TMailOutbox& outbox, const TServiceLog& log)
    : config(config), authenticator(authenticator), accountCommands(config, database, outbox, log),
      fundsCommands(config, database), fileCommands(config, database, files, diskReserve, log),
      commands{
          {protocol::command::signup, TAccountNeed::none,
           std::bind_front(&TAccountCommands::signup, &accountCommands)},
          {protocol::command::confirm, TAccountNeed::anyAccount,
           std::bind_front(&TAccountCommands::confirm, &accountCommands)},
          {protocol::command::newPassword, TAccountNeed::confirmedAccount,
           std::bind_front(&TAccountCommands::newPassword, &accountCommands)},
          {protocol::command::viewFunds, TAccountNeed::confirmedAccount,
           std::bind_front(&TFundsCommands::viewFunds, &fundsCommands)},
          {protocol::command::viewFees, TAccountNeed::confirmedAccount,
           std::bind_front(&TFundsCommands::viewFees, &fundsCommands)},
          {protocol::command::listMidi, TAccountNeed::confirmedAccount,
           std::bind_front(&TFileCommands::listMidi, &fileCommands)},
          {protocol::command::deleteMidi, TAccountNeed::confirmedAccount,
           std::bind_front(&TFileCommands::deleteMidi, &fileCommands)},
          {protocol::command::listAudio, TAccountNeed::confirmedAccount,
           std::bind_front(&TFileCommands::listAudio, &fileCommands)},
          {protocol::command::deleteAudio, TAccountNeed::confirmedAccount,
           std::bind_front(&TFileCommands::deleteAudio, &fileCommands)},
          {protocol::command::getAudio, TAccountNeed::confirmedAccount,
           std::bind_front(&TFileCommands::getAudio, &fileCommands)},
      } {}

// A linear search for an exact, case-sensitive name; an unknown or empty name gives nullptr.
const TScriptCommands::TCommand* TScriptCommands::commandNamed(const std::string& name) const {
    const auto found = std::find_if(commands.begin(), commands.end(),
                                    [&name](const TCommand& command) { return name == command.name; });
    return found == commands.end() ? nullptr : &*found;
}

// The order of checks matters: the version comes first so a too-old client gets the upgrade notice
// even for an unknown command or bad password, and only then is the command looked up and the
// account checked.
TReply TScriptCommands::handle(const TRequestKeys& keys) {
    // An old client learns that it is too old whatever it asked.
    if (const TServiceError code = authenticator.checkVersion(keyValue(keys, protocol::versionKey));
        code != TServiceError::none)
        return errorLine(code, config.upgradeUrl);
    const TCommand* command = commandNamed(keyValue(keys, protocol::commandKey));
    if (!command)
        return errorLine(TServiceError::unknownCommand);
    TAccount account;
    // A command needing no account reaches its handler with a default TAccount; anyAccount passes
    // true, letting an account that isn't confirmed through.
    if (command->account != TAccountNeed::none)
        if (const TServiceError code = authenticator.authenticate(
                keyValue(keys, protocol::userIdKey), keyValue(keys, protocol::passwordKey),
                command->account == TAccountNeed::anyAccount, account);
            code != TServiceError::none)
            return errorLine(code);
    return command->handler({keys, account});
}
