#include "server/commands/fileCommands.h"

#include "formats/formatCatalogue.h"
#include "protocol/protocolNames.h"
#include "server/commands/serviceResponses.h"

#include <unistd.h>

#include <algorithm>

namespace {

std::string audioContentType(const std::string& name) {
    const TFormatEntry* format = formatEntryOfCode(name.size() >= 3 ? name.substr(name.size() - 3) : "");
    return format ? format->mimeType : "application/octet-stream";
}

// A MIDI record's number as the client sends it: digits only, no longer than a record ID.
bool isRecordNumber(const std::string& text) {
    return !text.empty() && text.size() <= 18 && text.find_first_not_of("0123456789") == std::string::npos;
}

} // namespace

TFileCommands::TFileCommands(const TServiceConfig& config, TDatabase& database, TFileStore& files,
                             TDiskReserve& diskReserve, const TServiceLog& log)
    : config(config), database(database), files(files), diskReserve(diskReserve), log(log) {}

void TFileCommands::removeStored(TFileKind kind, const std::string& storedName) {
    files.remove(kind, storedName);
    diskReserve.restore();
}

TReply TFileCommands::listMidi(const TCommandRequest& request) {
    const auto records = database.waitingMidi(request.account.id);
    // A database that did not answer says nothing about the files: never "none".
    if (!records)
        return errorLine(TServiceError::temporarilyUnavailable);
    std::string text = "!VAL " + std::to_string(records->size()) + "\n";
    for (const TMidiRecord& record : *records)
        text += std::to_string(record.id) + "\t" + record.name + "\t" + record.param + "\t" +
                std::to_string(record.size) + "\n";
    return text;
}

TReply TFileCommands::deleteMidi(const TCommandRequest& request) {
    const std::string recordText = keyValue(request.keys, protocol::fileNameKey);
    if (!isRecordNumber(recordText))
        return errorLine(TServiceError::badMidiRecordName);
    std::string storedName;
    if (const TServiceError code =
            database.deleteMidi(request.account.id, std::stoll(recordText), storedName);
        code != TServiceError::none)
        return errorLine(code);
    removeStored(TFileKind::Midi, storedName);
    return successLine();
}

TReply TFileCommands::listAudio(const TCommandRequest& request) {
    // One group per format, in the order of the first file of each.
    std::vector<std::pair<std::string, std::vector<TAudioRecord>>> groups;
    const auto records = database.audio(request.account.id);
    if (!records)
        return errorLine(TServiceError::temporarilyUnavailable);
    for (const TAudioRecord& record : *records) {
        const std::string format = record.name.substr(record.name.rfind('.') + 1);
        auto group =
            std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == format; });
        if (group == groups.end())
            groups.push_back({format, {record}});
        else
            group->second.push_back(record);
    }
    if (groups.empty())
        return std::string("!VAL 0\n");
    std::string text;
    for (const auto& [format, records] : groups) {
        text += "!VAL " + format + "\t" + std::to_string(records.size()) + "\n";
        for (const TAudioRecord& record : records)
            text += record.name + "\t" + std::to_string(record.size) + "\n";
    }
    return text;
}

TReply TFileCommands::deleteAudio(const TCommandRequest& request) {
    std::string storedName;
    if (const TServiceError code = database.deleteAudio(
            request.account.id, keyValue(request.keys, protocol::fileNameKey), storedName);
        code != TServiceError::none)
        return errorLine(code);
    removeStored(TFileKind::Audio, storedName);
    return successLine();
}

TReply TFileCommands::getAudio(const TCommandRequest& request) {
    const std::string name = keyValue(request.keys, protocol::fileNameKey);
    int descriptor = -1;
    long long size = 0;
    TAudioRecord record;
    long long held = 0;
    const TServiceError code = database.reserveDownload(
        request.account.id, name, [this](long long bytes) { return config.downloadFee.forBytes(bytes); },
        [&](const TAudioRecord& found) {
            bool missing = false;
            descriptor = files.openForReading(TFileKind::Audio, found.storedName, size, missing);
            if (descriptor >= 0)
                return TServiceError::none;
            // A listed file the store can't give now exists all the same.
            return missing ? TServiceError::noSuchAudioFile : TServiceError::temporarilyUnavailable;
        },
        record, held);
    if (code != TServiceError::none) {
        if (descriptor >= 0)
            ::close(descriptor);
        return errorLine(code);
    }
    TReply reply;
    reply.fileDescriptor = descriptor;
    reply.fileSize = size;
    reply.contentType = audioContentType(name);
    reply.finished = [this, accountId = request.account.id, record, held](bool delivered) {
        if (!delivered)
            database.releaseDownload(accountId, held);
        else if (!database.settleDownload(accountId, record, held))
            log.error("could not charge the download of " + record.name + " (account " +
                      std::to_string(accountId) + ")");
    };
    return reply;
}
