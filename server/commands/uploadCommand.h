#pragma once
// The upload command ("submitmidi", posted with its MIDI file): checks the account, the name
// and the conversion parameters, reads the file as MIDI, stores it and queues it for rendering,
// charging the upload fee. The HTTP side streams the file into the incoming folder
// (TUploadIntake) and asks this command for the answer.

#include "server/accounts/authenticator.h"
#include "server/base/requestKeys.h"
#include "server/config/serviceConfig.h"
#include "server/files/fileStore.h"
#include "server/node/dataFolder.h"
#include "server/node/diskReserve.h"
#include "server/node/serviceLog.h"

#include <functional>
#include <string>

class TUploadCommand {
public:
    // queued is called after a record was queued (a render worker wakes).
    TUploadCommand(const TServiceConfig& config, TAuthenticator& authenticator, TDatabase& database,
                   TFileStore& files, TDiskReserve& diskReserve, const TDataFolder& folder,
                   const TServiceLog& log, std::function<void()> queued);

    // When the file begins: the refusal its fields give already, so that its bytes need not be
    // stored; none when they give none or can't tell yet (the check then comes at the end).
    TServiceError refusalBeforeFile(const TRequestKeys& fields);
    // A new file in the incoming folder for the upload's bytes: its descriptor, or -1.
    int createIncomingFile(std::string& path);
    std::string refusalLine(TServiceError code) const;
    // The answer to a complete upload whose file lies at temporaryPath (empty when none came).
    // temporaryPath is cleared when the file went to the store.
    std::string submit(const TRequestKeys& fields, std::string& temporaryPath, long long fileBytes);

private:
    TServiceError checkFields(const TRequestKeys& fields, TAccount& account);
    // unreadableMidiFile or fileTooLarge (plays too long) when the renderer can't take the file.
    TServiceError checkMidiFile(const std::string& path, const std::string& name, const std::string& email);
    void logRefusal(const std::string& path, const std::string& name, const std::string& email,
                    const std::string& reason);
    // Stores the file and commits its record and fee; none or the refusal.
    TServiceError store(TMidiRecord& record, const std::string& temporaryPath, const std::string& email);

    const TServiceConfig& config;
    TAuthenticator& authenticator;
    TDatabase& database;
    TFileStore& files;
    TDiskReserve& diskReserve;
    const TDataFolder& folder;
    const TServiceLog& log;
    const std::function<void()> queued;
};
