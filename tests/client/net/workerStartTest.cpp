// In a process of its own: no worker thread may have run before, or the C library would
// reuse that thread's cached stack instead of asking for new address space.
#include <gtest/gtest.h>

#include <fstream>

#include <curl/curl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "net/netUnit.h"
#include "tests/client/net/loopbackServers.h"

TEST(WorkerStart, ThreadThatCannotBeCreatedGivesOutOfMemory) {
    THttpServer http;
    http.server.Get("/x", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("x", "text/plain");
    });
    http.start();
    // One answered request: the server has made its thread pool before the limit below
    // (its threads start after it reports running). The client makes no thread.
    ASSERT_TRUE(httplib::Client(http.address, http.port).Get("/x"));
    curl_global_init(CURL_GLOBAL_DEFAULT);
    TNet net;
    std::vector<std::string> statuses;
    net.onStatus = [&statuses](TNet& session) { statuses.push_back(session.status); };

    // Address space for no new thread stack: the worker cannot start.
    std::size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    rlimit previous{};
    getrlimit(RLIMIT_AS, &previous);
    rlimit limited = previous;
    limited.rlim_cur = pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) + (1 << 20);
    setrlimit(RLIMIT_AS, &limited);
    std::string response;
    const bool fetched = net.get(http.url("/x"), "", "", "Quarvel", 2048, true, false, response, "");
    setrlimit(RLIMIT_AS, &previous);

    EXPECT_FALSE(fetched);
    EXPECT_EQ(response, "Out of memory!");
    // The hang-up asked for still runs after the failure.
    EXPECT_EQ(statuses, (std::vector<std::string>{"Connected", "Out of memory!", "Disconnected"}));

    EXPECT_TRUE(net.get(http.url("/x"), "", "", "Quarvel", 2048, false, false, response, ""));
    EXPECT_EQ(response, "x");
    curl_global_cleanup();
}
