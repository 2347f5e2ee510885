// Measures the transfers against a local server, beside the curl command line in the same run.
//
//   transferBench [megabytes]      (default 256)
//
// Starts the server as a child process on a free loopback port, then runs every case as a
// child of its own so that each peak memory figure belongs to that case alone:
//   download into memory, download into a file, upload (ours and curl's);
//   then a 10-second slow download, reporting the CPU time of the waiting thread.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include "net/netUnit.h"

namespace {

// The server binds this loopback address and freePort probes it, and every client URL is built
// from it.
const char* const host = "127.0.0.10";

// Asks the kernel for a port that is free at this moment and returns it, so the server child can
// listen there.
int freePort() {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, host, &address.sin_addr);
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    return ntohs(address.sin_port);
}

// Runs in a child process of its own and blocks in listen until the driver's SIGTERM ends it.
int serve(int port, std::size_t bytes) {
    // Static, so the lambdas without captures can reach it; it holds the full payload in memory.
    static std::string data(bytes, 'q');
    httplib::Server server;
    server.Get("/big", [](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(data.size(), "application/octet-stream",
                                      [](size_t offset, size_t length, httplib::DataSink& sink) {
                                          // httplib calls this with increasing offsets until
                                          // data.size() bytes are sent; capping each write at 1
                                          // MiB keeps every chunk of the payload bounded.
                                          sink.write(data.data() + offset, std::min<size_t>(length, 1 << 20));
                                          return true;
                                      });
    });
    server.Get("/drip", [](const httplib::Request&, httplib::Response& response) {
        // One byte every 10 ms for 10 seconds.
        response.set_content_provider(1000, "text/plain", [](size_t, size_t, httplib::DataSink& sink) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            sink.write("x", 1);
            return true;
        });
    });
    server.Post("/upload", [](const httplib::Request& request, httplib::Response& response,
                              const httplib::ContentReader& reader) {
        std::size_t received = 0;
        // A multipart body counts only the bytes of its parts' contents; any other body counts raw
        // bytes. The reply is the count, so an upload can be checked against the file's size.
        if (request.is_multipart_form_data())
            reader([](const httplib::MultipartFormData&) { return true; },
                   [&](const char*, size_t count) {
                       received += count;
                       return true;
                   });
        else
            reader([&](const char*, size_t count) {
                received += count;
                return true;
            });
        response.set_content(std::to_string(received), "text/plain");
    });
    server.listen(host, port);
    return 0;
}

// Runs one of our transfers; the exit status tells success.
int client(const std::string& mode, const std::string& url, const std::string& path) {
    TNet net;
    net.processMessages = [] {};
    std::string response;
    bool done = false;
    // get-memory passes an empty path, so the body stays in response; get-file passes the target
    // file path. Any other mode leaves done false.
    if (mode == "get-memory")
        done = net.get(url, "", "", "Quarvel", 2048, false, false, response, "");
    else if (mode == "get-file")
        done = net.get(url, "", "", "Quarvel", 2048, false, false, response, path);
    else if (mode == "post")
        done = net.post(url, "", "", "Quarvel", path, "BIN", "song.mid", {"CMD=submitmidi", "FNM=song.mid"},
                        2048, false, false, response);
    if (!done)
        std::fprintf(stderr, "%s failed: %s\n", mode.c_str(), response.c_str());
    return done ? 0 : 1;
}

int slowClient(const std::string& url) {
    TNet net;
    net.processMessages = [] {};
    std::string response;
    timespec cpuStart{}, cpuEnd{};
    // Thread CPU time around a blocking get shows how much the waiting thread works while the
    // server drips; 0.05 s of CPU over 10 s elapsed prints 0.50%.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuStart);
    const auto started = std::chrono::steady_clock::now();
    const bool done = net.get(url, "", "", "Quarvel", 2048, false, false, response, "");
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuEnd);
    const double cpu = (cpuEnd.tv_sec - cpuStart.tv_sec) + (cpuEnd.tv_nsec - cpuStart.tv_nsec) / 1e9;
    std::printf(
        "slow download (%zu bytes, %s): elapsed %.2f s, waiting thread CPU %.3f s = %.2f%% of elapsed\n",
        response.size(), done ? "ok" : "FAILED", elapsed, cpu, 100.0 * cpu / elapsed);
    return done ? 0 : 1;
}

// One child's result; status stays -1 when the child did not exit normally.
struct TRun {
    double seconds = 0;
    long peakKilobytes = 0;
    int status = -1;
};

