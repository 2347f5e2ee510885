#pragma once
// Stored files as objects of an S3 bucket ("midi/NAME", "audio/NAME"), through libcurl, which
// signs each request (AWS signature version 4). Credentials and region come from
// AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY and AWS_REGION.

#include "server/files/fileStore.h"

class TS3FileStore : public TFileStore {
public:
    // endpoint: "http://HOST:PORT" (path-style addresses: endpoint/bucket/key).
    TS3FileStore(std::string bucket, std::string endpoint);

    bool open(std::string& error) override;
    bool remote() const override { return true; }
    bool store(TFileKind kind, const std::string& name, const std::string& localPath) override;
    std::string localPath(TFileKind kind, const std::string& name, const std::string& copyPath) override;
    int openForReading(TFileKind kind, const std::string& name, long long& size) override;
    void remove(TFileKind kind, const std::string& name) override;
    void sweep(TFileKind kind, const std::vector<std::string>& listed,
               std::chrono::seconds minimumAge) override;

private:
    std::string urlOf(const std::string& key) const;
    static std::string keyOf(TFileKind kind, const std::string& name);

    std::string bucket, endpoint, credentials, signing;
};
