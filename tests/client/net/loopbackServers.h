#pragma once
// Real servers on loopback for the transfer tests: cpp-httplib in-process, a raw socket
// server for replies no HTTP library sends, and outside programs started as children.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

// A loopback port that nothing listens on at the moment of the call.
int freeLoopbackPort(const std::string& address = "127.0.0.1");
// Waits (bounded) until something accepts connections on address:port.
bool waitForListener(const std::string& address, int port);

class THttpServer {
public:
    explicit THttpServer(const std::string& address = "127.0.0.10");
    ~THttpServer();
    // Call `start` after the handlers are set.
    void start();
    std::string url(const std::string& path) const;

    httplib::Server server;
    std::string address;
    int port = 0;

private:
    std::thread listener;
};

// Accepts connections one after the other and hands each socket to `session`, which owns
// it until it returns (the socket is closed afterwards).
class TRawServer {
public:
    explicit TRawServer(std::function<void(int socket)> session, const std::string& address = "127.0.0.10");
    ~TRawServer();
    std::string url(const std::string& path) const;

    std::string address;
    int port = 0;

private:
    int listening = -1;
    std::atomic<bool> stopping{false};
    std::function<void(int)> session;
    std::thread acceptor;
};

// A program started with arguments; stopped (SIGTERM, then SIGKILL) and reaped on destruction.
class TChildProcess {
public:
    explicit TChildProcess(const std::vector<std::string>& arguments);
    ~TChildProcess();
    bool running() const { return pid > 0; }

private:
    int pid = -1;
};

// A temporary folder removed with its contents on destruction.
class TTemporaryFolder {
public:
    TTemporaryFolder();
    ~TTemporaryFolder();
    std::filesystem::path path;
};

// The value of header `name` in a raw request or reply head (lines ended by CR LF); empty
// when it is not there.
std::string headerValue(const std::string& head, const std::string& name);

std::string readWholeFile(const std::filesystem::path& path);
void writeWholeFile(const std::filesystem::path& path, const std::string& bytes);
