/*
 * Table checks of the rules behind the network setup form: when its test button is enabled, how
 * port text becomes a 16-bit port, and how the comma-separated bypass list maps to edit lines and
 * back.
 */
#include <gtest/gtest.h>

#include "net/networkSetupRules.h"

TEST(NetworkSetupRules, TestButtonRule) {
    struct TCase {
        const char* server;
        const char* port;
        bool enabled;
    };
    const TCase cases[] = {
        {"", "not a port", true},
        {"  ", "", true},
        {"localhost", "8080", false},
        {"proxy.example.org", "8080", true},
        {" proxy.example.org ", " 0 ", true},
        {"proxy.example.org", "65535", true},
        {"proxy.example.org", "65536", false},
        {"proxy.example.org", "", false},
        {"proxy.example.org", "-1", false},
        {"proxy.example.org", "000080", true},
        {"10.0.0.1", "80", false},
        {"10.0.0.10", "80", true},
    };
    for (const TCase& testCase : cases)
        EXPECT_EQ(testButtonEnabled(testCase.server, testCase.port), testCase.enabled)
            << "'" << testCase.server << "' '" << testCase.port << "'";
}

TEST(NetworkSetupRules, PortTextBecomesSixteenBits) {
    // The cases read text as a signed 32-bit number cut to its low 16 bits, so 65537 gives 1 and
    // -1 gives 65535. Non-numbers and values past 2147483647 give 80.
    const std::pair<const char*, std::uint16_t> cases[] = {
        {"3128", 3128},        {"0", 0},           {"", 80},      {"abc", 80},     {"12x", 80},
        {"65536", 0},          {"65537", 1},       {"-1", 65535}, {"+8080", 8080}, {"99999999999", 80},
        {"2147483647", 65535}, {"2147483648", 80},
    };
    for (const auto& [text, port] : cases)
        EXPECT_EQ(proxyPortFromText(text), port) << text;
}

TEST(NetworkSetupRules, BypassListAndLines) {
    using Lines = std::vector<std::string>;
    EXPECT_EQ(bypassLines(""), Lines{});
    EXPECT_EQ(bypassLines("a.example.org,*.example.net"), (Lines{"a.example.org", "*.example.net"}));
    EXPECT_EQ(bypassLines("a,,b"), (Lines{"a", "", "b"}));
    // Only an empty last piece is dropped; empty pieces at the start or in the middle stay.
    EXPECT_EQ(bypassLines("a,"), (Lines{"a"}));
    EXPECT_EQ(bypassLines(",a"), (Lines{"", "a"}));
    EXPECT_EQ(bypassListFromLines({"  a.example.org\t", "", "   ", "b"}), "a.example.org,b");
    EXPECT_EQ(bypassListFromLines({}), "");
}
