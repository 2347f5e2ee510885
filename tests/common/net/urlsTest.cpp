/*
 * Table-driven checks of URL splitting, building the transfer address, host validation, percent
 * escaping and turning a proxy bypass list into curl's no-proxy form. Each case pairs an input
 * with its exact expected output, and SCOPED_TRACE or the streamed input names the case that
 * fails.
 */
#include <gtest/gtest.h>

#include "net/netUnit.h"
#include "net/percentEncoding.h"
#include "net/proxyBypass.h"
#include "net/urlsUnit.h"

namespace {

// One row of the splitUrl table; the four text fields are compared only when usable is true, so
// rejected rows leave them null.
struct TSplitCase {
    const char* url;
    bool usable;
    const char* scheme;
    const char* host;
    const char* path;
    const char* port;
};

const TSplitCase splitCases[] = {
    {"files.example.org/a/b?x=1", true, "http://", "files.example.org", "/a/b?x=1", ""},
    {"HTTP://Host.example.org:8080?q", true, "http://", "Host.example.org", "?q", "8080"},
    {"ftp://files.example.org/pub/x.bin", true, "ftp://", "files.example.org", "/pub/x.bin", ""},
    {"http://127.0.0.10:8417/cgi-bin/wmn.pl?CMD=x", true, "http://", "127.0.0.10", "/cgi-bin/wmn.pl?CMD=x",
     "8417"},
    {"http://a.example.org:65535", true, "http://", "a.example.org", "", "65535"},
    {"http://a.example.org:000080/", true, "http://", "a.example.org", "/", "000080"},
    {"a.example.org?x/y", true, "http://", "a.example.org", "?x/y", ""},
    {"a.b_c-d.org", true, "http://", "a.b_c-d.org", "", ""},
    // Rejected.
    {"https://secure.example.org/", false, nullptr, nullptr, nullptr, nullptr},
    {"http://a.example.org:/x", false, nullptr, nullptr, nullptr, nullptr},
    {"http://a.example.org:65536", false, nullptr, nullptr, nullptr, nullptr},
    {"http://a.example.org:99999999999999999999", false, nullptr, nullptr, nullptr, nullptr},
    {"http://a.example.org:80x", false, nullptr, nullptr, nullptr, nullptr},
    {"http://localhost/", false, nullptr, nullptr, nullptr, nullptr},
    {"http://10.0.0.1/", false, nullptr, nullptr, nullptr, nullptr},
    {"http://user@a.example.org/", false, nullptr, nullptr, nullptr, nullptr},
    {"http://a..example.org/", false, nullptr, nullptr, nullptr, nullptr},
    {"", false, nullptr, nullptr, nullptr, nullptr},
    {"http://", false, nullptr, nullptr, nullptr, nullptr},
};

} // namespace

TEST(Urls, SplitUrlTable) {
    for (const TSplitCase& testCase : splitCases) {
        SCOPED_TRACE(testCase.url);
        // scheme starts as "unset", so a row passes only if splitUrl writes the scheme itself
        // rather than leaving it as it was.
        std::string scheme = "unset", host, path, port;
        const bool usable = splitUrl(testCase.url, scheme, host, path, port);
        EXPECT_EQ(usable, testCase.usable);
        // Outputs of rejected URLs are not compared here; RejectedSchemeLeavesOutputsAlone checks
        // them for one case.
        if (!testCase.usable)
            continue;
        EXPECT_EQ(scheme, testCase.scheme);
        EXPECT_EQ(host, testCase.host);
        EXPECT_EQ(path, testCase.path);
        EXPECT_EQ(port, testCase.port);
    }
}

// A port of 0 in any spelling ("0", "000") is left out of the address, while "021" is kept exactly
// as written.
TEST(Urls, TransferAddressTakesPortZeroForTheDefault) {
    const struct {
        std::string url;
        std::string address;
    } cases[] = {
        {"HTTP://files.example.org:8080/a?b", "http://files.example.org:8080/a?b"},
        {"files.example.org:0/a", "http://files.example.org/a"},
        {"ftp://files.example.org:000/song.mid", "ftp://files.example.org/song.mid"},
        {"ftp://files.example.org:021/song.mid", "ftp://files.example.org:021/song.mid"},
        {"files.example.org?q", "http://files.example.org?q"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.url);
        std::string scheme, host, path, port;
        ASSERT_TRUE(splitUrl(testCase.url, scheme, host, path, port));
        EXPECT_EQ(transferAddress(scheme, host, port, path), testCase.address);
    }
}

