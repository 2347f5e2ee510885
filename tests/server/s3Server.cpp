/*
 * Runs, for one test, an s3rver process over a temporary folder with a Python signing front in
 * front of it. Each process is started by fork and exec with its output going to its own log, and
 * each is judged ready by polling that log for a startup line. The constructor picks a free
 * loopback port for s3rver and starts it. It then passes that port and the class's credentials to
 * the front, whose first log line gives the front's own port. Tests send signed requests to
 * endpoint(), while put, keys and setWritten reach s3rver or its folder directly.
 */
#include "tests/server/s3Server.h"

#include "tests/server/serviceHarness.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <thread>

namespace {

// s3rver keeps each object as a file named after its key plus this suffix; keys() and objectFile
// both depend on it.
const std::string objectSuffix = "._S3rver_object";

// Binding to port 0 lets the kernel choose a free port, which getsockname reads back. The function
// returns 0 if either call fails.
int freeLoopbackPort() {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(probe);
    return port;
}

// Runs the program with its output to logPath; -1 when it can't be found.
pid_t startLogged(const std::vector<std::string>& command, const std::string& logPath) {
    // The check runs before fork, so a missing program gives -1 rather than a child that exits
    // with 127.
    if (::access(command[0].c_str(), X_OK) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Gone with the test program, however it ends.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The log is truncated at each start, so awaitLog only finds text from this run. stdout
        // and stderr both go to it.
        const int logFile = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(logFile, 1);
        ::dup2(logFile, 2);
        std::vector<char*> arguments;
        for (const std::string& argument : command)
            arguments.push_back(const_cast<char*>(argument.c_str()));
        // execv needs a null-terminated array. The strings live in command, and the child's copy
        // of memory still holds them.
        arguments.push_back(nullptr);
        ::execv(arguments[0], arguments.data());
        ::_exit(127);
    }
    return pid;
}

// Waits for the text in the log (bounded); stops the program and returns -1 when it does not come.
pid_t awaitLog(pid_t pid, const std::string& logPath, const std::string& text, const std::string& what) {
    // Waits twenty seconds at most, polling every 20 ms. A pid of -1 from startLogged skips the
    // loop and goes straight to the failure.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (pid > 0 && std::chrono::steady_clock::now() < deadline) {
        if (readWholeFile(logPath).find(text) != std::string::npos)
            return pid;
        // A child that has already exited ends the wait early instead of running out the deadline,
        // and the failure then shows its log.
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << what << " did not start:\n" << readWholeFile(logPath);
    // The program is killed and reaped, so no process outlives a failed start.
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    return -1;
}

// SIGTERM lets the program end itself; waitpid reaps it so it leaves no zombie.
void stop(pid_t pid) {
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
}

// The key as an address path: every byte but unreserved ones and '/' escaped.
std::string escapedKey(const std::string& key) {
    // Bytes are escaped one at a time in upper-case hex; for example, "a b+c" becomes "a%20b%2Bc".
    // '/' is kept, so the path keeps the key's folders.
    std::string path;
    // Three characters plus the terminator hold one "%XX".
    char hex[4];
    for (const unsigned char c : key) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
            path += static_cast<char>(c);
        } else {
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            path += hex;
        }
    }
    return path;
}

} // namespace

TS3Server::TS3Server(const std::string& bucket) : bucket(bucket) {
    // When s3rver is missing, both pids stay -1, so running() is false and the test's ASSERT stops
    // the test.
    if (::access(QUARVEL_S3RVER, X_OK) != 0) {
        ADD_FAILURE() << QUARVEL_S3RVER << " is missing: scripts/setup --test installs it";
        return;
    }
    folder = makeTemporaryFolder("quarvel-s3");
    serverLogPath = folder + ".log";
    frontLogPath = folder + ".front.log";
    serverPort = freeLoopbackPort();
    startServer();
    if (serverPid < 0)
        return;
    frontPid = startLogged(
        {"/usr/bin/python3", QUARVEL_S3_FRONT, std::to_string(serverPort), accessKey, secretKey, region},
        frontLogPath);
    // Once bound, the front prints "listening on PORT". The number after that prefix becomes
    // frontPort, and stoi stops at the end of the number.
    frontPid = awaitLog(frontPid, frontLogPath, "listening on ", "the signing front (python3-botocore)");
    if (frontPid > 0)
        frontPort = std::stoi(readWholeFile(frontLogPath).substr(std::string("listening on ").size()));
}

void TS3Server::startServer() {
    // Its continuation tokens need a cipher that OpenSSL 3 keeps in its legacy provider: without
    // it every listing past 1,000 keys fails.
    ::setenv("NODE_OPTIONS", "--openssl-legacy-provider", 1);
    // NODE_OPTIONS is set only around the fork. The child inherits it, and children the test
    // program starts later do not.
    serverPid = startLogged({QUARVEL_S3RVER, "-d", folder, "-a", "127.0.0.1", "-p",
                             std::to_string(serverPort), "--configure-bucket", bucket, "--silent"},
                            serverLogPath);
    ::unsetenv("NODE_OPTIONS");
    // startLogged has truncated the log, so after a restart "listening" can only come from the new
    // process.
    serverPid = awaitLog(serverPid, serverLogPath, "listening", "s3rver");
}

