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
    // A download let through: its file open for reading, its fee held.
    struct TDownload {
        int descriptor = -1;
        long long size = 0;
        TAudioRecord record;
        long long heldCents = 0;
    };
    // none, or why the download is refused (nothing open, nothing held).
    TServiceError openDownload(long long accountId, const std::string& name, TDownload& download);
    // A stored file whose record went: removed, and the disk's room for deletes taken back.
    void removeStored(TFileKind kind, const std::string& storedName);

    const TServiceConfig& config;
    TDatabase& database;
    TFileStore& files;
    TDiskReserve& diskReserve;
    const TServiceLog& log;
};
