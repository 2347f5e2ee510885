// One exchange with a service on loopback: the request as it arrives, the three outcomes.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "net/netUnit.h"
#include "service/serverSupportUnit.h"
#include "tests/client/net/loopbackServers.h"

namespace {

// A loopback HTTP server stands in for the service. For each request it records the target and the
// User-Agent header under the mutex, because the handler runs on the server's thread while the
// test reads the vectors. It answers with whatever `answer` holds at that moment.
class ServiceExchangeTest : public ::testing::Test {
protected:
    void SetUp() override {
        http.server.Get("/cgi-bin/wmn.pl",
                        [this](const httplib::Request& request, httplib::Response& response) {
                            std::lock_guard<std::mutex> lock(mutex);
                            targets.push_back(request.target);
                            agents.push_back(request.get_header_value("User-Agent"));
                            response.set_content(answer, "text/plain");
                        });
        http.start();
        // One attempt and a five-second time-out make a failed connection report after a single
        // try.
        net.attempts = 1;
        net.timeout = 5000;
    }

    // The host is written as "address:port", the form buildRequestUrl takes.
    std::string host() const { return http.address + ":" + std::to_string(http.port); }

    THttpServer http;
    TNet net;
    std::mutex mutex;
    std::string answer;
    std::vector<std::string> targets;
    std::vector<std::string> agents;
};

TEST_F(ServiceExchangeTest, SuccessCarriesTheBodyAsReceived) {
    answer = "!VAL 2\r\n1\tA.MID\tx\n";
    const TServiceReply reply = runServiceRequest(net, buildRequestUrl(host(), "a@b.cd", "p w", "listmidi"));
    EXPECT_EQ(reply.outcome, TServiceReply::success);
    EXPECT_EQ(reply.text, answer);
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0], "/cgi-bin/wmn.pl?LNG=us&VER=1.0&UID=a%40b%2Ecd&PWD=p%20w&CMD=listmidi");
    EXPECT_EQ(agents[0], serviceAgent);
}

TEST_F(ServiceExchangeTest, ServiceErrorCarriesTheMessage) {
    answer = "!ERR 1019\tWrong password\t\t\n";
    const TServiceReply reply = runServiceRequest(net, buildRequestUrl(host(), "a@b.cd", "x", "viewfunds"));
    EXPECT_EQ(reply.outcome, TServiceReply::serviceError);
    // The message is the text after the error number with a full stop added: "Wrong password"
    // becomes "Wrong password.".
    EXPECT_EQ(reply.message, "Wrong password.");
    EXPECT_EQ(reply.upgradeAddress, "");
}

TEST_F(ServiceExchangeTest, TransferFailureCarriesTheSessionTextAndAdviceNamingTheHost) {
    const std::string closed = "127.0.0.10:" + std::to_string(freeLoopbackPort("127.0.0.10"));
    const TServiceReply reply = runServiceRequest(net, buildRequestUrl(closed, "a@b.cd", "x", "viewfunds"));
    EXPECT_EQ(reply.outcome, TServiceReply::transferFailed);
    EXPECT_EQ(reply.text, "System error 7 (Couldn't connect to server): Can't connect to host");
    // The report is the session text, a blank line, then advice naming the exact host and port
    // that did not answer.
    EXPECT_EQ(transferFailureReport(reply),
              "System error 7 (Couldn't connect to server): Can't connect to host\n\nNothing answers at " +
                  closed +
                  ": the service may not be running, or your network may need a proxy (Setup > Network).");
    // No request reached the fixture's server, because the request went to another address.
    EXPECT_TRUE(targets.empty());
}

} // namespace