// SIGKILL gives s3rver no chance to finish requests in flight. serverPid is -1 while it is down,
// so a failed restart leaves running() false. The same port and folder are reused, so the stored
// objects and the front's target stay the same.
bool TS3Server::restartServer(const std::function<void()>& whileDown) {
    if (serverPid <= 0)
        return false;
    ::kill(serverPid, SIGKILL);
    ::waitpid(serverPid, nullptr, 0);
    serverPid = -1;
    whileDown();
    startServer();
    return serverPid > 0;
}

TS3Server::~TS3Server() {
    // A front stopped by SIGSTOP does not act on SIGTERM until it is continued. Without this, the
    // waitpid in stop() would wait forever.
    if (paused)
        resume();
    if (frontPid > 0) {
        // Refusals beyond the count given to expectRefusals fail the test, and the front's log
        // lists them.
        EXPECT_EQ(refusals(), expectedRefusals) << "requests the front refused:\n" << frontLog();
    }
    if (::testing::Test::HasFailure()) {
        // What the bucket's side saw, for a failure that happened there.
        int status = 0;
        // WNOHANG reaps s3rver only if it has already ended. In that case it is reported and is
        // not signalled again.
        if (serverPid > 0 && ::waitpid(serverPid, &status, WNOHANG) == serverPid) {
            std::fprintf(stderr, "s3rver had ended (%s %d)\n", WIFSIGNALED(status) ? "signal" : "exit status",
                         WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
            serverPid = -1;
        }
        std::fprintf(stderr, "s3rver's log:\n%s\nthe front's log:\n%s\n", readWholeFile(serverLogPath).c_str(),
                     frontLog().c_str());
    }
    stop(frontPid);
    stop(serverPid);
    // Only the two logs are removed here.
    std::remove(serverLogPath.c_str());
    std::remove(frontLogPath.c_str());
}

void TS3Server::useCredentials() {
    ::setenv("AWS_ACCESS_KEY_ID", accessKey, 1);
    ::setenv("AWS_SECRET_ACCESS_KEY", secretKey, 1);
    ::setenv("AWS_REGION", region, 1);
}

std::string TS3Server::endpoint() const {
    return "http://127.0.0.1:" + std::to_string(frontPort);
}

std::string TS3Server::storage(const std::string& options) const {
    return "s3://" + bucket + "?endpoint=" + endpoint() + options;
}

// The key is joined unescaped, because s3rver's path on disk mirrors the key's slashes.
std::string TS3Server::objectFile(const std::string& key) const {
    return folder + "/" + bucket + "/" + key + objectSuffix;
}

std::vector<std::string> TS3Server::keys(const std::string& prefix) const {
    std::vector<std::string> found;
    const std::string root = folder + "/" + bucket + "/";
    std::error_code error;
    // A missing root sets error and gives no keys. Files without the suffix are skipped. The key
    // is the text between root and suffix; for example, root + "midi/a.mid._S3rver_object" gives
    // "midi/a.mid".
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root, error)) {
        const std::string path = entry.path().string();
        if (!entry.is_regular_file() || path.size() < root.size() + objectSuffix.size() ||
            path.compare(path.size() - objectSuffix.size(), objectSuffix.size(), objectSuffix) != 0)
            continue;
        const std::string key = path.substr(root.size(), path.size() - root.size() - objectSuffix.size());
        // rfind at position 0 tests for a prefix, and an empty prefix matches every key.
        if (key.rfind(prefix, 0) == 0)
            found.push_back(key);
    }
    std::sort(found.begin(), found.end());
    return found;
}

bool TS3Server::put(const std::string& key, const std::string& bytes) const {
    // Requests go to s3rver's own port and bypass the front, so these unsigned requests are never
    // counted as refusals. URL encoding is off because escapedKey has already escaped the path.
    httplib::Client client("127.0.0.1", serverPort);
    client.set_url_encode(false);
    const auto result =
        client.Put(("/" + bucket + "/" + escapedKey(key)).c_str(), bytes, "application/octet-stream");
    // A null result means there was no connection or no answer; only status 200 counts as success.
    return result && result->status == 200;
}

bool TS3Server::setWritten(const std::string& key, long long secondsSince1970) const {
    // Both the access time and the modification time are set, in whole seconds.
    const timeval times[2] = {{static_cast<time_t>(secondsSince1970), 0},
                              {static_cast<time_t>(secondsSince1970), 0}};
    return ::utimes(objectFile(key).c_str(), times) == 0;
}

int TS3Server::refusals() const {
    // Its first line is always "listening on PORT".
    const std::string log = frontLog();
    int count = 0;
    // Counts only lines that begin with "refused ". Requiring the newline before it keeps the
    // first line, and text in the middle of a line, from matching.
    for (std::size_t at = log.find("\nrefused "); at != std::string::npos;
         at = log.find("\nrefused ", at + 1))
        ++count;
    return count;
}

std::string TS3Server::frontLog() const {
    return readWholeFile(frontLogPath);
}

void TS3Server::pause() {
    ::kill(frontPid, SIGSTOP);
    // paused tells the destructor to continue the front before stopping it.
    paused = true;
}

void TS3Server::resume() {
    ::kill(frontPid, SIGCONT);
    paused = false;
}
