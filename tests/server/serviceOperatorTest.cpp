// What operators run around the service: health checks for load balancers. Through curl, as
// those tools speak HTTP.

#include "tests/server/serviceHarness.h"

#include <gtest/gtest.h>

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
