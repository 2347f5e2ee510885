#include "server/files/s3Settings.h"

#include <charconv>

namespace {

bool readSeconds(const std::string& text, long& seconds) {
    const char* end = text.data() + text.size();
    const auto [stop, failure] = std::from_chars(text.data(), end, seconds);
    // from_chars refuses a leading '+' or space, and stop == end refuses trailing text, so "15s"
    // and "0" both fail.
    return failure == std::errc() && stop == end && seconds >= 1 && seconds <= 3600;
}

// One NAME=VALUE of the query; false when the name is unknown or the value out of range.
bool readParameter(const std::string& parameter, TS3Settings& settings) {
    const std::size_t equals = parameter.find('=');
    if (equals == std::string::npos)
        return false;
    const std::string name = parameter.substr(0, equals);
    const std::string value = parameter.substr(equals + 1);
    if (name == "endpoint") {
        settings.endpoint = value;
        while (!settings.endpoint.empty() && settings.endpoint.back() == '/')
            settings.endpoint.pop_back();
        return settings.endpoint.rfind("http://", 0) == 0 || settings.endpoint.rfind("https://", 0) == 0;
    }
    if (name == "stall-seconds")
        return readSeconds(value, settings.stallSeconds);
    if (name == "request-seconds")
        return readSeconds(value, settings.requestSeconds);
    return false;
}

} // namespace

bool parseS3Settings(const std::string& storage, TS3Settings& settings, std::string& error) {
    error = "--storage is folder or s3://BUCKET?endpoint=http://HOST:PORT[&stall-seconds=N]"
            "[&request-seconds=N] (N from 1 to 3600), not " +
            storage;
    const std::string scheme = "s3://";
    const std::size_t question = storage.find('?');
    if (storage.rfind(scheme, 0) != 0 || question == std::string::npos)
        return false;
    // Resetting here drops values from an earlier parse; a repeated parameter overwrites its first
    // value.
    settings = TS3Settings();
    settings.bucket = storage.substr(scheme.size(), question - scheme.size());
    if (settings.bucket.empty() || settings.bucket.find('/') != std::string::npos)
        return false;
    std::size_t start = question + 1;
    for (;;) {
        const std::size_t ampersand = storage.find('&', start);
        if (!readParameter(storage.substr(start, ampersand - start), settings))
            return false;
        if (ampersand == std::string::npos)
            break;
        start = ampersand + 1;
    }
    if (settings.endpoint.empty())
        return false;
    error.clear();
    return true;
}