TEST(Urls, RejectedSchemeLeavesOutputsAlone) {
    std::string scheme = "s", host = "h", path = "p", port = "1";
    EXPECT_FALSE(splitUrl("gopher://a.example.org/", scheme, host, path, port));
    // Concatenating the four outputs checks all of them in one comparison: a write to any of them
    // would change "shp1".
    EXPECT_EQ(scheme + host + path + port, "shp1");
}

TEST(Urls, HostRules) {
    EXPECT_TRUE(isValidHost("10.0.0.10"));
    // "a.bc" passes while "a.b" fails, so these cases show that a final label of one character is
    // refused.
    EXPECT_TRUE(isValidHost("a.bc"));
    EXPECT_FALSE(isValidHost("a..bc"));
    EXPECT_FALSE(isValidHost("a.b"));
    EXPECT_FALSE(isValidHost("abc."));
    EXPECT_FALSE(isValidHost("localhost"));
    EXPECT_FALSE(isValidHost("a b.org"));
    EXPECT_FALSE(isValidHost(""));
    // isHostChars checks only the character set, so an empty string passes it even though
    // isValidHost rejects it; the bytes of a UTF-8 letter fall outside the set.
    EXPECT_TRUE(isHostChars(""));
    EXPECT_TRUE(isHostChars("AZaz09-._"));
    EXPECT_FALSE(isHostChars("a:b"));
    EXPECT_FALSE(isHostChars("\xC3\xA9"));
}

TEST(Urls, UrlEscapeTable) {
    // Only ASCII letters and digits stay as they are. Every other byte, including "_", "." and
    // NUL, becomes "%" followed by two upper-case hex digits.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"name_1.mid", "name%5F1%2Emid"},
        {"a b.c", "a%20b%2Ec"},
        {"AZaz09", "AZaz09"},
        {"\xC3\xA9", "%C3%A9"},
        {std::string("\0\xFF", 2), "%00%FF"},
        {"%+&=?/", "%25%2B%26%3D%3F%2F"},
    };
    for (const auto& [text, escaped] : cases)
        EXPECT_EQ(urlEscape(text), escaped) << text;
}

TEST(Urls, PercentEncodingKeepsOnlyTheGivenPunctuation) {
    // The explicit length 32 keeps the embedded NUL and the final "+" in the string, because a
    // char* constructor would stop at the NUL.
    const std::string path = std::string("/music/\xC3\x89vening chorale-1_2.~x\0+", 32);
    EXPECT_EQ(percentEncoded(path, "/-_.~"), "/music/%C3%89vening%20chorale-1_2.~x%00%2B");
    // As this case shows, unreservedPunctuation keeps "-" but not "/", which becomes %2F.
    EXPECT_EQ(percentEncoded("a/b-c", unreservedPunctuation), "a%2Fb-c");
}

TEST(Urls, ProxyBypassBecomesCurlNoProxyList) {
    // A leading "*." becomes a leading ".". A numeric prefix ending in ".*" becomes a CIDR range
    // of 8 bits per given octet, so 10.1.* gives /16. "<local>" is dropped, and empty or
    // blank-padded entries are trimmed away.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"*.example.org", ".example.org"},
        {"a.example.org,*.example.net", "a.example.org,.example.net"},
        {"10.1.*", "10.1.0.0/16"},
        {"127.0.0.*", "127.0.0.0/24"},
        {"<local>,b.example.org", "b.example.org"},
        {"*", "*"},
        {",, c.example.org ,", "c.example.org"},
    };
    for (const auto& [list, curlList] : cases)
        EXPECT_EQ(proxyBypassForCurl(list), curlList) << list;
}