// Runs a command as a child and waits for it, so each case's time and peak memory are measured
// apart from the driver.
TRun runChild(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // Dirty pages of the previous case are written back first, so that no case pays for them.
    ::sync();
    const auto started = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    // execvp searches PATH, which is how the bare "curl" resolves.
    if (child == 0) {
        ::execvp(argv[0], argv.data());
        // If exec fails the child exits with 127 through _Exit, so it does not flush the stdio
        // buffers it copied from the parent.
        std::_Exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    TRun run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Taken from wait4's rusage for this child alone; on Linux ru_maxrss is in kilobytes.
    run.peakKilobytes = usage.ru_maxrss;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The command line for our client and for curl in one case, and their results per round, in round
// order.
struct TCase {
    const char* name;
    std::vector<std::string> ours;
    std::vector<std::string> curl;
    std::vector<TRun> oursRuns;
    std::vector<TRun> curlRuns;
};

// Mebibytes per second: 256 MiB in 0.5 s gives 512.
double rate(std::size_t bytes, const TRun& run) {
    return static_cast<double>(bytes) / (1 << 20) / run.seconds;
}

// The last column is above 100% when our transfer is faster than curl's.
void report(const char* label, std::size_t bytes, const TRun& ours, const TRun& curl) {
    std::printf(
        "%-34s ours %7.1f MB/s peak %6.1f MB%s | curl %7.1f MB/s peak %6.1f MB%s | ours/curl %5.1f%%\n",
        label, rate(bytes, ours), ours.peakKilobytes / 1024.0, ours.status == 0 ? "" : " (FAILED)",
        rate(bytes, curl), curl.peakKilobytes / 1024.0, curl.status == 0 ? "" : " (FAILED)",
        100.0 * rate(bytes, ours) / rate(bytes, curl));
}

// Takes the time of the middle run by seconds; with 5 rounds that is the third fastest. Peak
// memory and status take the largest values over all rounds instead.
TRun median(std::vector<TRun> runs) {
    std::sort(runs.begin(), runs.end(), [](const TRun& a, const TRun& b) { return a.seconds < b.seconds; });
    TRun middle = runs[runs.size() / 2];
    for (const TRun& run : runs) {
        middle.peakKilobytes = std::max(middle.peakKilobytes, run.peakKilobytes);
        middle.status = std::max(middle.status, run.status);
    }
    return middle;
}

// Writes the upload source, starts the server, runs each case for both clients over five rounds,
// prints each round and then the medians, runs the slow download, then stops the server and
// removes the folder.
int driver(const std::string& self, std::size_t megabytes) {
    const std::size_t bytes = megabytes << 20;
    const auto folder =
        std::filesystem::temp_directory_path() / ("quarvel-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string source = (folder / "source.bin").string();
    {
        // The source file holds megabytes blocks of 1 MiB each, so its size equals the server's
        // payload.
        std::ofstream out(source, std::ios::binary);
        const std::string block(1 << 20, 'm');
        for (std::size_t i = 0; i < megabytes; ++i)
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    const std::string target = (folder / "target.bin").string();
    const int port = freePort();
    // The server is this same program started in serve mode, so its memory and CPU stay out of the
    // clients' figures.
    const pid_t server = ::fork();
    if (server == 0) {
        ::execl(self.c_str(), self.c_str(), "serve", std::to_string(port).c_str(),
                std::to_string(bytes).c_str(), nullptr);
        std::_Exit(127);
    }
    // The wait grows with the payload the server builds before listening: 256 MB gives 1012 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(500 + megabytes * 2));
    const std::string base = std::string("http://") + host + ":" + std::to_string(port);

    std::printf("payload %zu MB, server and every client in their own processes, loopback %s\n", megabytes,
                host);
    // curl writes here into tmpfs memory; the file is removed after every case so it does not pile
    // up.
    const std::string shmTarget = "/dev/shm/quarvel-bench-" + std::to_string(::getpid());
    std::vector<TCase> cases = {
        {"download into memory / curl null",
         {self, "get-memory", base + "/big", ""},
         {"curl", "-sf", "-o", "/dev/null", base + "/big"},
         {},
         {}},
        {"download into memory / curl tmpfs",
         {self, "get-memory", base + "/big", ""},
         {"curl", "-sf", "-o", shmTarget, base + "/big"},
         {},
         {}},
        {"download into file",
         {self, "get-file", base + "/big", target},
         {"curl", "-sf", "-o", target, base + "/big"},
         {},
         {}},
        {"upload",
         {self, "post", base + "/upload", source},
         {"curl", "-sf", "-o", "/dev/null", "-F", "CMD=submitmidi", "-F", "FNM=song.mid", "-F",
          "BIN=@" + source + ";filename=song.mid", base + "/upload"},
         {},
         {}},
    };
    const int rounds = 5;
    for (int round = 1; round <= rounds; ++round) {
        std::printf("round %d\n", round);
        // Our run and curl's alternate within every round, so a slow spell of the machine falls on
        // both.
        for (TCase& benchCase : cases) {
            benchCase.oursRuns.push_back(runChild(benchCase.ours));
            benchCase.curlRuns.push_back(runChild(benchCase.curl));
            std::filesystem::remove(shmTarget);
            report(benchCase.name, bytes, benchCase.oursRuns.back(), benchCase.curlRuns.back());
        }
    }
    std::printf("median of %d rounds (peak memory: highest of the rounds)\n", rounds);
    for (const TCase& benchCase : cases)
        report(benchCase.name, bytes, median(benchCase.oursRuns), median(benchCase.curlRuns));
    // Run last and once; its result goes only to the child's own printout.
    runChild({self, "slow", base + "/drip", ""});

    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    std::filesystem::remove_all(folder);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Line buffering writes each line out before the next fork, so children do not inherit
    // unwritten output and lines keep their order.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "serve" && argc == 4)
        return serve(std::atoi(argv[2]), std::strtoull(argv[3], nullptr, 10));
    if (mode == "slow" && argc >= 3)
        return slowClient(argv[2]);
    if ((mode == "get-memory" || mode == "get-file" || mode == "post") && argc == 4)
        return client(mode, argv[2], argv[3]);
    // Any other first argument is a payload size in megabytes; text that parses as 0, such as
    // "abc", falls back to 256.
    const std::size_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
    // The children exec the resolved path of this executable, however it was started.
    return driver(std::filesystem::canonical("/proc/self/exe").string(), megabytes ? megabytes : 256);
}
