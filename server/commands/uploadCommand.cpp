#include "server/commands/uploadCommand.h"

#include "formats/formatCatalogue.h"
#include "midi/midiUnit.h"
#include "protocol/protocolNames.h"
#include "server/base/randomText.h"
#include "server/base/requestRules.h"
#include "server/commands/serviceResponses.h"

#include <fcntl.h>

namespace {
constexpr long double maxPlaySeconds = 3600;
} // namespace

TUploadCommand::TUploadCommand(const TServiceConfig& config, TAuthenticator& authenticator,
                               TDatabase& database, TFileStore& files, TDiskReserve& diskReserve,
                               const TDataFolder& folder, const TServiceLog& log,
                               std::function<void()> queued)
    : config(config), authenticator(authenticator), database(database), files(files),
      diskReserve(diskReserve), folder(folder), log(log), queued(std::move(queued)) {}

TServiceError TUploadCommand::checkFields(const TRequestKeys& fields, TAccount& account) {
    if (const TServiceError code = authenticator.checkVersion(keyValue(fields, protocol::versionKey));
        code != TServiceError::none)
        return code;
    if (keyValue(fields, protocol::commandKey) != protocol::command::submitMidi)
        return TServiceError::unknownCommand;
    if (const TServiceError code = authenticator.authenticate(
            keyValue(fields, protocol::userIdKey), keyValue(fields, protocol::passwordKey), false, account);
        code != TServiceError::none)
        return code;
    if (const TServiceError code = checkMidiFileName(keyValue(fields, protocol::fileNameKey));
        code != TServiceError::none)
        return code;
    TPresetSettings preset;
    if (!findPresetByParam(keyValue(fields, protocol::parametersKey), preset))
        return TServiceError::unknownConversionParameters;
    return TServiceError::none;
}

TServiceError TUploadCommand::refusalBeforeFile(const TRequestKeys& fields) {
    for (const char* key : {protocol::commandKey, protocol::userIdKey, protocol::passwordKey,
                            protocol::fileNameKey, protocol::parametersKey})
        if (!fields.count(key))
            return TServiceError::none;
    // Not while password checks for this user ID wait their turn: the check comes at the end.
    if (authenticator.passwordChecksDelayed(keyValue(fields, protocol::userIdKey)))
        return TServiceError::none;
    TAccount account;
    if (const TServiceError code = checkFields(fields, account); code != TServiceError::none)
        return code;
    // Name, count and money as they stand when the file begins, at the least fee it can
    // cost: a refusal now spares storing the file. submitMidi decides for the others.
    return database.precheckSubmit(account.id, keyValue(fields, protocol::fileNameKey),
                                   config.uploadFee.forBytes(0), config.maxMidiFiles);
}

int TUploadCommand::createIncomingFile(std::string& path) {
    diskReserve.restore();
    path = folder.incoming() + "/" + randomHex(12) + ".part";
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0)
        path.clear();
    return descriptor;
}

std::string TUploadCommand::refusalLine(TServiceError code) const {
    return errorLine(code, config.upgradeUrl);
}

void TUploadCommand::logRefusal(const std::string& path, const std::string& name, const std::string& email,
                                const std::string& reason) {
    // The reader's message is written for a user: it names our temporary path and comes over
    // lines. The log gets the upload's name, on one line.
    std::string line;
    for (std::size_t at = 0; at < reason.size();) {
        if (reason.compare(at, path.size(), path) == 0) {
            line += name;
            at += path.size();
        } else if (static_cast<unsigned char>(reason[at]) <= ' ') {
            if (!line.empty() && line.back() != ' ')
                line += ' ';
            ++at;
        } else {
            line += reason[at++];
        }
    }
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    log.write("refused upload of " + name + " by " + email + ": " + line);
}

TServiceError TUploadCommand::checkMidiFile(const std::string& path, const std::string& name,
                                            const std::string& email) {
    TMidiProperties properties;
    std::string loadError;
    if (!loadMidiFile(path, false, properties, loadError)) {
        logRefusal(path, name, email, loadError);
        return TServiceError::unreadableMidiFile;
    }
    // The renderer needs a usable clock and bounds the work one upload can cause.
    try {
        std::string playError;
        const long double seconds = midiPlayTime(properties, playError);
        if (!playError.empty()) {
            logRefusal(path, name, email, playError);
            return TServiceError::unreadableMidiFile;
        }
        if (seconds > maxPlaySeconds)
            return TServiceError::fileTooLarge;
    } catch (const std::exception& error) {
        logRefusal(path, name, email, error.what());
        return TServiceError::unreadableMidiFile;
    }
    return TServiceError::none;
}

TServiceError TUploadCommand::store(TMidiRecord& record, const std::string& temporaryPath,
                                    const std::string& email) {
    // A remote store takes the file before the record and the fee commit (a file without a
    // record is swept later, a record without its file never happens); a folder takes it by a
    // rename inside the transaction.
    if (files.remote() && !files.store(TFileKind::Midi, record.storedName, temporaryPath)) {
        log.error("can't store the upload of " + email);
        return TServiceError::temporarilyUnavailable;
    }
    long long recordId = 0;
    const TServiceError code = database.submitMidi(
        record, config.uploadFee.forBytes(record.size), config.maxMidiFiles,
        [&] { return files.remote() || files.store(TFileKind::Midi, record.storedName, temporaryPath); },
        recordId);
    record.id = recordId;
    if (code == TServiceError::none)
        return code;
    if (code == TServiceError::temporarilyUnavailable) {
        // A commit whose answer was lost (the database went down meanwhile) may have committed:
        // then the upload is queued and charged, and its file must stay.
        TMidiRecord committed;
        const TServiceError named = database.midiNamingStored(record.storedName, committed);
        if (named == TServiceError::none) {
            record.id = committed.id;
            return TServiceError::none;
        }
        if (named != TServiceError::noSuchMidiRecord) {
            log.warning("can't tell whether the upload " + record.storedName + " of " + email +
                        " was recorded; the sweep removes its file unless it was");
            return code;
        }
    }
    if (!files.remove(TFileKind::Midi, record.storedName))
        log.write("can't remove the stored upload " + record.storedName + " now; the sweep removes it later");
    return code;
}

std::string TUploadCommand::submit(const TRequestKeys& fields, std::string& temporaryPath,
                                   long long fileBytes) {
    TAccount account;
    if (const TServiceError code = checkFields(fields, account); code != TServiceError::none)
        return refusalLine(code);
    if (temporaryPath.empty())
        return errorLine(TServiceError::malformedUpload);
    if (const TServiceError code =
            checkMidiFile(temporaryPath, keyValue(fields, protocol::fileNameKey), account.email);
        code != TServiceError::none)
        return errorLine(code);
    TMidiRecord record;
    record.accountId = account.id;
    record.name = keyValue(fields, protocol::fileNameKey);
    record.param = keyValue(fields, protocol::parametersKey);
    record.size = fileBytes;
    record.storedName = randomHex(12) + ".mid";
    if (const TServiceError code = store(record, temporaryPath, account.email); code != TServiceError::none)
        return refusalLine(code);
    temporaryPath.clear();
    log.write("queued MIDI record " + std::to_string(record.id) + " of " + account.email + " (" +
              record.param + ")");
    if (queued)
        queued();
    return successLine();
}
