// Requests per second of "listmidi" against an in-process service over loopback HTTP, with
// 50 concurrent clients each on a kept-alive connection, for a bounded time; and, with the same
// clients, of a bare cpp-httplib server that answers a constant: the ceiling of loopback HTTP
// on this machine. Prints both and their ratio.
//
// Usage: serviceRequestsBench [SECONDS] [CLIENTS] [ROUNDS]   (SECONDS per turn; default 3 50 3)

#include "bench/benchAccount.h"
#include "server/accounts/authenticator.h"
#include "server/commands/scriptCommands.h"
#include "server/commands/uploadCommand.h"
#include "server/http/httpEndpoint.h"
#include "server/http/servicePages.h"
#include "server/node/serviceNode.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    const int clients = argc > 2 ? std::atoi(argv[2]) : 50;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    const std::string folder = std::filesystem::temp_directory_path() / "quarvel-requests-bench";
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
    TAuthenticator authenticator(config, database);
    TScriptCommands commands(config, authenticator, database, *node.files, node.diskReserve, node.outbox,
                             node.log);
    TUploadCommand uploads(config, authenticator, database, *node.files, node.diskReserve, node.folder,
                           node.log, {});
    TServicePages pages(config, authenticator, database, node.log);
    TReadinessProbe readiness(database, *node.files, std::chrono::milliseconds(2000));
    bool allGood = true;
    const std::string email = "bench@example.org";
    const std::string password = signedUpAccount(commands, node.folder, email);
    // Five waiting records make the listing non-trivial.
    TAccount account;
    database.findAccount(email, account);
    for (int i = 0; i < 5; ++i) {
        long long id = 0;
        TMidiRecord record{0,    account.id, "song" + std::to_string(i) + ".MID", "MP3,128,44100,C,2",
                           1000, "x"};
        database.submitMidi(
            record, 0, 100, [] { return true; }, id);
    }

    const std::string path =
        "/cgi-bin/wmn.pl?LNG=us&VER=1.0&UID=bench%40example%2Eorg&PWD=" + password + "&CMD=listmidi";

    // Clients on kept-alive connections until the time is up; returns answers per second.
    auto measure = [&](const char* what, int port, const std::string& expectedStart) {
        // Each client connects and makes one request first; the clock starts when all have,
        // so that connection set-up (and a short listen queue) does not count.
        std::atomic<long long> done{0}, failed{0};
        std::atomic<int> connected{0};
        std::atomic<bool> started{false};
        std::chrono::steady_clock::time_point start, deadline;
        std::vector<std::thread> threads;
        for (int c = 0; c < clients; ++c)
            threads.emplace_back([&] {
                httplib::Client client("127.0.0.1", port);
                client.set_keep_alive(true);
                client.set_tcp_nodelay(true); // as libcurl does by default
                if (!client.Get(path.c_str()))
                    ++failed;
                ++connected;
                while (!started)
                    std::this_thread::yield();
                while (std::chrono::steady_clock::now() < deadline) {
                    auto result = client.Get(path.c_str());
                    if (result && result->status == 200 && result->body.rfind(expectedStart, 0) == 0)
                        ++done;
                    else
                        ++failed;
                }
            });
        while (connected < clients)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        start = std::chrono::steady_clock::now();
        deadline = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(seconds));
        started = true;
        for (std::thread& thread : threads)
            thread.join();
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%s: %d clients, %.1f s, %lld answers, %lld failures, %.0f requests/s\n", what, clients,
                    elapsed, done.load(), failed.load(), done / elapsed);
        allGood = allGood && failed == 0;
        return done / elapsed;
    };

    // Turns of each, alternating, so that a busy machine weighs on both alike.
    double serviceRate = 0, bareRate = 0;
    for (int round = 0; round < rounds; ++round) {
        {
            THttpEndpoint endpoint(config, commands, authenticator, uploads, pages, readiness);
            const int port = endpoint.bind("127.0.0.1", 0);
            std::thread serverThread([&] { endpoint.run(); });
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            serviceRate += measure("listmidi", port, "!VAL 5\n");
            endpoint.stop();
            serverThread.join();
        }

        {
            // As bare as cpp-httplib gets, with a thread for each client so that none waits.
            httplib::Server bare;
            bare.new_task_queue = [clients] {
                return new httplib::ThreadPool(static_cast<std::size_t>(clients) + 8);
            };
            bare.set_keep_alive_max_count(1000000);
            bare.set_tcp_nodelay(true);
            const std::string constant = "!VAL 5\n1\tsong0.MID\tMP3,128,44100,C,2\t1000\n";
            bare.Get("/cgi-bin/wmn.pl", [&constant](const httplib::Request&, httplib::Response& response) {
                response.set_content(constant, "text/plain");
            });
            const int port = bare.bind_to_any_port("127.0.0.1");
            std::thread serverThread([&] { bare.listen_after_bind(); });
            while (!bare.is_running())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            bareRate += measure("bare cpp-httplib, constant answer", port, "!VAL 5\n");
            bare.stop();
            serverThread.join();
        }
    }
    std::printf("listmidi / bare server: %.2f\n", serviceRate / bareRate);
    std::filesystem::remove_all(folder);
    return allGood ? 0 : 1;
}
