#include "tests/server/s3Server.h"

#include "tests/server/serviceHarness.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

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

} // namespace

TS3Server::TS3Server(const std::string& bucket) : bucket(bucket) {
    const std::string program = QUARVEL_S3RVER;
    if (::access(program.c_str(), X_OK) != 0) {
        ADD_FAILURE() << program << " is missing: scripts/setup --test installs it";
        return;
    }
    const std::string folder = makeTemporaryFolder("quarvel-s3");
    logPath = folder + ".log";
    port = freeLoopbackPort();
    pid = ::fork();
    if (pid == 0) {
        const int logFile = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(logFile, 1);
        ::dup2(logFile, 2);
        const std::string portText = std::to_string(port);
        ::execl(program.c_str(), program.c_str(), "-d", folder.c_str(), "-a", "127.0.0.1", "-p",
                portText.c_str(), "--configure-bucket", bucket.c_str(), "--silent",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (readWholeFile(logPath).find("listening") != std::string::npos)
            return;
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "s3rver did not start:\n" << readWholeFile(logPath);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
}

TS3Server::~TS3Server() {
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
    std::remove(logPath.c_str());
}

std::string TS3Server::storage() const {
    return "s3://" + bucket + "?endpoint=http://127.0.0.1:" + std::to_string(port);
}

std::vector<std::string> TS3Server::keys(const std::string& prefix) const {
    httplib::Client client("127.0.0.1", port);
    const auto result = client.Get(("/" + bucket + "?list-type=2&prefix=" + prefix).c_str());
    std::vector<std::string> found;
    if (!result)
        return found;
    const std::string& xml = result->body;
    for (std::size_t at = xml.find("<Key>"); at != std::string::npos; at = xml.find("<Key>", at + 1)) {
        const std::size_t end = xml.find("</Key>", at);
        found.push_back(xml.substr(at + 5, end - at - 5));
    }
    return found;
}

bool TS3Server::put(const std::string& key, const std::string& bytes) const {
    httplib::Client client("127.0.0.1", port);
    const auto result = client.Put(("/" + bucket + "/" + key).c_str(), bytes, "application/octet-stream");
    return result && result->status == 200;
}
