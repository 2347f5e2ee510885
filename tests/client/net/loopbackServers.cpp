/*
 * Starts real network peers on loopback for tests and tears each one down in its destructor. They
 * are an in-process HTTP server listening on its own thread, a raw TCP acceptor that passes
 * connections one at a time to a callback, child programs looked up on the search path with their
 * output discarded, and a temporary folder. freeLoopbackPort and waitForListener let a test give
 * an outside server a port and then wait until it accepts.
 */
#include "tests/client/net/loopbackServers.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

sockaddr_in loopbackAddress(const std::string& address, int port) {
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &socketAddress.sin_addr);
    return socketAddress;
}

} // namespace

// Binding to port 0 makes the kernel pick a free port, which getsockname reads back. The probe is
// closed before returning, so the caller gets a number, not a reserved socket.
int freeLoopbackPort(const std::string& address) {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in socketAddress = loopbackAddress(address, 0);
    ::bind(probe, reinterpret_cast<sockaddr*>(&socketAddress), sizeof socketAddress);
    socklen_t length = sizeof socketAddress;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&socketAddress), &length);
    ::close(probe);
    return ntohs(socketAddress.sin_port);
}

bool waitForListener(const std::string& address, int port) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Each attempt opens, connects and closes its own socket, every 20 ms for up to 10 seconds.
    while (std::chrono::steady_clock::now() < deadline) {
        const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in socketAddress = loopbackAddress(address, port);
        const bool accepted =
            ::connect(probe, reinterpret_cast<sockaddr*>(&socketAddress), sizeof socketAddress) == 0;
        ::close(probe);
        if (accepted)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

THttpServer::THttpServer(const std::string& address) : address(address) {}

// The port is bound first so url works as soon as start returns. The loop waits at most about 1000
// × 1 ms for is_running and returns either way.
void THttpServer::start() {
    port = server.bind_to_any_port(address);
    listener = std::thread([this] { server.listen_after_bind(); });
    for (int i = 0; i < 1000 && !server.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

THttpServer::~THttpServer() {
    server.stop();
    if (listener.joinable())
        listener.join();
}

std::string THttpServer::url(const std::string& path) const {
    return "http://" + address + ":" + std::to_string(port) + path;
}

TRawServer::TRawServer(std::function<void(int)> session, const std::string& address)
    : address(address), session(std::move(session)) {
    // Binds to port 0 and reads the chosen port back, but keeps this socket open and listening
    // with a backlog of 8, so the port stays taken for the server's lifetime.
    listening = ::socket(AF_INET, SOCK_STREAM, 0);
    int reuse = 1;
    ::setsockopt(listening, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in socketAddress = loopbackAddress(address, 0);
    ::bind(listening, reinterpret_cast<sockaddr*>(&socketAddress), sizeof socketAddress);
    socklen_t length = sizeof socketAddress;
    ::getsockname(listening, reinterpret_cast<sockaddr*>(&socketAddress), &length);
    port = ntohs(socketAddress.sin_port);
    ::listen(listening, 8);
    acceptor = std::thread([this] {
        while (!stopping.load()) {
            pollfd waiting{listening, POLLIN, 0};
            // The 20 ms poll timeout makes the loop recheck stopping at least that often, which
            // the destructor's join relies on when no client comes.
            if (::poll(&waiting, 1, 20) <= 0)
                continue;
            const int connection = ::accept(listening, nullptr, nullptr);
            if (connection < 0)
                continue;
            // Sessions run on the acceptor thread one after another, so a second client waits in
            // the backlog until the current session returns.
            this->session(connection);
            ::close(connection);
        }
    });
}

TRawServer::~TRawServer() {
    // A session still running must return on its own before the join ends, and the listening
    // socket is closed only after the thread has left its loop.
    stopping.store(true);
    acceptor.join();
    ::close(listening);
}

std::string TRawServer::url(const std::string& path) const {
    return "http://" + address + ":" + std::to_string(port) + path;
}

TChildProcess::TChildProcess(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // The servers' own logging would only bury the test output.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    // pid stays -1 when spawning fails, so running is false and the destructor does nothing.
    if (::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0)
        pid = child;
    posix_spawn_file_actions_destroy(&actions);
}

// SIGTERM first, then up to 100 checks 20 ms apart (about 2 s) for the child to exit. After that,
// SIGKILL and a blocking waitpid reap it.
TChildProcess::~TChildProcess() {
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

TTemporaryFolder::TTemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quarvel-net-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
}

TTemporaryFolder::~TTemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::string headerValue(const std::string& head, const std::string& name) {
    const auto start = head.find("\r\n" + name + ": ");
    if (start == std::string::npos)
        return {};
    // The 4 skips the CR LF before the name and the colon and space after it. For a head with CR
    // LF at 0 followed by "Host: a" and name Host, valueStart is 0 + 4 + 4 = 8, the 'a'. A last
    // line without CR LF runs to the end of head.
    const auto valueStart = start + name.size() + 4;
    return head.substr(valueStart, head.find("\r\n", valueStart) - valueStart);
}

std::string readWholeFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

void writeWholeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
