#pragma once
// An account for the request benchmarks, made through the service's own commands: signed up,
// its password read from the mail in the outbox, and confirmed.

#include "protocol/protocolNames.h"
#include "server/commands/scriptCommands.h"
#include "server/node/dataFolder.h"

#include <filesystem>
#include <fstream>
#include <string>

// Returns the account's password.
inline std::string signedUpAccount(TScriptCommands& commands, const TDataFolder& folder,
                                   const std::string& email) {
    using namespace protocol;
    commands.handle({{userIdKey, email}, {commandKey, command::signup}, {versionKey, clientVersion}});
    std::string password;
    for (const auto& entry : std::filesystem::directory_iterator(folder.outbox())) {
        std::ifstream mail(entry.path());
        std::string line;
        while (std::getline(mail, line))
            if (line.rfind("Password: ", 0) == 0)
                password = line.substr(10);
    }
    commands.handle({{userIdKey, email},
                     {passwordKey, password},
                     {commandKey, command::confirm},
                     {versionKey, clientVersion}});
    return password;
}
