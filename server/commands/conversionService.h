#pragma once
// The commands of the service script: accounts, funds, the MIDI and audio lists, downloads.
// Transport-free: the HTTP endpoint hands in the query keys and sends back the reply.

#include "server/accounts/guessGuard.h"
#include "server/accounts/passwords.h"
#include "server/base/randomText.h"
#include "server/base/requestKeys.h"
#include "server/config/serviceConfig.h"
#include "server/database/database.h"
#include "server/files/fileStore.h"
#include "server/node/diskReserve.h"
#include "server/node/mailOutbox.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

struct TReply {
    std::string text;        // the body, unless a file is sent
    int fileDescriptor = -1; // an open audio file to stream (the receiver closes it)
    long long fileSize = 0;
    std::string contentType;
    // Called once when a sent file's response ends: delivered when its last byte was handed to
    // the connection. A download is charged only then.
    std::function<void(bool delivered)> finished;
};

class TConversionService {
public:
    explicit TConversionService(const TServiceConfig& config);
    ~TConversionService();
    bool open(std::string& error);

    TReply handle(const TRequestKeys& keys);

    // Checks version (for client requests), user ID and password; none or the refusal.
    // Unconfirmed accounts pass only when allowUnconfirmed.
    TServiceError authenticate(const TRequestKeys& keys, bool allowUnconfirmed, TAccount& account,
                               bool fromClient = true);
    TServiceError checkVersion(const TRequestKeys& keys) const;
    // When the password check of a request for this user ID may run (guessing is slowed down);
    // the caller holds the request until then, and tells passwordCheckEnded when it is done.
    // Empty when no turn is needed: the password is the one that last passed for the ID.
    std::optional<std::chrono::steady_clock::time_point> reservePasswordCheck(const std::string& userId,
                                                                              const std::string& password);
    void passwordCheckEnded(const std::string& userId);
    bool passwordChecksDelayed(const std::string& userId);

    const TServiceConfig& config() const { return settings; }
    TDatabase& store() { return database; }
    TFileStore& files() { return *fileStore; }
    std::string midiFolder() const { return settings.dataFolder + "/midi"; }
    std::string audioFolder() const { return settings.dataFolder + "/audio"; }
    std::string incomingFolder() const { return settings.dataFolder + "/incoming"; }
    std::string outboxFolder() const { return settings.dataFolder + "/outbox"; }

    // Called after a record was queued (the render queue wakes a worker).
    std::function<void()> onQueued;

    void log(const std::string& line) const;
    // Takes back the room kept for deletes on a full disk, once there is room again.
    void restoreDiskReserve();
    TMailOutbox& mailOutbox() { return outbox; }

private:
    std::string signup(const TRequestKeys& keys);
    std::string confirm(const TRequestKeys& keys);
    std::string newPassword(const TRequestKeys& keys);
    std::string listMidi(const TAccount& account);
    std::string deleteMidi(const TAccount& account, const std::string& recordText);
    std::string listAudio(const TAccount& account);
    std::string deleteAudio(const TAccount& account, const std::string& name);
    TReply getAudio(const TAccount& account, const std::string& name);
    // False when the mail reached neither the outbox nor sendmail.
    bool mailPassword(const std::string& email, const std::string& password, bool newAccount);
    std::string fail(TServiceError code) const;

    TServiceConfig settings;
    std::unique_ptr<TDatabase> storeHolder;
    TDatabase& database;
    std::unique_ptr<TFileStore> fileStore;
    TMailOutbox outbox;
    TPasswordCache passwordCache;
    TGuessGuard guessGuard;
    // Checked against for unknown user IDs, so that they take as long as known ones.
    TPasswordHash unknownUserHash;
    TDiskReserve diskReserve;
    int folderLock = -1;
};
