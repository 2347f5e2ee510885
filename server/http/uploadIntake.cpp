#include "server/http/uploadIntake.h"

#include "fileio/durableFile.h"
#include "formats/formatCatalogue.h"
#include "midi/midiUnit.h"
#include "protocol/protocolNames.h"
#include "server/base/requestRules.h"
#include "server/commands/serviceResponses.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace {
constexpr std::size_t maxFieldBytes = 4096;
constexpr std::size_t maxFields = 32;
constexpr long double maxPlaySeconds = 3600;
} // namespace

TUploadIntake::TUploadIntake(TConversionService& service, const std::string& contentType) : service(service) {
    std::string boundary;
    if (!multipartBoundary(contentType, boundary))
        return;
    TMultipartParser::Callbacks callbacks;
    callbacks.onPartBegin = [this](const TMultipartPartHeader& header) { return partBegin(header); };
    callbacks.onPartData = [this](const char* data, std::size_t size) { return partData(data, size); };
    callbacks.onPartEnd = [this] { return partEnd(); };
    parser = std::make_unique<TMultipartParser>(boundary, std::move(callbacks));
}

TUploadIntake::~TUploadIntake() {
    dropFile();
}

void TUploadIntake::dropFile() {
    if (fileDescriptor >= 0)
        ::close(fileDescriptor);
    fileDescriptor = -1;
    if (!temporaryPath.empty())
        std::remove(temporaryPath.c_str());
    temporaryPath.clear();
}

bool TUploadIntake::feed(const char* data, std::size_t size) {
    return parser && parser->feed(data, size);
}

TServiceError TUploadIntake::checkFields(TAccount& account, TPresetSettings* preset) {
    if (keyValue(fields, protocol::commandKey) != protocol::command::submitMidi)
        return service.checkVersion(fields) == TServiceError::none ? TServiceError::unknownCommand
                                                                   : TServiceError::clientTooOld;
    if (const TServiceError code = service.authenticate(fields, false, account); code != TServiceError::none)
        return code;
    if (const TServiceError code = checkMidiFileName(keyValue(fields, protocol::fileNameKey));
        code != TServiceError::none)
        return code;
    TPresetSettings settings;
    if (!findPresetByParam(keyValue(fields, protocol::parametersKey), settings))
        return TServiceError::unknownConversionParameters;
    if (preset)
        *preset = settings;
    return TServiceError::none;
}

bool TUploadIntake::partBegin(const TMultipartPartHeader& header) {
    if (header.name != protocol::uploadPartName) {
        if (fields.size() >= maxFields)
            return false;
        currentField = header.name;
        fields[currentField].clear();
        return true;
    }
    if (sawFile)
        return false; // one file per upload
    sawFile = true;
    inFile = true;
    // Refuse early, before any byte is stored, when the fields already say no.
    // Not while password checks for this user ID wait their turn: the check comes at the end.
    if (fields.count(protocol::commandKey) && fields.count(protocol::userIdKey) &&
        fields.count(protocol::passwordKey) && fields.count(protocol::fileNameKey) &&
        fields.count(protocol::parametersKey) &&
        !service.passwordChecksDelayed(keyValue(fields, protocol::userIdKey))) {
        TAccount account;
        refusal = checkFields(account, nullptr);
        // Name, count and money as they stand when the file begins, at the least fee it can
        // cost: a refusal now spares storing the file. submitMidi decides for the others.
        if (refusal == TServiceError::none)
            refusal = service.store().precheckSubmit(account.id, keyValue(fields, protocol::fileNameKey),
                                                     service.config().uploadFee.forBytes(0),
                                                     service.config().maxMidiFiles);
        if (refusal != TServiceError::none)
            return true;
    }
    service.restoreDiskReserve();
    temporaryPath = service.incomingFolder() + "/" + randomHex(12) + ".part";
    fileDescriptor = ::open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fileDescriptor < 0) {
        temporaryPath.clear();
        refusal = TServiceError::temporarilyUnavailable;
    }
    return true;
}

