// The line after a failed transfer's text: the host, and the likely cause of each kind of
// network failure, for the service and for another address; nothing for other failures.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "net/connectionAdvice.h"
#include "net/netUnit.h"
#include "tests/client/net/loopbackServers.h"

namespace {

TEST(ConnectionAdvice, NamesTheHostAndTheLikelyCause) {
    // Each case is a curl result code, a proxy host (empty for none), which side was called, and
    // the line expected.
    struct Case {
        int code;
        const char* proxy;
        TConnectionTarget target;
        std::string advice;
    };
    const auto service = TConnectionTarget::service;
    const auto other = TConnectionTarget::otherAddress;
    // The texts differ by proxy or not and by service or other address, and on a time-out by
    // whether a proxy was used.
    const Case cases[] = {
        {CURLE_COULDNT_CONNECT, "", service,
         "Nothing answers at quarvel.example.org:8417: the service may not be running, or your network may "
         "need a proxy (Setup > Network)."},
        {CURLE_COULDNT_CONNECT, "proxy.lan", service,
         "Nothing answers at quarvel.example.org:8417 or at the proxy proxy.lan:3128: the service may not be "
         "running, or the proxy in Setup > Network may be wrong."},
        {CURLE_COULDNT_CONNECT, "", other,
         "Nothing answers at quarvel.example.org:8417: the site may be down, or your network may need a "
         "proxy "
         "(Setup > Network)."},
        {CURLE_OPERATION_TIMEDOUT, "", service,
         "quarvel.example.org:8417 did not answer within the time-out of 60 s: the service may be busy or "
         "hung, or your network may need a proxy (Setup > Network)."},
        {CURLE_OPERATION_TIMEDOUT, "proxy.lan", other,
         "quarvel.example.org:8417 did not answer through the proxy proxy.lan:3128 within the time-out of "
         "60 s: the site may be slow, or the proxy may be wrong (Setup > Network)."},
        {CURLE_COULDNT_RESOLVE_HOST, "", service,
         "The host quarvel.example.org:8417 was not found: check the network connection, or whether your "
         "network needs a proxy (Setup > Network)."},
        {CURLE_COULDNT_RESOLVE_PROXY, "proxy.lan", service,
         "The proxy proxy.lan was not found: check its name in Setup > Network."},
        {CURLE_GOT_NOTHING, "", service,
         "The connection to quarvel.example.org:8417 broke off: the service may have stopped, or a proxy "
         "cut the connection (Setup > Network)."},
        {CURLE_RECV_ERROR, "", other,
         "The connection to quarvel.example.org:8417 broke off: the site may have closed it, or a proxy cut "
         "the connection (Setup > Network)."},
        // Not a network failure: an abort, a file that could not be written, no failure.
        {CURLE_ABORTED_BY_CALLBACK, "", service, ""},
        {CURLE_WRITE_ERROR, "", service, ""},
        {CURLE_OK, "", service, ""},
    };
    for (const Case& c : cases) {
        // The host and port in the text come from the URL, the proxy's port 3128 is added to its
        // name, and the 60000 ms time-out appears as 60 s.
        const TConnectionFailure failure{c.code, "http://quarvel.example.org:8417/cgi-bin/wmn.pl?CMD=x",
                                         c.proxy, 3128, 60000};
        // Printing the code and proxy makes a failing case identifiable in the output.
        EXPECT_EQ(connectionAdvice(failure, c.target), c.advice) << c.code << " " << c.proxy;
    }
}

// withConnectionAdvice reads the last failure of the TNet session, so the advice follows the most
// recent call.
TEST(ConnectionAdvice, FollowsTheTextOfTheSessionsLastFailure) {
    THttpServer http;
    http.server.Get("/ok", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("fine", "text/plain");
    });
    http.start();
    TNet net;
    // A single attempt with a 5000 ms time-out makes the refused call fail quickly.
    net.attempts = 1;
    net.timeout = 5000;
    // freeLoopbackPort gives a port nothing listens on, so the connection is refused and the
    // "Nothing answers" text is chosen.
    const std::string closed = "127.0.0.10:" + std::to_string(freeLoopbackPort("127.0.0.10"));
    std::string response;
    ASSERT_FALSE(net.get("http://" + closed + "/", "", "", "Quarvel", 2048, false, false, response, ""));
    // The advice follows the failure text after a blank line and names the address that was
    // called.
    EXPECT_EQ(withConnectionAdvice(response, net, TConnectionTarget::service),
              response + "\n\nNothing answers at " + closed +
                  ": the service may not be running, or your network may need a proxy (Setup > Network).");
    // A later success leaves nothing to advise on.
    ASSERT_TRUE(net.get(http.url("/ok"), "", "", "Quarvel", 2048, false, false, response, ""));
    // After the successful call the session has no failure, and the text comes back unchanged.
    EXPECT_EQ(withConnectionAdvice("text", net, TConnectionTarget::service), "text");
}

} // namespace
