/*
 * Exercises TNet::get and downloadViaPartFile against loopback HTTP servers, checking the returned
 * flag, the response text, target files, status strings and progress values. The DownloadTest
 * fixture registers all routes on a THttpServer before starting it. It also hooks net.onStatus and
 * net.onProgress so each test can inspect what the session reported. The slow routes poll the
 * shared stopDripping flag, which TearDown raises so server threads still serving a stalled or
 * dripping response end once a test is over. Tests that set net.processMessages use that hook,
 * which runs while the session waits, to abort, count passes or throw at chosen moments.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/netMessages.h"
#include "net/netUnit.h"
#include "net/partFileDownload.h"
#include "tests/client/net/loopbackServers.h"

using namespace std::chrono_literals;

namespace {

// Bodies big enough for several reads of 2048 bytes.
std::string patternBytes(std::size_t size) {
    // Byte i is (7i + i/251) & 0xFF, so the pattern does not simply repeat every 256 bytes: at i =
    // 251 the value is (1757 + 1) & 255 = 222, not 7·251 & 255 = 221. A piece written at a wrong
    // offset therefore shows up when prefixes are compared.
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

// Reads one byte at a time until the blank line that ends the headers appears, or until recv stops
// delivering a byte because the peer closed or failed. This way nothing past the request head is
// consumed.
void readRequestHead(int socket) {
    std::string head;
    char byte = 0;
    while (head.find("\r\n\r\n") == std::string::npos && ::recv(socket, &byte, 1, 0) == 1)
        head += byte;
}

// Shared setup for the download tests: one HTTP server with a route per kind of reply, one TNet
// session, and recorders for the status and progress callbacks.
class DownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The body is 100000 bytes; trickle is 200 · 8192 = 1638400 bytes, one 8 KiB piece per
        // provider call.
        body = patternBytes(100000);
        trickle = patternBytes(200 * 8192);
        // Plain route: the whole body, with its length known up front.
        http.server.Get("/file", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content(body, "application/octet-stream");
        });
        http.server.Get("/slow", [this](const httplib::Request&, httplib::Response& response) {
            // The announced body in ten pieces, 5 ms apart.
            response.set_content_provider(body.size(), "application/octet-stream",
                                          [this](size_t offset, size_t, httplib::DataSink& sink) {
                                              // Each call writes at most 10000 bytes from the
                                              // current offset, so 100000 bytes take ten calls, at
                                              // offsets 0, 10000, … 90000.
                                              std::this_thread::sleep_for(5ms);
                                              sink.write(body.data() + offset,
                                                         std::min<size_t>(10000, body.size() - offset));
                                              return true;
                                          });
        });
        // No length is announced, so the client cannot compute progress. Pieces are 7000 bytes: 14
        // full pieces reach 98000, then a 2000-byte piece, then done() once the offset reaches
        // 100000.
        http.server.Get("/chunked", [this](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider(
                "application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
                    if (offset >= body.size()) {
                        sink.done();
                        return true;
                    }
                    const size_t count = std::min<size_t>(7000, body.size() - offset);
                    sink.write(body.data() + offset, count);
                    return true;
                });
        });
        // The redirect target is the 203 route, so the table below expects the redirect to be
        // followed and the 203 page returned.
        http.server.Get("/moved", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("/status/203");
            response.set_content("moved page", "text/plain");
        });
        http.server.Get("/empty", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("", "text/plain");
        });
        http.server.Get("/status/(\\d+)", [](const httplib::Request& request, httplib::Response& response) {
            // The status comes straight from the path digits; only 204 gets no body, so every
            // other status returns "page of status N".
            response.status = std::stoi(request.matches[1]);
            if (response.status != 204)
                response.set_content("page of status " + std::string(request.matches[1]), "text/plain");
        });
        http.server.Get("/cut", [this](const httplib::Request&, httplib::Response& response) {
            // Announces the whole body, then ends the connection after half of it.
            response.set_content_provider(body.size(), "application/octet-stream",
                                          [this](size_t offset, size_t, httplib::DataSink& sink) {
                                              // The first call, at offset 0, writes 50000 bytes;
                                              // the next call starts at 50000, returns false and
                                              // the connection ends with half of the announced
                                              // 100000 bytes sent.
                                              if (offset >= body.size() / 2)
                                                  return false;
                                              sink.write(body.data() + offset, body.size() / 2);
                                              return true;
                                          });
        });
        http.server.Get("/drip", [this](const httplib::Request&, httplib::Response& response) {
            // One byte every 5 ms, 100 in all.
            response.set_chunked_content_provider("text/plain",
                                                  [this](size_t offset, httplib::DataSink& sink) {
                                                      // Ends after 100 single-byte chunks, about half a
                                                      // second at 5 ms each, or early once stopDripping is
                                                      // raised.
                                                      if (offset >= 100 || stopDripping.load()) {
                                                          sink.done();
                                                          return true;
                                                      }
                                                      std::this_thread::sleep_for(5ms);
                                                      sink.write("x", 1);
                                                      return true;
                                                  });
        });
        http.server.Get("/trickle", [this](const httplib::Request&, httplib::Response& response) {
            // 200 pieces of 8 KiB, 5 ms apart: about a second in all.
            response.set_content_provider(trickle.size(), "application/octet-stream",
                                          [this](size_t offset, size_t, httplib::DataSink& sink) {
                                              std::this_thread::sleep_for(5ms);
                                              // Stops with false once stopDripping is set or the
                                              // write fails, which ends the response before all
                                              // 200 pieces are sent.
                                              return !stopDripping.load() &&
                                                     sink.write(trickle.data() + offset, 8192);
                                          });
        });
        http.server.Get("/stall", [this](const httplib::Request&, httplib::Response& response) {
            // Headers, then silence until the test ends (at most 10 seconds).
            response.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink& sink) {
                // At most 1000 · 10 ms = 10 s of silence; stopDripping cuts this short at test
                // end.
                for (int i = 0; i < 1000 && !stopDripping.load(); ++i)
                    std::this_thread::sleep_for(10ms);
                sink.done();
                return true;
            });
        });
        // Routes must be registered before start, since the server serves from then on.
        http.start();
        // Every status string the session reports is kept in order, so tests can look at the
        // first, last or count of them.
        net.onStatus = [this](TNet& session) { statuses.push_back(session.status); };
        net.onProgress = [this](double progress) { progressValues.push_back(progress); };
    }

    void TearDown() override {
        // Releases any server thread still stalling or dripping. gracePeriod is shared across
        // tests and one test lowers it to 20 ms, so it is put back to 10000 ms here.
        stopDripping.store(true);
        netTimings::gracePeriod = 10000ms;
    }

    bool get(const std::string& url, std::string& response, const std::string& fileName = {},
             bool verbose = false) {
        return net.get(url, "", "", "Quarvel", 2048, false, verbose, response, fileName);
    }

    std::string body;
    std::string trickle;
    // Atomic because server threads read it while the test thread sets it.
    std::atomic<bool> stopDripping{false};
    THttpServer http;
    TNet net;
    std::vector<std::string> statuses;
    std::vector<double> progressValues;
    // Holds every target file the tests write, so each run starts with an empty folder.
    TTemporaryFolder folder;
};

} // namespace

// /slow announces its length, so progress is reported; every value must lie in (0, 1]. With
// verbose on, the final status names the URL and is also the last status recorded.
TEST_F(DownloadTest, AnnouncedBodyIntoMemoryReportsProgressAndStatus) {
    std::string response;
    ASSERT_TRUE(get(http.url("/slow"), response, {}, true)) << response;
    EXPECT_EQ(response, body);
    EXPECT_EQ(net.status, "Done retrieving " + http.url("/slow"));
    EXPECT_EQ(statuses.front(), "Connected");
    EXPECT_EQ(statuses.back(), net.status);
    ASSERT_FALSE(progressValues.empty());
    for (double progress : progressValues) {
        EXPECT_GT(progress, 0.0);
        EXPECT_LE(progress, 1.0);
    }
}

// Without a length no progress is reported at all; the status omits the URL because verbose is off
// here.
TEST_F(DownloadTest, BodyWithoutLengthIsFetchedWholeWithoutProgress) {
    std::string response;
    ASSERT_TRUE(get(http.url("/chunked"), response)) << response;
    EXPECT_EQ(response, body);
    EXPECT_TRUE(progressValues.empty());
    EXPECT_EQ(net.status, "Done retrieving");
}

TEST_F(DownloadTest, IntoFileReplacesExistingFileAndLeavesResponseEmpty) {
    const auto target = folder.path / "song.mp3";
    // The existing 300000-byte file is longer than the 100000-byte body, so a plain overwrite
    // without truncation would leave stale bytes behind.
    writeWholeFile(target, std::string(300000, 'o'));
    std::string response = "left over";
    // When a file name is given, the body goes to the file and the response is cleared, even from
    // "left over".
    ASSERT_TRUE(get(http.url("/file"), response, target.string())) << response;
    EXPECT_EQ(response, "");
    EXPECT_EQ(readWholeFile(target), body);
}

TEST_F(DownloadTest, StatusTable) {
    struct TCase {
        std::string path;
        bool success;
        std::string response;
    };
    // Only 2xx answers with a body count as success: 204 fails, and 301 without a Location header
    // is an error, while /moved is followed to 203.
    const TCase cases[] = {
        {"/empty", true, ""},
        {"/status/203", true, "page of status 203"},
        {"/moved", true, "page of status 203"},
        {"/status/204", false, "Server error 204: Can't write to URL"},
        {"/status/404", false, "Server error 404: Can't write to URL"},
        {"/status/500", false, "Server error 500: Can't write to URL"},
        {"/status/301", false, "Server error 301: Can't write to URL"},
    };
    for (const TCase& testCase : cases) {
        SCOPED_TRACE(testCase.path);
        std::string response;
        EXPECT_EQ(get(http.url(testCase.path), response), testCase.success);
        EXPECT_EQ(response, testCase.response);
    }
    std::string response;
    // The same 404 with verbose on adds the URL after the message.
    EXPECT_FALSE(get(http.url("/status/404"), response, {}, true));
    EXPECT_EQ(response, "Server error 404: Can't write to URL " + http.url("/status/404"));
}

TEST_F(DownloadTest, FetchThatBringsNothingLeavesEarlierFileAlone) {
    struct TCase {
        std::string url;
        bool abortOnFirstPass;
        std::string response;
    };
    const std::string unreachable =
        "http://127.0.0.10:" + std::to_string(freeLoopbackPort("127.0.0.10")) + "/x";
    const TCase cases[] = {
        {unreachable, false, "System error 7 (Couldn't connect to server): Can't connect to host"},
        {http.url("/status/500"), false, "Server error 500: Can't write to URL"},
        {http.url("/status/404"), false, "Server error 404: Can't write to URL"},
        {http.url("/stall"), true, "Internet connection aborted!"},
    };
    const std::string goodCopy = patternBytes(5000);
    for (const TCase& testCase : cases) {
        SCOPED_TRACE(testCase.url);
        const auto earlier = folder.path / "earlier.ogg";
        const auto absent = folder.path / "absent.ogg";
        writeWholeFile(earlier, goodCopy);
        // The hook captures testCase by reference; it is reassigned in each iteration, so it
        // always sees the current case. For /stall it aborts on the first wait pass.
        net.processMessages = [&] {
            if (testCase.abortOnFirstPass)
                net.abort();
        };
        std::string response;
        // Each failure must leave the existing file byte for byte as it was and must not create
        // the absent one.
        EXPECT_FALSE(get(testCase.url, response, earlier.string()));
        EXPECT_EQ(response, testCase.response);
        EXPECT_EQ(readWholeFile(earlier), goodCopy);
        EXPECT_FALSE(get(testCase.url, response, absent.string()));
        EXPECT_FALSE(std::filesystem::exists(absent));
    }
}

// An empty body is a success, so it must truncate the earlier file to zero bytes, unlike the
// failures above.
TEST_F(DownloadTest, EmptyBodyReplacesEarlierFileWithEmptyOne) {
    const auto target = folder.path / "empty.ogg";
    writeWholeFile(target, "old");
    std::string response;
    ASSERT_TRUE(get(http.url("/empty"), response, target.string())) << response;
    EXPECT_TRUE(std::filesystem::exists(target));
    EXPECT_EQ(readWholeFile(target), "");
}

TEST_F(DownloadTest, BodyCutOffKeepsWhatArrived) {
    const auto target = folder.path / "cut.bin";
    std::string response;
    // The cut arrives after the first 50000 bytes, which stay in the file even though the call
    // fails.
    EXPECT_FALSE(get(http.url("/cut"), response, target.string(), true));
    EXPECT_EQ(response,
              "System error 18 (Transferred a partial file): Can't read from URL " + http.url("/cut"));
    EXPECT_EQ(readWholeFile(target), body.substr(0, body.size() / 2));
}

TEST_F(DownloadTest, LocalFailureTexts) {
    std::string response;
    // localhost is refused before any request is made, with or without verbose.
    EXPECT_FALSE(get("http://localhost/x", response, {}, true));
    EXPECT_EQ(response, "Invalid URL http://localhost/x");
    EXPECT_FALSE(get("http://localhost/x", response));
    EXPECT_EQ(response, "Invalid URL");

    const std::string missingFolderFile = (folder.path / "missing" / "a.wav").string();
    // The folder "missing" does not exist, so the target file cannot be opened.
    EXPECT_FALSE(get(http.url("/file"), response, missingFolderFile, true));
    EXPECT_EQ(response, "Can't open file " + missingFolderFile);

    // A path that passes the host rules but that no request can be made of.
    EXPECT_FALSE(get(http.url("/a b"), response, {}, true));
    // The space passes the host checks but makes the URL itself unusable.
    EXPECT_EQ(response, "System error 3 (URL using bad/illegal format or missing URL): Can't open URL " +
                            http.url("/a b"));
}

TEST_F(DownloadTest, RefusedPortFailsToConnect) {
    const int closedPort = freeLoopbackPort("127.0.0.10");
    const std::string url = "http://127.0.0.10:" + std::to_string(closedPort) + "/x";
    // With three attempts, the refused connection still ends in one failure text, which also
    // becomes the session status.
    net.attempts = 3;
    std::string response;
    EXPECT_FALSE(get(url, response, {}, true));
    EXPECT_EQ(response, "System error 7 (Couldn't connect to server): Can't connect to host 127.0.0.10");
    EXPECT_EQ(net.status, response);
}

TEST_F(DownloadTest, ServerThatClosesWithoutReplyFailsToSend) {
    // Reads the request, then closes the connection without a word.
    TRawServer silent([](int socket) { readRequestHead(socket); });
    std::string response;
    EXPECT_FALSE(get(silent.url("/x"), response, {}, true));
    EXPECT_EQ(response,
              "System error 52 (Server returned nothing (no headers, no data)): Can't write to URL " +
                  silent.url("/x"));
}

TEST_F(DownloadTest, AbortDuringSlowDripEndsTransfer) {
    int passes = 0;
    net.processMessages = [&] {
        // Aborts on the tenth wait pass. /drip would end by itself after about 0.5 s, so the 3 s
        // bound only rules out a wait far longer than the drip.
        if (++passes == 10)
            net.abort();
    };
    const auto started = std::chrono::steady_clock::now();
    std::string response;
    EXPECT_FALSE(get(http.url("/drip"), response));
    EXPECT_EQ(response, "Internet connection aborted!");
    EXPECT_EQ(net.status, "Internet connection aborted!");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

TEST_F(DownloadTest, AbortBeforeTransferHasNoEffectAndShutdownStopsIt) {
    // An abort before any transfer is running does not carry over to the next get.
    net.abort();
    std::string response;
    EXPECT_TRUE(get(http.url("/empty"), response));

    // applicationTerminated is a global flag; the session also ends its transfer when it is set
    // during the wait. It is cleared at once so later tests are not affected.
    net.processMessages = [] { applicationTerminated.store(true); };
    EXPECT_FALSE(get(http.url("/drip"), response));
    applicationTerminated.store(false);
    EXPECT_EQ(response, "Internet connection aborted!");
}

TEST_F(DownloadTest, SilentTransferEndsAfterTimeout) {
    // timeout is in milliseconds here: 1000 ms against a route that stays silent for up to 10 s.
    net.timeout = 1000;
    std::string response;
    EXPECT_FALSE(get(http.url("/stall"), response));
    // rfind(…, 0) == 0 checks only the prefix, since the rest of the text may vary.
    EXPECT_EQ(response.rfind("System error 28 (Timeout was reached): Can't read from URL", 0), 0u)
        << response;
}

TEST_F(DownloadTest, ThreadGivenUpAfterGracePeriodChangesNothingLater) {
    // After an abort, the session waits at most 20 ms for its worker before returning. The /stall
    // worker is still blocked then, so the call must return well under a second.
    netTimings::gracePeriod = 20ms;
    const auto target = folder.path / "given-up.bin";
    net.processMessages = [&] { net.abort(); };
    std::string response;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(get(http.url("/stall"), response, target.string()));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 900ms);
    EXPECT_EQ(response, "Internet connection aborted!");
    EXPECT_EQ(net.status, "Internet connection aborted!");

    // The session goes on working; the abandoned worker ends by itself later.
    net.processMessages = nullptr;
    // The next get must add exactly one status; a status posted by the abandoned worker would push
    // the count higher.
    const auto statusCount = statuses.size();
    std::string next;
    EXPECT_TRUE(get(http.url("/file"), next)) << next;
    EXPECT_EQ(next, body);
    EXPECT_EQ(response, "Internet connection aborted!");
    EXPECT_EQ(statuses.size(), statusCount + 1);
}

TEST_F(DownloadTest, WindowThatThrowsDuringWaitLeavesTargetFileAsReturned) {
    const auto target = folder.path / "thrown.bin";
    std::string response;
    net.processMessages = [&] {
        // Throws once at least 5 · 8192 = 40960 bytes have reached the file, so the exception
        // leaves the wait with the transfer still running.
        if (std::filesystem::exists(target) && std::filesystem::file_size(target) >= 5 * 8192)
            throw std::runtime_error("handler failed");
    };
    EXPECT_FALSE(get(http.url("/trickle"), response, target.string()));
    EXPECT_EQ(response, "Out of memory!");
    EXPECT_EQ(net.status, "Out of memory!");

    // The file keeps what had arrived, and the worker adds nothing once the call has returned.
    const std::string returned = readWholeFile(target);
    EXPECT_GE(returned.size(), 5u * 8192);
    EXPECT_EQ(returned, trickle.substr(0, returned.size()));
    // The trickle sends a piece every 5 ms, so 60 ms would bring about a dozen more pieces if the
    // worker were still writing.
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(readWholeFile(target).size(), returned.size());
}

TEST_F(DownloadTest, ConnectThatHangsEndsAfterTimeoutOnEveryAttempt) {
    // A listener whose backlog is full: the kernel drops further connection requests unanswered.
    const int listening = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.10", &address.sin_addr);
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The address has port 0, so the kernel picks a free one and getsockname reads it back.
    ASSERT_EQ(::listen(listening, 0), 0);
    socklen_t length = sizeof address;
    ::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length);
    std::vector<int> fillers;
    for (int i = 0; i < 3; ++i) {
        fillers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
        ::connect(fillers.back(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    // Gives the nonblocking filler connects time to land in the backlog before the real attempt.
    std::this_thread::sleep_for(20ms);

    net.timeout = 150;
    net.attempts = 2;
    const std::string url = "http://127.0.0.10:" + std::to_string(ntohs(address.sin_port)) + "/x";
    std::string response;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(get(url, response, {}, true));
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(response, "System error 28 (Timeout was reached): Can't connect to host 127.0.0.10");
    // Two attempts of 150 ms each must both time out: at least 300 ms in all, but far less than
    // 900 ms.
    EXPECT_GE(elapsed, 2 * 150ms);
    EXPECT_LT(elapsed, 900ms);
    for (int filler : fillers)
        ::close(filler);
    ::close(listening);
}

TEST_F(DownloadTest, WaitSleepsOnWorkerBetweenPasses) {
    // The drip runs for about half a second; the waiting side sleeps on the worker between passes.
    int passes = 0;
    net.processMessages = [&] { ++passes; };
    std::string response;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(get(http.url("/drip"), response));
    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(response.size(), 100u);
    // No spinning: at most one pass per few milliseconds.
    EXPECT_LT(passes, elapsed * 1000 / 2);
}

TEST_F(DownloadTest, PartFileReplacesTargetOnlyWhenReceivedWholeAndAccepted) {
    struct TCase {
        std::string path;
        bool abortOnFirstPass;
        bool accept;
        TPartDownloadResult result;
        std::string response;
    };
    const TCase cases[] = {
        {"/file", false, true, TPartDownloadResult::replaced, ""},
        {"/empty", false, true, TPartDownloadResult::replaced, ""},
        {"/file", false, false, TPartDownloadResult::refused, ""},
        {"/status/500", false, true, TPartDownloadResult::failed, "Server error 500: Can't write to URL"},
        {"/cut", false, true, TPartDownloadResult::failed,
         "System error 18 (Transferred a partial file): Can't read from URL"},
        {"/stall", true, true, TPartDownloadResult::failed, "Internet connection aborted!"},
    };
    const std::string goodCopy = patternBytes(5000);
    const auto target = folder.path / "Song.MP3";
    for (const TCase& testCase : cases) {
        SCOPED_TRACE(testCase.path + (testCase.accept ? "" : " refused"));
        writeWholeFile(target, goodCopy);
        net.processMessages = [&] {
            if (testCase.abortOnFirstPass)
                net.abort();
        };
        std::vector<std::string> heads;
        // The check runs while the .part file exists and receives the head of the download: the
        // first 4096 bytes of body for /file, an empty string for /empty. Its return value decides
        // whether the target is replaced.
        const auto check = [&](const std::string& head) {
            heads.push_back(head);
            EXPECT_TRUE(std::filesystem::exists(folder.path / "Song.MP3.part"));
            return testCase.accept;
        };
        std::string response = "left over";
        EXPECT_EQ(downloadViaPartFile(net, http.url(testCase.path), "Quarvel", 2048, target.string(), check,
                                      response),
                  testCase.result);
        EXPECT_EQ(response, testCase.response);
        // In every case, the .part file is gone when the call returns.
        EXPECT_FALSE(std::filesystem::exists(folder.path / "Song.MP3.part"));
        // On failure the check is never called; otherwise it is called exactly once. The target
        // keeps goodCopy unless the result is replaced.
        const bool received = testCase.result != TPartDownloadResult::failed;
        const std::string served = testCase.path == "/file" ? body : "";
        EXPECT_EQ(heads,
                  received ? std::vector<std::string>{served.substr(0, 4096)} : std::vector<std::string>{});
        EXPECT_EQ(readWholeFile(target),
                  testCase.result == TPartDownloadResult::replaced ? served : goodCopy);
    }
}

TEST_F(DownloadTest, PartFileThatCannotTakeTheTargetsPlaceFails) {
    // A folder of the target's name cannot be replaced by a file.
    const auto target = folder.path / "Song.MP3";
    // A non-empty directory at the target path cannot be replaced by the downloaded file.
    std::filesystem::create_directories(target / "inside");
    std::string response;
    EXPECT_EQ(
        downloadViaPartFile(net, http.url("/file"), "Quarvel", 2048, target.string(), nullptr, response),
        TPartDownloadResult::failed);
    EXPECT_EQ(response.rfind("System error ", 0), 0u) << response;
    EXPECT_NE(response.find("): Can't write file"), std::string::npos) << response;
    EXPECT_TRUE(std::filesystem::is_directory(target / "inside"));
    EXPECT_FALSE(std::filesystem::exists(partFilePath(target.string())));
}

TEST(DownloadDefaultPort, ExplicitPortZeroMeansTheSchemesPort) {
    // A server on port 80 of a loopback address that no other test run holds at the moment.
    httplib::Server server;
    server.Get("/x", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("on the default port", "text/plain");
    });
    std::string address;
    for (int last = 10; last < 60 && address.empty(); ++last) {
        const std::string candidate = "127.0.80." + std::to_string(last);
        if (server.bind_to_port(candidate, 80))
            address = candidate;
    }
    if (address.empty())
        GTEST_SKIP() << "port 80 cannot be listened on here (no permission, or all taken)";
    // Bound means listening: connections wait in the backlog until the loop runs.
    std::thread listener([&] { server.listen_after_bind(); });

    TNet net;
    // ":0", ":00" and no port at all must each reach the server on port 80.
    for (const std::string port : {":0", ":00", ""}) {
        SCOPED_TRACE(port);
        std::string response;
        EXPECT_TRUE(
            net.get("http://" + address + port + "/x", "", "", "Quarvel", 2048, false, false, response, ""))
            << response;
        EXPECT_EQ(response, "on the default port");
    }
    // stop is called only once the loop is running, so it cannot come before listen_after_bind and
    // leave the thread listening forever.
    while (!server.is_running())
        std::this_thread::sleep_for(1ms);
    server.stop();
    listener.join();
}

TEST(DownloadFileLimit, TargetThatTakesFewerBytesFails) {
    THttpServer http;
    const std::string body(200000, 'z');
    http.server.Get("/big", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(body, "application/octet-stream");
    });
    http.start();
    TTemporaryFolder folder;
    const auto target = (folder.path / "full.bin").string();

    // Files of this process may grow to 10 000 bytes only.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    getrlimit(RLIMIT_FSIZE, &previous);
    rlimit limited = previous;
    limited.rlim_cur = 10000;
    // The 200000-byte body cannot fit under 10000 bytes, so writing the file must fail partway
    // through.
    setrlimit(RLIMIT_FSIZE, &limited);
    TNet net;
    std::string response;
    const bool fetched = net.get(http.url("/big"), "", "", "Quarvel", 2048, false, true, response, target);
    // The old limit is restored before any assertion, so later file writes in the process are not
    // cut short.
    setrlimit(RLIMIT_FSIZE, &previous);

    EXPECT_FALSE(fetched);
    EXPECT_EQ(response, "System error 27 (File too large): Can't write file " + target);
}