bool TUploadIntake::partData(const char* data, std::size_t size) {
    if (!inFile) {
        std::string& value = fields[currentField];
        if (value.size() + size > maxFieldBytes)
            return false;
        value.append(data, size);
        return true;
    }
    fileBytes += static_cast<long long>(size);
    if (refusal != TServiceError::none)
        return true; // drained
    if (fileBytes > service.config().maxMidiBytes) {
        refusal = TServiceError::fileTooLarge;
        dropFile();
        return true;
    }
    while (size > 0) {
        const ssize_t written = ::write(fileDescriptor, data, size);
        if (written <= 0) {
            refusal = TServiceError::temporarilyUnavailable;
            dropFile();
            return true;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool TUploadIntake::partEnd() {
    inFile = false;
    currentField.clear();
    return true;
}

std::string TUploadIntake::finish(bool bodyComplete, bool tooLarge) {
    const std::string upgradeUrl = service.config().upgradeUrl;
    if (tooLarge && refusal == TServiceError::none)
        refusal = TServiceError::fileTooLarge;
    if (refusal != TServiceError::none)
        return errorLine(refusal, upgradeUrl);
    if (!bodyComplete || !parser || !parser->finished())
        return errorLine(TServiceError::malformedUpload);
    TAccount account;
    TPresetSettings preset;
    if (const TServiceError code = checkFields(account, &preset); code != TServiceError::none)
        return errorLine(code, upgradeUrl);
    if (!sawFile || fileDescriptor < 0)
        return errorLine(TServiceError::malformedUpload);
    ::close(fileDescriptor);
    fileDescriptor = -1;

    TMidiProperties properties;
    std::string loadError;
    if (!loadMidiFile(temporaryPath, false, properties, loadError)) {
        service.log("refused upload of " + account.email + ": " + loadError);
        return errorLine(TServiceError::unreadableMidiFile);
    }
    // The renderer needs a usable clock and bounds the work one upload can cause.
    try {
        std::string playError;
        const long double seconds = midiPlayTime(properties, playError);
        if (!playError.empty()) {
            service.log("refused upload of " + account.email + ": " + playError);
            return errorLine(TServiceError::unreadableMidiFile);
        }
        if (seconds > maxPlaySeconds)
            return errorLine(TServiceError::fileTooLarge);
    } catch (const std::exception& error) {
        service.log("refused upload of " + account.email + ": " + error.what());
        return errorLine(TServiceError::unreadableMidiFile);
    }

    TMidiRecord record;
    record.accountId = account.id;
    record.name = keyValue(fields, protocol::fileNameKey);
    record.param = keyValue(fields, protocol::parametersKey);
    record.size = fileBytes;
    record.storedName = randomHex(12) + ".mid";
    TFileStore& files = service.files();
    // A remote store takes the file before the record and the fee commit (a file without a
    // record is swept later, a record without its file never happens); a folder takes it by a
    // rename inside the transaction.
    if (files.remote() && !files.store(TFileKind::Midi, record.storedName, temporaryPath)) {
        service.log("can't store the upload of " + account.email);
        return errorLine(TServiceError::temporarilyUnavailable, upgradeUrl);
    }
    long long recordId = 0;
    const TServiceError code = service.store().submitMidi(
        record, service.config().uploadFee.forBytes(fileBytes), service.config().maxMidiFiles,
        [&] { return files.remote() || files.store(TFileKind::Midi, record.storedName, temporaryPath); },
        recordId);
    if (code != TServiceError::none) {
        files.remove(TFileKind::Midi, record.storedName);
        return errorLine(code, upgradeUrl);
    }
    temporaryPath.clear();
    service.log("queued MIDI record " + std::to_string(recordId) + " of " + account.email + " (" +
                record.param + ")");
    if (service.onQueued)
        service.onQueued();
    return successLine();
}
