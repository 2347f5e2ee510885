/*
 * Streams one multipart upload body through a parser built from the request's content type, then
 * turns the outcome into a single answer line. Ordinary form parts are collected into `fields`.
 * The one file part is written to a temporary file that the command creates, until a refusal;
 * after that, its bytes are only counted and dropped so the rest of the body can still be read.
 * `feed` drives the parser, and the parser calls `partBegin`, `partData` and `partEnd`. `finish`
 * then returns the refusal line, a malformed-upload error, or the command's `submit` result.
 */
#include "server/http/uploadIntake.h"

#include "fileio/writeAllBytes.h"
#include "protocol/protocolNames.h"
#include "server/commands/serviceResponses.h"

#include <unistd.h>

#include <cstdio>
#include <utility>

namespace {
// Caps each field value: a field that would grow past 4096 bytes makes `partData` return false,
// which stops reading the body.
constexpr std::size_t maxFieldBytes = 4096;
// Once 32 field names are stored, any further non-file part is refused, even one that reuses a
// stored name.
constexpr std::size_t maxFields = 32;
} // namespace

TUploadIntake::TUploadIntake(TUploadCommand& command, long long maxFileBytes, const std::string& contentType)
    : command(command), maxFileBytes(maxFileBytes) {
    std::string boundary;
    // Without a boundary, `parser` stays null, so `feed` returns false at once and `finish`
    // answers malformedUpload unless a refusal comes first.
    if (!multipartBoundary(contentType, boundary))
        return;
    TMultipartParser::Callbacks callbacks;
    // The callbacks capture `this`, so the intake is non-copyable and must outlive the parser it
    // owns.
    callbacks.onPartBegin = [this](const TMultipartPartHeader& header) { return partBegin(header); };
    callbacks.onPartData = [this](const char* data, std::size_t size) { return partData(data, size); };
    callbacks.onPartEnd = [this] { return partEnd(); };
    parser = std::make_unique<TMultipartParser>(boundary, std::move(callbacks));
}

TUploadIntake::~TUploadIntake() {
    dropFile();
}

// Running it twice does nothing more, because the descriptor becomes -1 and the path empty; the
// destructor relies on this after an earlier drop.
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

bool TUploadIntake::partBegin(const TMultipartPartHeader& header) {
    if (header.name != protocol::uploadPartName) {
        if (fields.size() >= maxFields)
            return false;
        currentField = header.name;
        // A repeated field name starts over empty, so its last occurrence wins.
        fields[currentField].clear();
        return true;
    }
    if (sawFile)
        return false; // one file per upload
    sawFile = true;
    inFile = true;
    // Refuse early, before any byte is stored, when the fields already say no.
    refusal = command.refusalBeforeFile(fields);
    if (refusal != TServiceError::none)
        return true;
    // `createIncomingFile` also fills `temporaryPath`, which `dropFile` and `submit` use later.
    fileDescriptor = command.createIncomingFile(temporaryPath);
    if (fileDescriptor < 0)
        refusal = TServiceError::temporarilyUnavailable;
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
    // Every file byte is counted, refused or not. With a 1000-byte limit, chunks of 600 and 600
    // reach 1200, which sets fileTooLarge and drops the file; later chunks are only counted.
    fileBytes += static_cast<long long>(size);
    if (refusal != TServiceError::none)
        return true; // drained
    if (fileBytes > maxFileBytes) {
        refusal = TServiceError::fileTooLarge;
        dropFile();
        return true;
    }
    if (!writeAllBytes(fileDescriptor, data, size)) {
        refusal = TServiceError::temporarilyUnavailable;
        dropFile();
    }
    return true;
}

bool TUploadIntake::partEnd() {
    inFile = false;
    currentField.clear();
    return true;
}

std::string TUploadIntake::finish(bool bodyComplete, bool tooLarge) {
    // The transport's own refusal by announced length becomes fileTooLarge, unless an earlier
    // refusal is already set.
    if (tooLarge && refusal == TServiceError::none)
        refusal = TServiceError::fileTooLarge;
    if (refusal != TServiceError::none)
        return command.refusalLine(refusal);
    // Refusals are checked first, so a refused upload whose body was cut short still gets its
    // refusal rather than malformedUpload.
    if (!bodyComplete || !parser || !parser->finished())
        return errorLine(TServiceError::malformedUpload);
    // The descriptor is closed before `submit` so the file is complete on disk; the path stays
    // set, so the destructor's `dropFile` still removes whatever remains at it.
    if (fileDescriptor >= 0)
        ::close(std::exchange(fileDescriptor, -1));
    return command.submit(fields, temporaryPath, fileBytes);
}
