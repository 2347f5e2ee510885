// Stop time of a rendering service: one dense song (sixteen busy tracks, the "orchestra" of
// the render benchmarks) in a lossy preset, rendered again and again; each round starts the
// service, waits a growing time into the render (synthesis, then limiting and encoding), sends
// SIGTERM and reads from the service's log how long the render took to stop ("stopping" to
// "stopped by shutdown"), and how long the process took to end. Prints the median and the worst.
//
// Usage: serviceStopBench [ROUNDS]   (default 12; round n stops n * 250 ms into the render)

#include "bench/benchSongs.h"
#include "tests/server/serviceHarness.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

bool waitForLog(const TServiceProcess& service, const std::string& text) {
    for (int i = 0; i < 6000; ++i) {
        if (service.log().find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Milliseconds of the day of the log line that holds text; -1 when none.
double loggedAt(const std::string& log, const std::string& text) {
    const std::size_t at = log.find(text);
    if (at == std::string::npos)
        return -1;
    const std::size_t lineStart = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
    std::smatch time;
    const std::string line = log.substr(lineStart, at - lineStart);
    if (!std::regex_search(line, time, std::regex("T([0-9]+):([0-9]+):([0-9]+)\\.([0-9]+)Z")))
        return -1;
    return ((std::stod(time[1]) * 60 + std::stod(time[2])) * 60 + std::stod(time[3])) * 1000 +
           std::stod(time[4]);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 12;
    const std::string folder = makeTemporaryFolder("quarvel-stop-bench");
    std::string password;
    const std::vector<TBenchSong> songs = benchSongs();
    const std::vector<uint8_t>& bytes = songs.back().bytes;
    {
        TServiceProcess service(folder, {"--workers", "0"});
        if (!service.running())
            return 1;
        password = service.newAccount("bench@example.org");
        if (service.upload("bench@example.org", password, "MP3,128,44100,C,2", "orchestra.MID",
                           std::string(bytes.begin(), bytes.end())) != "!VAL OK\n") {
            std::fprintf(stderr, "the upload failed\n");
            return 1;
        }
    }
    std::vector<double> cancels, exits;
    for (int round = 1; round <= rounds; ++round) {
        TServiceProcess service(folder, {"--retry-delay-ms", "0"});
        if (!service.running() || !waitForLog(service, "rendering MIDI record 1")) {
            std::fprintf(stderr, "round %d: the render did not start\n", round);
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250 * round));
        if (service.log().find("rendered MIDI record 1") != std::string::npos) {
            std::fprintf(stderr, "round %d: the render ended before the stop; fewer rounds\n", round);
            break;
        }
        const auto before = TClock::now();
        service.stop();
        exits.push_back(std::chrono::duration<double, std::milli>(TClock::now() - before).count());
        const std::string log = service.log();
        const double stopping = loggedAt(log, "quarvel-service: stopping");
        const double stopped = loggedAt(log, "render of MIDI record 1 stopped by shutdown");
        if (stopping < 0 || stopped < 0) {
            std::fprintf(stderr, "round %d: no stop logged:\n%s", round, log.c_str());
            return 1;
        }
        cancels.push_back(stopped - stopping);
        std::printf(
            "round %2d, %5d ms into the render: render stopped in %4.0f ms, process ended in %5.0f ms\n",
            round, 250 * round, cancels.back(), exits.back());
    }
    if (cancels.empty())
        return 1;
    std::printf(
        "%zu stops: render stopped in median %.0f ms, worst %.0f ms; process ended in median %.0f ms, "
        "worst %.0f ms\n",
        cancels.size(), median(cancels), *std::max_element(cancels.begin(), cancels.end()), median(exits),
        *std::max_element(exits.begin(), exits.end()));
    return 0;
}
