#include <gtest/gtest.h>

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
