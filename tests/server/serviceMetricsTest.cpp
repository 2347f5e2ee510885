// The service's metrics as Prometheus reads them: a real Prometheus server (Debian's
// prometheus package) scrapes the service on loopback after known work, and the figures are
// read back through its HTTP API; promtool checks the exposition itself.

#include "tests/server/serviceHarness.h"
#include "tests/server/serviceTestSongs.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

namespace {

int freeLoopbackPort() {
    const int handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(handle);
    return ntohs(address.sin_port);
}

// A Prometheus server over a temporary folder that scrapes one target every second.
class TPrometheus {
public:
    explicit TPrometheus(const std::string& target) : folder(makeTemporaryFolder("quarvel-prometheus")) {
        std::ofstream(folder + "/prometheus.yml") << "global:\n  scrape_interval: 1s\n"
                                                     "scrape_configs:\n  - job_name: quarvel\n"
                                                     "    static_configs:\n      - targets: ['"
                                                  << target << "']\n";
        address = "127.0.0.1:" + std::to_string(freeLoopbackPort());
        pid = ::fork();
        if (pid == 0) {
            const std::string log = folder + "/prometheus.log";
            ::freopen(log.c_str(), "w", stderr);
            ::execlp("prometheus", "prometheus", ("--config.file=" + folder + "/prometheus.yml").c_str(),
                     ("--storage.tsdb.path=" + folder + "/data").c_str(),
                     ("--web.listen-address=" + address).c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~TPrometheus() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    TPrometheus(const TPrometheus&) = delete;
    TPrometheus& operator=(const TPrometheus&) = delete;

    // The value of an instant query with one result, or "" when there is none yet (or the
    // server does not answer yet).
    std::string query(const std::string& expression) const {
        return runCommand("curl -s -G --data-urlencode 'query=" + expression + "' http://" + address +
                          "/api/v1/query | python3 -c 'import json, sys\n"
                          "answer = sys.stdin.read()\n"
                          "result = json.loads(answer)[\"data\"][\"result\"] if answer else []\n"
                          "print(result[0][\"value\"][1] if len(result) == 1 else \"\", end=\"\")' 2>&1");
    }
    // The value once the query has one, after a bounded wait; "" when it never came.
    std::string await(const std::string& expression) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::string value;
        while ((value = query(expression)).empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return value;
    }
    std::string log() const { return readWholeFile(folder + "/prometheus.log"); }

private:
    const std::string folder;
    std::string address;
    pid_t pid = -1;
};

} // namespace

// Known work through the service, then its figures as a Prometheus that scraped it reads them.
TEST(ServiceMetrics, PrometheusReadsTheFiguresOfKnownWork) {
    TServiceProcess service(makeTemporaryFolder("quarvel-metrics"), {"--metrics-listen", "127.0.0.1:0"});
    ASSERT_TRUE(service.running());
    std::smatch metricsPort;
    const std::string startLog = service.log();
    ASSERT_TRUE(
        std::regex_search(startLog, metricsPort, std::regex("metrics on http://127.0.0.1:([0-9]+)/metrics")))
        << startLog;
    EXPECT_EQ(service.get("/metrics").first, 404) << "metrics are on their own address";

    const std::string email = "mia@example.org";
    const std::string password = service.newAccount(email);
    EXPECT_EQ(service.account("nobody@example.org", "secret", "listmidi").rfind("!ERR 1018\t", 0), 0u);
    const std::string song = shortSong();
    ASSERT_EQ(service.upload(email, password, "MP3,128,44100,C,2", "Song.MID", song), "!VAL OK\n");
    const auto files = audioListing(service.waitForAudio(email, password, 1));
    ASSERT_EQ(files.count("Song.MP3"), 1u);
    const std::string audio = service.account(email, password, "getaudio", "Song.MP3");
    ASSERT_EQ(static_cast<long long>(audio.size()), files.at("Song.MP3"));
    // The fees of the upload and of the download, charged once it went out.
    ASSERT_EQ(service.settledFunds(email, password, "!VAL 4.83\n"), "!VAL 4.83\n");

    const std::string target = "127.0.0.1:" + std::string(metricsPort[1]);
    const std::string exposition = runCommand("curl -s http://" + target + "/metrics");
    EXPECT_EQ(runCommand("promtool check metrics <<'END' 2>&1; echo \"exit $?\"\n" + exposition + "END\n"),
              "exit 0\n")
        << exposition;

    TPrometheus prometheus(target);
    ASSERT_EQ(prometheus.await("up{job=\"quarvel\"}"), "1") << prometheus.log();
    const std::pair<std::string, std::string> expected[] = {
        {"quarvel_requests_total{command=\"signup\",code=\"0\"}", "1"},
        {"quarvel_requests_total{command=\"confirm\",code=\"0\"}", "1"},
        {"quarvel_requests_total{command=\"listmidi\",code=\"1018\"}", "1"},
        {"quarvel_requests_total{command=\"upload\",code=\"0\"}", "1"},
        {"quarvel_requests_total{command=\"getaudio\",code=\"0\"}", "1"},
        {"quarvel_request_duration_seconds_count{command=\"upload\"}", "1"},
        {"quarvel_request_duration_seconds_bucket{command=\"upload\",le=\"+Inf\"}", "1"},
        {"quarvel_download_bytes_total", std::to_string(audio.size())},
        {"quarvel_render_duration_seconds_count{format=\"MP3\"}", "1"},
        {"quarvel_jobs_waiting", "0"},
        {"quarvel_jobs_rendering", "0"},
        {"quarvel_refunds_total", "0"},
        {"quarvel_lease_takeovers_total", "0"},
        {"quarvel_database_errors_total", "0"},
        {"quarvel_store_errors_total", "0"},
        {"quarvel_guess_delays", "0"},
    };
    for (const auto& [expression, value] : expected)
        EXPECT_EQ(prometheus.query(expression), value) << expression;
    EXPECT_NE(prometheus.query("quarvel_upload_bytes_total > " + std::to_string(song.size())), "");
    EXPECT_EQ(prometheus.query("quarvel_render_failures_total"), "") << "no render failed";
    EXPECT_NE(prometheus.query("quarvel_connections_open"), "");
}

// Without --metrics-listen the metrics are at the clients' address, in the text format that
// promtool accepts, and they count what the service did.
TEST(ServiceMetrics, MetricsAtTheServiceAddressByDefault) {
    TServiceProcess service(makeTemporaryFolder("quarvel-metrics-here"));
    ASSERT_TRUE(service.running());
    service.account("nobody@example.org", "secret", "viewfunds");
    const std::string address = "http://127.0.0.1:" + std::to_string(service.port()) + "/metrics";
    const std::string headers = runCommand("curl -s -o /dev/null -D - " + address);
    EXPECT_NE(headers.find("Content-Type: text/plain; version=0.0.4; charset=utf-8"), std::string::npos)
        << headers;
    const std::string exposition = runCommand("curl -s " + address);
    EXPECT_NE(exposition.find("\nquarvel_requests_total{command=\"viewfunds\",code=\"1018\"} 1\n"),
              std::string::npos)
        << exposition;
    EXPECT_EQ(runCommand("curl -s " + address + " | promtool check metrics 2>&1; echo \"exit $?\""),
              "exit 0\n");
}
