// Pickup time on an idle cluster: one http node and two render nodes on a throwaway PostgreSQL
// cluster, files in a shared folder. Twenty uploads, one at a time once the last is rendered;
// for each, the time from the upload's answer to the first render node's "rendering" line.
// Prints the median and the worst.
//
// Usage: nodePickupBench [POLL_MS]   (the render nodes' --poll-ms; default theirs, 2000)

#include "tests/server/postgresCluster.h"
#include "tests/server/serviceHarness.h"
#include "tests/server/serviceTestSongs.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int uploads = 20;

using TClock = std::chrono::steady_clock;

std::unique_ptr<TServiceProcess> startNode(const std::string& shared, int number, const std::string& role,
                                           const std::vector<std::string>& extra) {
    const std::string folder = shared + "/node" + std::to_string(number);
    std::filesystem::create_directories(folder);
    for (const char* kind : {"midi", "audio"})
        std::filesystem::create_directory_symlink(shared + "/files/" + kind, folder + "/" + kind);
    std::vector<std::string> arguments = {"--database", postgresDatabaseFor(shared), "--role", role};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return std::make_unique<TServiceProcess>(folder, arguments);
}

bool logged(const std::vector<std::unique_ptr<TServiceProcess>>& nodes, const std::string& line) {
    return std::any_of(nodes.begin(), nodes.end(),
                       [&](const auto& node) { return node->log().find(line) != std::string::npos; });
}

// Milliseconds until a node logs the line; negative after 30 s.
double millisecondsUntil(const std::vector<std::unique_ptr<TServiceProcess>>& nodes, const std::string& line,
                         TClock::time_point since) {
    while (TClock::now() - since < std::chrono::seconds(30)) {
        if (logged(nodes, line))
            return std::chrono::duration<double, std::milli>(TClock::now() - since).count();
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> renderOptions;
    if (argc > 1)
        renderOptions = {"--poll-ms", argv[1]};
    const std::string shared = makeTemporaryFolder("quarvel-pickup");
    for (const char* kind : {"midi", "audio"})
        std::filesystem::create_directories(shared + "/files/" + kind);
    auto http = startNode(shared, 1, "http", {});
    std::vector<std::unique_ptr<TServiceProcess>> renderers;
    renderers.push_back(startNode(shared, 2, "render", renderOptions));
    renderers.push_back(startNode(shared, 3, "render", renderOptions));
    if (!http->running() || !renderers[0]->running() || !renderers[1]->running()) {
        std::fprintf(stderr, "the nodes did not start\n");
        return 1;
    }
    const std::string password = http->newAccount("bench@example.org");
    const std::string song = shortSong();
    std::vector<double> pickups;
    for (int record = 1; record <= uploads; ++record) {
        // The cluster is idle again: every worker waits between its looks.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::string answer = http->upload("bench@example.org", password, "MP3,128,44100,C,2",
                                                "song" + std::to_string(record) + ".MID", song);
        const auto answered = TClock::now();
        if (answer != "!VAL OK\n") {
            std::fprintf(stderr, "upload %d: %s\n", record, answer.c_str());
            return 1;
        }
        const std::string id = std::to_string(record);
        const double pickup = millisecondsUntil(renderers, "rendering MIDI record " + id + " ", answered);
        if (pickup < 0 || millisecondsUntil(renderers, "rendered MIDI record " + id + " ", answered) < 0) {
            std::fprintf(stderr, "record %d was not rendered within 30 s\n", record);
            return 1;
        }
        pickups.push_back(pickup);
    }
    std::sort(pickups.begin(), pickups.end());
    std::printf(
        "pickup of %d jobs on an idle cluster of two render nodes (%s): median %.1f ms, worst %.1f ms\n",
        uploads, argc > 1 ? ("--poll-ms " + std::string(argv[1])).c_str() : "--poll-ms 2000",
        (pickups[uploads / 2 - 1] + pickups[uploads / 2]) / 2, pickups.back());
    return 0;
}
