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
    abortRequested.store(false);
    TNet one, other;
    one.abort();
    EXPECT_TRUE(abortRequested.load());
    abortRequested.store(false);
    other.abort();
    EXPECT_TRUE(abortRequested.load());
    abortRequested.store(false);
}
