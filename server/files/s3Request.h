#pragma once
// One request to an S3 store through libcurl: signed by libcurl (AWS signature version 4, the
// body not hashed) and bounded in time, so that a hung store ends it rather than the caller
// waiting for ever.

#include "server/files/s3Settings.h"

#include <curl/curl.h>

#include <string>

struct TS3Access {
    std::string credentials; // "KEY:SECRET"
    std::string signing;     // "aws:amz:REGION:s3"
};

enum class TS3RequestKind {
    Small,   // a listing page, a HEAD, a DELETE: bounded as a whole
    Transfer // a file's body: bounded by its speed, however long the file
};

class TS3Request {
public:
    // path: the request's path and query in canonical form (s3Addresses.h).
    TS3Request(const TS3Settings& settings, const TS3Access& access, const std::string& path,
               TS3RequestKind kind);
    ~TS3Request();
    TS3Request(const TS3Request&) = delete;
    TS3Request& operator=(const TS3Request&) = delete;

    // Null when libcurl could not make a handle.
    CURL* handle() const { return curl; }
    // Runs the request; true when it ran to an answer whose HTTP status is one of the expected.
    bool perform(std::initializer_list<long> expected);
    // Why the last perform failed, for a log line.
    const std::string& problem() const { return failure; }
    // Whether the last perform ended because the store took too long (a hung store).
    bool timedOut() const { return outOfTime; }

private:
    CURL* curl = nullptr;
    curl_slist* headers = nullptr;
    std::string failure;
    bool outOfTime = false;
};
