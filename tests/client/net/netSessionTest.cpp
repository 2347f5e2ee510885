/*
 * Checks TNet sessions without any server. assign copies the proxy and retry settings along with
 * the status handler, and status messages fire only when the online state changes. abort sets one
 * flag shared by all sessions, and a transfer whose session is hung up before it starts fails with
 * a connection error.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/netUnit.h"

TEST(NetSession, AssignCopiesEveryFieldAndSetStatusNotifies) {
    TNet source;
    source.proxyServer = "proxy.example.org";
    source.proxyBypass = "a,b";
    source.proxyPort = 3128;
    source.attempts = 5;
    source.timeout = 60000;
    int calls = 0;
    source.onStatus = [&calls](TNet&) { ++calls; };

    TNet copy;
    copy.assign(source);
    EXPECT_EQ(copy.proxyServer, "proxy.example.org");
    EXPECT_EQ(copy.proxyBypass, "a,b");
    EXPECT_EQ(copy.proxyPort, 3128);
    EXPECT_EQ(copy.attempts, 5);
    EXPECT_EQ(copy.timeout, 60000);
    copy.setStatus("Connected");
    EXPECT_EQ(copy.status, "Connected");
    // calls reaching 1 shows that assign copied onStatus too, since only source had it set.
    EXPECT_EQ(calls, 1);
}

TEST(NetSession, OnlineAtOnceWithoutDialUp) {
    TNet net;
    std::vector<std::string> statuses;
    net.onStatus = [&statuses](TNet& session) { statuses.push_back(session.status); };
    net.goOnline();
    EXPECT_TRUE(net.connected);
    EXPECT_FALSE(net.dialedUp);
    net.goOnline(); // already online: no status
    net.hangUp();
    EXPECT_FALSE(net.connected);
    net.hangUp(); // already offline: no status
    EXPECT_EQ(statuses, (std::vector<std::string>{"Connected", "Disconnected"}));
}

TEST(NetSession, AbortSetsTheSharedFlag) {
    // abortRequested is global, so it is cleared before and after so that other tests are not
    // affected.
    abortRequested.store(false);
    TNet one, other;
    one.abort();
    EXPECT_TRUE(abortRequested.load());
    abortRequested.store(false);
    other.abort();
    EXPECT_TRUE(abortRequested.load());
    abortRequested.store(false);
}

TEST(NetSession, SessionHungUpBeforeTheTransferStartsGivesConnectionError) {
    // The wait handles the window's events once before it starts the worker; a handler that
    // hangs up leaves the session offline, and nothing is fetched.
    TNet net;
    std::vector<std::string> statuses;
    net.onStatus = [&statuses](TNet& session) { statuses.push_back(session.status); };
    // Each of get and post goes online by itself, as the four statuses show, and this hook takes
    // the session offline again.
    net.processMessages = [&net] { net.hangUp(); };
    std::string response;
    EXPECT_FALSE(net.get("http://127.0.0.10:1/x", "", "", "Quarvel", 2048, false, false, response, ""));
    EXPECT_EQ(response, "Connection error!");
    EXPECT_FALSE(net.post("http://127.0.0.10:1/x", "", "", "Quarvel", "/nonexistent", "BIN", "a.mid",
                          {"CMD=submitmidi"}, 2048, false, false, response));
    EXPECT_EQ(response, "Connection error!");
    EXPECT_EQ(statuses, (std::vector<std::string>{"Connected", "Disconnected", "Connected", "Disconnected"}));
}

TEST(NetSession, HangUpEndsADialledConnectionCopiedFromAnotherSession) {
    TNet dialled;
    dialled.connected = true;
    dialled.dialedUp = true;
    TNet net;
    net.assign(dialled);
    std::vector<std::string> statuses;
    // The handler is set after assign, so only hangUp's statuses are recorded. "Hanging up..."
    // appears because dialedUp came across with assign.
    net.onStatus = [&statuses](TNet& session) { statuses.push_back(session.status); };
    net.hangUp();
    EXPECT_FALSE(net.connected);
    EXPECT_FALSE(net.dialedUp);
    EXPECT_EQ(statuses, (std::vector<std::string>{"Hanging up...", "Disconnected"}));
}
