/*
 * Runs TNet transfers against real loopback peers. These are an in-process HTTP page that reports
 * whether a Via header arrived, a proxy program started per test on a free port with a generated
 * configuration, and a python3 FTP server serving a temporary folder. The proxy fixture checks
 * that requests go through the proxy unless a bypass pattern matches the target host, and that a
 * dead proxy fails. Other tests check that proxy environment variables are ignored, the agent name
 * is sent, and FTP downloads keep every byte while rejecting folders and missing files.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "net/netUnit.h"
#include "tests/client/net/loopbackServers.h"

namespace {

// The page tells whether it came through the proxy, which adds its "Via" header.
void serveViaReport(THttpServer& http) {
    http.server.Get("/via", [](const httplib::Request& request, httplib::Response& response) {
        response.set_content(request.has_header("Via") ? "proxied" : "direct", "text/plain");
    });
    http.start();
}

class ProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        proxyPort = freeLoopbackPort("127.0.0.1");
        const auto configuration = folder.path / "tinyproxy.conf";
        writeWholeFile(configuration, "Port " + std::to_string(proxyPort) +
                                          "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\n"
                                          "Allow 127.0.0.0/8\nLogLevel Critical\n");
        proxy = std::make_unique<TChildProcess>(
            std::vector<std::string>{"tinyproxy", "-d", "-c", configuration.string()});
        // An ASSERT failing in SetUp skips the test body when the proxy could not be spawned or
        // never accepted within the wait.
        ASSERT_TRUE(proxy->running());
        ASSERT_TRUE(waitForListener("127.0.0.1", proxyPort));
        serveViaReport(http);
        net.proxyServer = "127.0.0.1";
        net.proxyPort = static_cast<std::uint16_t>(proxyPort);
    }

    std::string fetch(const std::string& url) {
        std::string response;
        EXPECT_TRUE(net.get(url, "", "", "Quarvel", 2048, false, true, response, "")) << response;
        return response;
    }

    // Members are destroyed in reverse order, so net and http go first, and folder, holding the
    // configuration, outlives the proxy process.
    TTemporaryFolder folder;
    int proxyPort = 0;
    std::unique_ptr<TChildProcess> proxy;
    THttpServer http;
    TNet net;
};

} // namespace

TEST_F(ProxyTest, RequestsGoThroughProxyUnlessBypassed) {
    EXPECT_EQ(fetch(http.url("/via")), "proxied");

    net.proxyBypass = "other.example.org,127.0.1.*";
    EXPECT_EQ(fetch(http.url("/via")), "proxied");

    net.proxyBypass = "other.example.org,127.0.0.*";
    EXPECT_EQ(fetch(http.url("/via")), "direct");

    net.proxyBypass = "127.0.0.10";
    EXPECT_EQ(fetch(http.url("/via")), "direct");
}

TEST_F(ProxyTest, ProxyThatRefusesFailsToConnect) {
    // A fresh free port has no listener, so the proxy connection is refused. The message names the
    // target host, not the proxy address.
    net.proxyPort = static_cast<std::uint16_t>(freeLoopbackPort("127.0.0.1"));
    std::string response;
    EXPECT_FALSE(net.get(http.url("/via"), "", "", "Quarvel", 2048, false, true, response, ""));
    EXPECT_EQ(response, "System error 7 (Couldn't connect to server): Can't connect to host 127.0.0.10");
}

TEST(DirectConnection, IgnoresProxyFromEnvironment) {
    THttpServer http;
    serveViaReport(http);
    // If any of these variables were used, the fetch would go to a port with no listener and fail.
    const std::string deadProxy = "http://127.0.0.1:" + std::to_string(freeLoopbackPort("127.0.0.1"));
    ::setenv("http_proxy", deadProxy.c_str(), 1);
    ::setenv("HTTP_PROXY", deadProxy.c_str(), 1);
    ::setenv("ALL_PROXY", deadProxy.c_str(), 1);
    TNet net;
    std::string response;
    const bool fetched = net.get(http.url("/via"), "", "", "Quarvel", 2048, false, false, response, "");
    ::unsetenv("http_proxy");
    ::unsetenv("HTTP_PROXY");
    ::unsetenv("ALL_PROXY");
    EXPECT_TRUE(fetched) << response;
    EXPECT_EQ(response, "direct");
}

TEST(AgentName, IsSentWithEveryRequest) {
    THttpServer http;
    http.server.Get("/agent", [](const httplib::Request& request, httplib::Response& response) {
        response.set_content(request.get_header_value("User-Agent"), "text/plain");
    });
    http.start();
    TNet net;
    std::string response;
    EXPECT_TRUE(net.get(http.url("/agent"), "", "", "Quarvel", 2048, false, false, response, ""));
    EXPECT_EQ(response, "Quarvel");
}

TEST(FtpDownload, FetchesBinaryFileWithoutProgress) {
    TTemporaryFolder served;
    std::string bytes;
    for (int i = 0; i < 50000; ++i)
        bytes += static_cast<char>(i % 256); // CR and LF bytes stay as they are
    writeWholeFile(served.path / "song.mid", bytes);
    writeWholeFile(served.path / "empty.mid", "");
    const int port = freeLoopbackPort("127.0.0.10");
    TChildProcess ftpServer({"/usr/bin/python3", "-m", "pyftpdlib", "-i", "127.0.0.10", "-p",
                             std::to_string(port), "-d", served.path.string()});
    ASSERT_TRUE(waitForListener("127.0.0.10", port));
    const std::string base = "ftp://127.0.0.10:" + std::to_string(port) + "/";

    TNet net;
    int progressCalls = 0;
    net.onProgress = [&](double) { ++progressCalls; };
    std::string response;
    ASSERT_TRUE(net.get(base + "song.mid", "", "", "Quarvel", 2048, false, false, response, "")) << response;
    EXPECT_EQ(response, bytes);
    EXPECT_EQ(progressCalls, 0);

    TTemporaryFolder target;
    const auto targetFile = target.path / "copy.mid";
    ASSERT_TRUE(
        net.get(base + "song.mid", "", "", "Quarvel", 2048, false, false, response, targetFile.string()));
    EXPECT_EQ(readWholeFile(targetFile), bytes);

    // An empty remote file still counts as a successful fetch with an empty response.
    EXPECT_TRUE(net.get(base + "empty.mid", "", "", "Quarvel", 2048, false, false, response, ""));
    EXPECT_EQ(response, "");

    // A remote file that cannot be opened is reported like the host, without a detail.
    EXPECT_FALSE(net.get(base + "missing.mid", "", "", "Quarvel", 2048, false, true, response, ""));
    EXPECT_EQ(response, "Can't connect to host 127.0.0.10");

    // An address that names a folder has no file to fetch: its listing is no answer.
    std::filesystem::create_directories(served.path / "sub");
    for (const std::string& folder :
         {base, base + "sub/", base + "?x", "ftp://127.0.0.10:" + std::to_string(port)}) {
        SCOPED_TRACE(folder);
        EXPECT_FALSE(net.get(folder, "", "", "Quarvel", 2048, false, true, response, ""));
        EXPECT_EQ(response, "Can't connect to host 127.0.0.10");
    }
}
