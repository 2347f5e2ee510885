// The owner's answer time while guessers hammer the owner's account: an in-process service with
// the default guessing delays, GUESSERS connections from 127.0.0.1 sending wrong passwords (each
// gives up after a second and sends the next, as an impatient script does), and the owner asking
// for its funds with the right password, first from 127.0.0.2 before the password passed since
// the start, then from the guessers' own address. Prints each answer time in milliseconds.
//
// Usage: serviceGuessingBench [SECONDS] [GUESSERS] [ROUNDS]   (default 10 100 3)

#include "bench/benchAccount.h"
#include "server/accounts/authenticator.h"
#include "server/commands/scriptCommands.h"
#include "server/commands/uploadCommand.h"
#include "server/http/httpEndpoint.h"
#include "server/http/servicePages.h"
#include "server/node/readinessProbe.h"
#include "server/node/serviceNode.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

// One request from a chosen source address; the reply, or "" when none came within the wait.
std::string ask(int port, const char* source, const std::string& request, int waitMs) {
    const int handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    ::bind(handle, reinterpret_cast<sockaddr*>(&from), sizeof from);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    std::string reply;
    if (::connect(handle, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
        ::send(handle, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
        const auto deadline = TClock::now() + std::chrono::milliseconds(waitMs);
        pollfd entry{handle, POLLIN, 0};
        // Connection: close: the reply ends with the connection.
        while (TClock::now() < deadline) {
            if (::poll(&entry, 1, 50) <= 0)
                continue;
            char buffer[4096];
            const ssize_t count = ::recv(handle, buffer, sizeof buffer, 0);
            if (count <= 0)
                break;
            reply.append(buffer, static_cast<std::size_t>(count));
        }
    }
    ::close(handle);
    return reply;
}

std::string funds(const std::string& password) {
    return "GET /cgi-bin/wmn.pl?LNG=us&VER=1.0&UID=owner%40example.org&PWD=" + password +
           "&CMD=viewfunds HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
}

double millisecondsSince(TClock::time_point start) {
    return std::chrono::duration<double, std::milli>(TClock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const int guessers = argc > 2 ? std::atoi(argv[2]) : 100;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    const std::string folder = std::filesystem::temp_directory_path() / "quarvel-guessing-bench";
    std::filesystem::remove_all(folder);

    TServiceConfig config;
    config.dataFolder = folder;
    TServiceNode node(config);
    std::string error;
    if (!node.open(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    TDatabase& database = *node.database;
    std::string password;
    {
        TAuthenticator authenticator(config, database);
        TScriptCommands commands(config, authenticator, database, *node.files, node.diskReserve, node.outbox,
                                 node.log);
        password = signedUpAccount(commands, node.folder, "owner@example.org");
    }

    bool allGood = true;
    for (int round = 0; round < rounds; ++round) {
        // A new authenticator each round: no password has passed yet.
        TAuthenticator authenticator(config, database);
        TScriptCommands commands(config, authenticator, database, *node.files, node.diskReserve, node.outbox,
                                 node.log);
        TUploadCommand uploads(config, authenticator, database, *node.files, node.diskReserve, node.folder,
                               node.log, {});
        TServicePages pages(config, authenticator, database, node.log);
        TReadinessProbe readiness(database, *node.files, std::chrono::milliseconds(2000));
        THttpEndpoint endpoint(config, commands, authenticator, uploads, pages, readiness);
        const int port = endpoint.bind("127.0.0.1", 0);
        std::thread serverThread([&] { endpoint.run(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));

        std::atomic<bool> stop{false};
        std::atomic<long long> guesses{0};
        std::vector<std::thread> threads;
        for (int g = 0; g < guessers; ++g)
            threads.emplace_back([&, g] {
                for (long long i = 0; !stop; ++i, ++guesses)
                    ask(port, "127.0.0.1", funds("guess" + std::to_string(g) + "x" + std::to_string(i)),
                        1000);
            });
        std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long long>(seconds * 500)));
        std::printf("round %d: %d guessers, %lld guesses sent so far\n", round + 1, guessers, guesses.load());
        for (const char* source : {"127.0.0.2", "127.0.0.1", "127.0.0.1", "127.0.0.1"}) {
            const auto start = TClock::now();
            const std::string reply = ask(port, source, funds(password), 300000);
            const bool right = reply.find("!VAL ") != std::string::npos;
            std::printf("  owner from %s: %.1f ms%s\n", source, millisecondsSince(start),
                        right ? "" : " (no answer)");
            allGood = allGood && right;
            std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long long>(seconds * 100)));
        }
        stop = true;
        for (std::thread& thread : threads)
            thread.join();
        endpoint.stop();
        serverThread.join();
    }
    std::filesystem::remove_all(folder);
    return allGood ? 0 : 1;
}
