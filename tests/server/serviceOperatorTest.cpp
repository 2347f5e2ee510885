// What operators run around the service: health checks for load balancers, the log for
// journald and log shippers. Read through the tools they use: curl, Python's JSON parser.

#include "tests/server/postgresCluster.h"
#include "tests/server/serviceHarness.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

struct TCurlAnswer {
    int status = 0;
    std::string body;
};

// GET through curl: the status on the last line of its output.
TCurlAnswer curlGet(const TServiceProcess& service, const std::string& path) {
    const std::string output = runCommand("curl -s -w '\\n%{http_code}' 'http://" + service.address() + ":" +
                                          std::to_string(service.port()) + path + "'");
    const std::size_t lastLine = output.rfind('\n');
    if (lastLine == std::string::npos)
        return {};
    return {std::atoi(output.c_str() + lastLine + 1), output.substr(0, lastLine)};
}

// The answer of path once it has the status, or the last one after a bounded wait (results
// stand for half a second).
TCurlAnswer awaitStatus(const TServiceProcess& service, const std::string& path, int status) {
    TCurlAnswer answer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        answer = curlGet(service, path);
        if (answer.status == status)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return answer;
}

} // namespace

// Live and ready; not ready, with the reason, while the file store is gone; ready again once it
// is back. None of it is logged.
TEST(ServiceOperator, HealthAndReadinessFollowTheFileStore) {
    const std::string folder = makeTemporaryFolder("quarvel-health");
    TServiceProcess service(folder);
    ASSERT_TRUE(service.running());
    const std::string logBefore = service.log();

    for (const auto& [path, body] : {std::pair{"/healthz", "ok\n"}, std::pair{"/readyz", "ready\n"}}) {
        const TCurlAnswer answer = curlGet(service, path);
        EXPECT_EQ(answer.status, 200) << path;
        EXPECT_EQ(answer.body, body) << path;
    }
    ASSERT_EQ(std::rename((folder + "/midi").c_str(), (folder + "/midi-away").c_str()), 0);
    const TCurlAnswer missing = awaitStatus(service, "/readyz", 503);
    EXPECT_EQ(missing.status, 503);
    EXPECT_EQ(missing.body,
              "the file store does not answer: " + folder + "/midi: No such file or directory\n");
    EXPECT_EQ(curlGet(service, "/healthz").status, 200) << "the process still answers";
    ASSERT_EQ(std::rename((folder + "/midi-away").c_str(), (folder + "/midi").c_str()), 0);
    EXPECT_EQ(awaitStatus(service, "/readyz", 200).body, "ready\n");

    EXPECT_EQ(curlGet(service, "/healthz/more").status, 404);
    EXPECT_EQ(service.log(), logBefore) << "health requests are not logged";
}

// With --log-format json every line of a service's life is a JSON object with its time, level,
// node and message, the node being the name the data folder keeps.
TEST(ServiceOperator, JsonLogLinesForLogShippers) {
    const std::string folder = makeTemporaryFolder("quarvel-json-log");
    TServiceProcess service(folder, {"--log-format", "json", "--min-client-version", "1.0", "--upgrade-url",
                                     "http://localhost:8000/client"});
    ASSERT_TRUE(service.running());
    service.newAccount("ada@example.org");
    service.stop();
    const std::string logPath = folder + "-log.json";
    {
        FILE* copy = std::fopen(logPath.c_str(), "wb");
        ASSERT_NE(copy, nullptr);
        const std::string log = service.log();
        std::fwrite(log.data(), 1, log.size(), copy);
        std::fclose(copy);
    }
    // Per line: its keys, whether the time is RFC 3339 UTC, the level, whether the node is this
    // node, and the message's start.
    const std::string events =
        runCommand("python3 -c 'import json, re, sys\n"
                   "for line in open(sys.argv[1], encoding=\"utf-8\").read().split(\"\\n\")[:-1]:\n"
                   "    event = json.loads(line)\n"
                   "    stamp = re.fullmatch(r\"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z\", "
                   "event[\"time\"]) is not None\n"
                   "    print(sorted(event), stamp, event[\"level\"], event[\"node\"] == sys.argv[2], "
                   "event[\"message\"][:30])' " +
                   logPath + " " + readWholeFile(folder + "/node-id"));
    std::remove(logPath.c_str());
    const std::string keys = "['level', 'message', 'node', 'time'] True ";
    EXPECT_EQ(events, keys + "info True sweep of the stored files (old\n" +        //
                          keys + "warning True clients will not offer the upg\n" + //
                          keys + "info True listening on http://127.0.0.1:\n" +    //
                          keys + "info True password mail for ada@example.\n" +    //
                          keys + "info True account created for ada@exampl\n" +    //
                          keys + "info True stopping\n");
}

// Where standard error is the journal's stream (systemd names it in JOURNAL_STREAM), each line
// starts with its syslog priority, which journald takes off and keeps as the line's priority.
TEST(ServiceOperator, LinesTellJournaldTheirPriority) {
    const std::string folder = makeTemporaryFolder("quarvel-journal");
    const std::string journal = folder + "/journal";
    const std::string other = folder + "/other";
    std::fclose(std::fopen(journal.c_str(), "w"));
    std::fclose(std::fopen(other.c_str(), "w"));
    struct stat status {};
    ASSERT_EQ(::stat(journal.c_str(), &status), 0);
    const std::string stream = std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
    // The operator's credit to an unknown account: an error line, then the program ends.
    const std::string credit =
        "JOURNAL_STREAM=" + stream + " " + QUARVEL_SERVICE_BINARY + " --data " + folder +
        (testsUsePostgres() ? " --database '" + postgresDatabaseFor(folder) + "'" : "") +
        " --credit nobody@example.org 1.00";
    runCommand(credit + " 2>>" + journal);
    runCommand(credit + " 2>>" + other);
    EXPECT_EQ(readWholeFile(journal).substr(0, 3), "<3>") << readWholeFile(journal);
    EXPECT_NE(readWholeFile(journal).find(" error node=- quarvel-service: no account nobody@example.org"),
              std::string::npos)
        << readWholeFile(journal);
    EXPECT_EQ(readWholeFile(other).find('<'), std::string::npos)
        << "not the journal: " << readWholeFile(other);
}
