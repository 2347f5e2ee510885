#pragma once
// Test support: an S3-compatible server (s3rver, installed by scripts/setup --test into
// .cache/s3rver) on a free loopback port, with one bucket, over a temporary folder, behind a
// front (s3SigningFront.py) that checks every request's signature with botocore as S3 does and
// refuses those that S3 would refuse. Test code that arranges or inspects the bucket goes to
// s3rver itself, unsigned. Fails the test loudly when s3rver or botocore is missing, and when the
// front refused more requests than the test expected.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

class TS3Server {
public:
    explicit TS3Server(const std::string& bucket = "quarvel");
    ~TS3Server();
    TS3Server(const TS3Server&) = delete;
    TS3Server& operator=(const TS3Server&) = delete;

    // The credentials and region that the front checks signatures with.
    static constexpr const char* accessKey = "S3RVER";
    static constexpr const char* secretKey = "S3RVER";
    static constexpr const char* region = "us-east-1";
    // Sets AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY and AWS_REGION to them.
    static void useCredentials();

    bool running() const { return serverPid > 0 && frontPid > 0; }
    // The --storage setting of the bucket through the front; options are appended ("&NAME=VALUE").
    std::string storage(const std::string& options = "") const;
    // The front's address, "http://127.0.0.1:PORT".
    std::string endpoint() const;
    // Keys of the bucket under the prefix, sorted, as s3rver keeps them on disk.
    std::vector<std::string> keys(const std::string& prefix) const;
    bool put(const std::string& key, const std::string& bytes) const;
    // Sets the time an object was last written, as listings give it.
    bool setWritten(const std::string& key, long long secondsSince1970) const;

    // Requests the front refused, and its log of them.
    int refusals() const;
    std::string frontLog() const;
    // Refusals the test provoked itself; any other fails the test at the end.
    void expectRefusals(int count) { expectedRefusals = count; }
    // The front stops (SIGSTOP): connections are accepted by the system and never answered.
    void pause();
    void resume();
    // s3rver dies (SIGKILL) and, after whileDown ran, starts again over the same objects on the
    // same port; meanwhile the front closes each connection unanswered. False when it did not
    // come back.
    bool restartServer(const std::function<void()>& whileDown);

    const std::string bucket;

private:
    std::string objectFile(const std::string& key) const;
    void startServer();

    std::string folder;
    pid_t serverPid = -1, frontPid = -1;
    int serverPort = 0, frontPort = 0;
    std::string serverLogPath, frontLogPath;
    int expectedRefusals = 0;
    bool paused = false;
};
