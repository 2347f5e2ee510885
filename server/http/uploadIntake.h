#pragma once
// One "submitmidi" upload: the multipart body streams through the parser; form fields are kept
// (each bounded), the MIDI file goes to a temporary file and is refused once it passes the size
// limit, while the rest of the body is read and dropped so the client gets its answer.

#include "server/commands/uploadCommand.h"
#include "server/http/multipartParser.h"

#include <memory>
#include <string>

class TUploadIntake {
public:
    TUploadIntake(TUploadCommand& command, long long maxFileBytes, const std::string& contentType);
    ~TUploadIntake();
    TUploadIntake(const TUploadIntake&) = delete;
    TUploadIntake& operator=(const TUploadIntake&) = delete;

    // False stops reading the body (malformed beyond repair).
    bool feed(const char* data, std::size_t size);
    // The answer; bodyComplete is false when the transport stopped early, tooLarge when the
    // transport refused the body for its announced length.
    std::string finish(bool bodyComplete, bool tooLarge);
    // A field of the upload as far as it came.
    std::string field(const std::string& name) const { return keyValue(fields, name); }

private:
    bool partBegin(const TMultipartPartHeader& header);
    bool partData(const char* data, std::size_t size);
    bool partEnd();
    void dropFile();

    TUploadCommand& command;
    const long long maxFileBytes;
    std::unique_ptr<TMultipartParser> parser;
    TRequestKeys fields;
    std::string currentField;
    bool inFile = false;
    bool sawFile = false;
    TServiceError refusal = TServiceError::none;
    int fileDescriptor = -1;
    std::string temporaryPath;
    long long fileBytes = 0;
};
