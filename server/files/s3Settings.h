#pragma once
// The S3 store's part of --storage: s3://BUCKET?endpoint=URL, then &NAME=VALUE bounds.

#include <string>

struct TS3Settings {
    std::string bucket;
    std::string endpoint; // "http://HOST:PORT" or "https://...", no '/' at the end
    // A transfer (an upload or download of a file) that moves less than a byte a second for this
    // long ends: a hung store must not hold an upload or a render for ever.
    long stallSeconds = 15;
    // Longest time of a small request (a listing page, the size of a file, a delete), its
    // connection included.
    long requestSeconds = 10;
};

// False, with error, when storage is not a well-formed S3 setting.
bool parseS3Settings(const std::string& storage, TS3Settings& settings, std::string& error);
