#pragma once
// Test support: an S3-compatible server (s3rver, installed by scripts/setup --test into
// .cache/s3rver) on a free loopback port, with one bucket, over a temporary folder. It does not
// check signatures. Fails the test loudly when s3rver is missing.

#include <sys/types.h>

#include <string>
#include <vector>

class TS3Server {
public:
    explicit TS3Server(const std::string& bucket = "quarvel");
    ~TS3Server();
    TS3Server(const TS3Server&) = delete;
    TS3Server& operator=(const TS3Server&) = delete;

    bool running() const { return pid > 0; }
    // The --storage setting of the bucket.
    std::string storage() const;
    // Keys of the bucket under the prefix.
    std::vector<std::string> keys(const std::string& prefix) const;
    bool put(const std::string& key, const std::string& bytes) const;

    const std::string bucket;

private:
    pid_t pid = -1;
    int port = 0;
    std::string logPath;
};
