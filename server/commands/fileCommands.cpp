/*
 * Carries out the file commands of an authenticated account: listing and deleting MIDI and audio
 * records, and opening an audio download whose fee is held until its response ends. Each command
 * reads its argument from the request keys and asks the database before it touches the file store.
 * Every delete ends in removeStored, which gives back the disk reserve. A database that can't
 * answer becomes a temporarilyUnavailable line, and a download reply's finished callback releases
 * or settles the held fee.
 */
#include "server/commands/fileCommands.h"

#include "formats/formatCatalogue.h"
#include "protocol/protocolNames.h"
#include "server/commands/serviceResponses.h"

#include <unistd.h>

#include <algorithm>

namespace {

// Looks the name's last three characters up in the format catalogue. A name shorter than three
// characters, or a code the catalogue lacks, gets application/octet-stream.
std::string audioContentType(const std::string& name) {
    const TFormatEntry* format = formatEntryOfCode(name.size() >= 3 ? name.substr(name.size() - 3) : "");
    return format ? format->mimeType : "application/octet-stream";
}

// A MIDI record's number as the client sends it: digits only, no longer than a record ID.
bool isRecordNumber(const std::string& text) {
    // At most 18 digits keeps std::stoll from overflowing, since 18 nines stay below 2^63.
    return !text.empty() && text.size() <= 18 && text.find_first_not_of("0123456789") == std::string::npos;
}

} // namespace

TFileCommands::TFileCommands(const TServiceConfig& config, TDatabase& database, TFileStore& files,
                             TDiskReserve& diskReserve, const TServiceLog& log)
    : config(config), database(database), files(files), diskReserve(diskReserve), log(log) {}

// Callers delete the record first, so a crash here leaves only an unnamed file. The reserve is
// retaken once the removal has freed room.
void TFileCommands::removeStored(TFileKind kind, const std::string& storedName) {
    files.remove(kind, storedName);
    diskReserve.restore();
}

TReply TFileCommands::listMidi(const TCommandRequest& request) {
    // A database that can't be asked says nothing about the account's files.
    const auto records = database.waitingMidi(request.account.id);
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
    const auto records = database.audio(request.account.id);
    if (!records)
        return errorLine(TServiceError::temporarilyUnavailable);
    std::vector<std::pair<std::string, std::vector<TAudioRecord>>> groups;
    for (const TAudioRecord& record : *records) {
        // With no dot, rfind gives npos and npos + 1 wraps to 0, so the whole name becomes the
        // format.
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

// Runs up to three rounds, each one a lookup, a size query and a reservation under the lock. Only
// a replaced file starts another round; any other refusal returns at once, and three replacements
// in a row end in temporarilyUnavailable. A descriptor from a failed round is closed and reset to
// -1, so the caller sees one only on success.
TServiceError TFileCommands::openDownload(long long accountId, const std::string& name, TDownload& download) {
    // The store is asked for the file's size before the account is locked: a store that hangs
    // holds no lock. The fee is decided under the lock on the record's size, so nothing is
    // spent twice; a file replaced meanwhile (deleted and rendered again under its name) is
    // looked up again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        TAudioRecord found;
        if (const TServiceError code = database.findAudio(accountId, name, found);
            code != TServiceError::none)
            return code;
        bool missing = false;
        // storedSize fills download.size, and missing tells a file gone from the store apart from
        // a store that can't answer.
        if (!files.storedSize(TFileKind::Audio, found.storedName, download.size, missing))
            // A listed file the store can't give now exists all the same.
            return missing ? TServiceError::noSuchAudioFile : TServiceError::temporarilyUnavailable;
        bool replaced = false;
        const TServiceError code = database.reserveDownload(
            accountId, name, [this](long long bytes) { return config.downloadFee.forBytes(bytes); },
            [&](const TAudioRecord& locked) {
                // Under the lock the name must still point at the stored file whose size was read;
                // otherwise that size and the fee taken from it belong to another file.
                if (locked.storedName != found.storedName) {
                    replaced = true;
                    return TServiceError::temporarilyUnavailable;
                }
                download.descriptor = files.openForReading(TFileKind::Audio, locked.storedName);
                return download.descriptor >= 0 ? TServiceError::none : TServiceError::temporarilyUnavailable;
            },
            download.record, download.heldCents);
        if (code == TServiceError::none)
            return code;
        if (download.descriptor >= 0)
            ::close(download.descriptor);
        download.descriptor = -1;
        if (!replaced)
            return code;
    }
    return TServiceError::temporarilyUnavailable;
}

// On success the reply owns the descriptor. finished captures the account, record and held cents
// by value, along with this, so these commands must outlive the response.
TReply TFileCommands::getAudio(const TCommandRequest& request) {
    const std::string name = keyValue(request.keys, protocol::fileNameKey);
    TDownload download;
    if (const TServiceError code = openDownload(request.account.id, name, download);
        code != TServiceError::none)
        return errorLine(code);
    TReply reply;
    reply.fileDescriptor = download.descriptor;
    reply.fileSize = download.size;
    reply.contentType = audioContentType(name);
    reply.finished = [this, accountId = request.account.id, record = download.record,
                      held = download.heldCents](bool delivered) {
        if (!delivered)
            database.releaseDownload(accountId, held);
        else if (!database.settleDownload(accountId, record, held))
            log.error("could not charge the download of " + record.name + " (account " +
                      std::to_string(accountId) + ")");
    };
    return reply;
}
