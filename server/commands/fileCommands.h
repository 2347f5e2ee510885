#pragma once
// The commands about an account's files: the MIDI files waiting to be rendered, the audio files
// ready, deleting either, downloading an audio file.

#include "server/commands/commandRequest.h"
#include "server/config/serviceConfig.h"
#include "server/files/fileStore.h"
#include "server/node/diskReserve.h"
#include "server/node/serviceLog.h"

class TFileCommands {
public:
    TFileCommands(const TServiceConfig& config, TDatabase& database, TFileStore& files,
                  TDiskReserve& diskReserve, const TServiceLog& log);

    TReply listMidi(const TCommandRequest& request);
    TReply deleteMidi(const TCommandRequest& request);
    TReply listAudio(const TCommandRequest& request);
    TReply deleteAudio(const TCommandRequest& request);
    TReply getAudio(const TCommandRequest& request);

private:
    // A stored file whose record went: removed, and the disk's room for deletes taken back.
    void removeStored(TFileKind kind, const std::string& storedName);

    const TServiceConfig& config;
    TDatabase& database;
    TFileStore& files;
    TDiskReserve& diskReserve;
    const TServiceLog& log;
};
