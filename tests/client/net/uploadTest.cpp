/*
 * Exercises the multipart upload of TNet::post against loopback servers: the exact bytes of the
 * request, the redraw of a boundary found in the file or a field, the texts of local and network
 * failures, and abort, timeout and grace-period behaviour. The fixture fixes the boundary seed in
 * SetUp, so boundariesOfSeed yields the very boundaries the upload is expected to draw, and resets
 * it in TearDown. Each request reaching the fixture's server goes through TCapture::receive, which
 * stores the head, body and surplus bytes under its mutex before replying. Tests therefore lock
 * capture.mutex only after post has returned.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <random>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/inetUpThread.h"
#include "net/multipartBody.h"
#include "net/netUnit.h"
#include "tests/client/net/loopbackServers.h"

using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

// Seed shared by the fixture and the tests; the tests expect the upload's boundary draws to match
// boundariesOfSeed with this seed.
const std::uint32_t testSeed = 4711;

// Replays drawBoundary on a fresh generator, so entry i is the boundary the i-th draw gives. The
// tests use entry 0 as the first choice and entry 1 as the redraw after a collision.
std::vector<std::string> boundariesOfSeed(std::uint32_t seed, int count) {
    std::mt19937 random(seed);
    std::vector<std::string> boundaries;
    for (int i = 0; i < count; ++i)
        boundaries.push_back(drawBoundary(random));
    return boundaries;
}

// Same size and seed give the same bytes each time; each byte is the low 8 bits of one 32-bit
// output.
std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random() & 0xFF);
    return bytes;
}

// Receives one request as raw bytes: the head, exactly the announced body, and whatever
// else the client sends within 50 ms (which must be nothing). Replies with a short page.
struct TCapture {
    // Guards the three strings below, which the server thread writes while the test thread reads
    // them.
    std::mutex mutex;
    std::string head;
    std::string body;
    std::string extra;

    // Reads until the blank line that ends the head, then exactly Content-Length body bytes, then
    // keeps whatever else turns up. If the peer closes before the head is complete, it returns
    // without storing or replying, so the previous capture stays in place.
    void receive(int socket) {
        std::string received;
        char chunk[65536];
        // The whole buffer is searched again after each recv, because the head can arrive split
        // over several reads.
        while (received.find("\r\n\r\n") == std::string::npos) {
            const ssize_t count = ::recv(socket, chunk, sizeof chunk, 0);
            if (count <= 0)
                return;
            received.append(chunk, static_cast<size_t>(count));
        }
        // The +4 skips the blank line itself; any body bytes that came in the same read stay in
        // requestBody.
        const auto headEnd = received.find("\r\n\r\n") + 4;
        std::string requestHead = received.substr(0, headEnd);
        std::string requestBody = received.substr(headEnd);
        const std::size_t length = std::stoul(headerValue(requestHead, "Content-Length"));
        // A client that closes early leaves the body short; the tests then see a Content-Length
        // that differs from body.size().
        while (requestBody.size() < length) {
            const ssize_t count = ::recv(socket, chunk, sizeof chunk, 0);
            if (count <= 0)
                break;
            requestBody.append(chunk, static_cast<size_t>(count));
        }
        // Bytes past the announced length are moved to extra, and the tests expect extra to be
        // empty.
        std::string more = requestBody.size() > length ? requestBody.substr(length) : std::string();
        requestBody.resize(std::min(requestBody.size(), length));
        pollfd waiting{socket, POLLIN, 0};
        // One non-blocking read after at most 50 ms catches only data sent soon after the body.
        if (::poll(&waiting, 1, 50) > 0) {
            const ssize_t count = ::recv(socket, chunk, sizeof chunk, MSG_DONTWAIT);
            if (count > 0)
                more.append(chunk, static_cast<size_t>(count));
        }
        {
            // Kept before the reply goes out, so the client never reads a stale capture.
            std::lock_guard lock(mutex);
            head = std::move(requestHead);
            body = std::move(requestBody);
            extra = std::move(more);
        }
        // The 8 in Content-Length is the length of "accepted", which the tests compare with the
        // response.
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 8\r\nConnection: close\r\n\r\naccepted";
        ::send(socket, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
};

class UploadTest : public ::testing::Test {
protected:
    // Fixing the seed makes the boundaries drawn by the upload repeatable across runs; TearDown
    // sets it back to 0 after each test.
    void SetUp() override { fixedBoundarySeed.store(testSeed); }
    void TearDown() override { fixedBoundarySeed.store(0); }

    // Sends the file as field "BIN" named "song.mid", together with the fixture's fields. Tests
    // that check failure texts pass true for verbose, which forces them to spell out bufferSize as
    // well.
    bool post(const std::string& url, const std::filesystem::path& file, std::string& response,
              int bufferSize = 2048, bool verbose = false) {
        return net.post(url, "", "", "Quarvel", file.string(), "BIN", "song.mid", fields, bufferSize, false,
                        verbose, response);
    }

    // Builds the exact body: one part per fieldValues entry in order, with an empty value giving
    // an empty content line, then the file part with its filename and Content-Type, then CRLF and
    // the closing delimiter with its trailing dashes.
    std::string expectedBody(const std::string& boundary, const std::string& fileBytes) const {
        std::string body;
        for (const auto& [name, value] : fieldValues)
            body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
                    value + "\r\n";
        body += "--" + boundary +
                "\r\nContent-Disposition: form-data; name=\"BIN\"; filename=\"song.mid\"\r\n"
                "Content-Type: application/upload\r\n\r\n";
        return body + fileBytes + "\r\n--" + boundary + "--\r\n";
    }

    // fields holds the "name=value" strings given to post, and fieldValues holds the same fields
    // split at the first '='; for example "PRM=a=b;c" becomes PRM with value "a=b;c". A test that
    // adds a field must add it to both.
    std::vector<std::string> fields{"FNM=song.mid", "CMD=submitmidi", "PRM=a=b;c", "EMPTY="};
    std::vector<std::pair<std::string, std::string>> fieldValues{
        {"FNM", "song.mid"}, {"CMD", "submitmidi"}, {"PRM", "a=b;c"}, {"EMPTY", ""}};
    TCapture capture;
    // Declared after capture, so the server is destroyed first and its handler never outlives the
    // capture it writes to.
    TRawServer server{[this](int socket) { capture.receive(socket); }};
    TTemporaryFolder folder;
    TNet net;
};

} // namespace

// Checks, for each file content, the request line, the boundary in Content-Type, a Content-Length
// equal to the bytes actually received, no Expect header, the User-Agent, the exact body and no
// trailing bytes.
TEST_F(UploadTest, BodyIsLaidOutByteForByteWithExactLength) {
    const std::vector<std::string> callerFields = fields;
    const std::string boundary = boundariesOfSeed(testSeed, 1)[0];
    struct TCase {
        const char* name;
        std::string bytes;
    };
    // The contents cover an empty file, a few bytes, a 39-byte file, 10000 bytes spanning several
    // 2048-byte buffers, and bytes that look like CRLF and delimiters.
    const TCase cases[] = {{"empty", ""},
                           {"tiny", "MThd"},
                           {"39 bytes", std::string(39, 'a')},
                           {"several chunks", randomBytes(10000, 1)},
                           {"crlf and dashes", "\r\n--\r\n--x--\r\n"}};
    for (const TCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto file = folder.path / "upload.mid";
        writeWholeFile(file, testCase.bytes);
        std::string response;
        ASSERT_TRUE(post(server.url("/cgi-bin/wmn.pl"), file, response)) << response;
        EXPECT_EQ(response, "accepted");
        std::lock_guard lock(capture.mutex);
        EXPECT_EQ(capture.head.rfind("POST /cgi-bin/wmn.pl HTTP/1.1\r\n", 0), 0u);
        EXPECT_EQ(headerValue(capture.head, "Content-Type"), "multipart/form-data; boundary=" + boundary);
        // receive trims the body to Content-Length, so this check together with the body
        // comparison shows that the announced length matches what was sent.
        EXPECT_EQ(headerValue(capture.head, "Content-Length"), std::to_string(capture.body.size()));
        EXPECT_EQ(headerValue(capture.head, "Expect"), "");
        EXPECT_EQ(headerValue(capture.head, "User-Agent"), "Quarvel");
        EXPECT_EQ(capture.body, expectedBody(boundary, testCase.bytes));
        EXPECT_EQ(capture.extra, "");
    }
    // The caller's field list must come back unchanged after all the posts.
    EXPECT_EQ(fields, callerFields);
    EXPECT_EQ(net.status, "Done retrieving");
}

// The boundary is 40 characters long: that is why 200000 - 40 places it at the very end and 65536
// - 20 makes it cover bytes 65516 to 65555, across the 64 KiB mark. Each time the first draw is
// found in the file and the second draw must be used.
TEST_F(UploadTest, BoundaryFoundInFileIsDrawnAgain) {
    const auto drawn = boundariesOfSeed(testSeed, 2);
    // At the start, across the first two 64 KiB windows of the search, and at the very end.
    for (const std::size_t offset : {0u, 65536u - 20u, 200000u - 40u}) {
        // Every pass starts from the same random bytes, so each file holds exactly one planted
        // copy.
        SCOPED_TRACE(offset);
        std::string bytes = randomBytes(200000, 2);
        bytes.replace(offset, drawn[0].size(), drawn[0]);
        const auto file = folder.path / "holds-boundary.mid";
        writeWholeFile(file, bytes);
        std::string response;
        ASSERT_TRUE(post(server.url("/up"), file, response)) << response;
        std::lock_guard lock(capture.mutex);
        EXPECT_EQ(headerValue(capture.head, "Content-Type"), "multipart/form-data; boundary=" + drawn[1]);
        EXPECT_EQ(capture.body, expectedBody(drawn[1], bytes));
    }
}

// Calls the search directly with 100-byte windows. Each case expects the first draw to be
// rejected, the second to be returned, and the file offset to be back at 0 for the upload that
// follows.
TEST(BoundarySearch, FindsBoundaryInAnyWindowOfTheFile) {
    const auto drawn = boundariesOfSeed(testSeed, 2);
    TTemporaryFolder folder;
    const auto path = folder.path / "search.bin";
    // Windows of 100 bytes that overlap by 39: inside the first, across the first two, in a
    // later one, at the end; and a file too short to hold a boundary at all.
    for (const std::size_t offset : {10u, 80u, 150u, 360u}) {
        // With windows overlapping by 39, any 40-byte copy lies wholly inside one window: offset
        // 80 covers 80 to 119, past the first window's end at 99.
        SCOPED_TRACE(offset);
        std::string bytes = randomBytes(400, 5);
        bytes.replace(offset, drawn[0].size(), drawn[0]);
        writeWholeFile(path, bytes);
        const int file = ::open(path.c_str(), O_RDONLY);
        // A fresh generator seeded like boundariesOfSeed, so its draws are drawn[0] and then
        // drawn[1].
        std::mt19937 random(testSeed);
        std::string boundary;
        EXPECT_EQ(findUniqueBoundary(file, {}, 100, random, boundary), TBoundarySearch::unique);
        EXPECT_EQ(boundary, drawn[1]);
        EXPECT_EQ(::lseek(file, 0, SEEK_CUR), 0);
        ::close(file);
    }
    // A 39-byte prefix cannot contain the 40-byte boundary, so the first draw is accepted even
    // though the file begins with most of it.
    writeWholeFile(path, drawn[0].substr(0, 39));
    const int file = ::open(path.c_str(), O_RDONLY);
    std::mt19937 random(testSeed);
    std::string boundary;
    EXPECT_EQ(findUniqueBoundary(file, {}, 100, random, boundary), TBoundarySearch::unique);
    EXPECT_EQ(boundary, drawn[0]);
    ::close(file);
}

// A field value holding the first draw forces a redraw just as file bytes do. The field is added
// to both lists so that expectedBody matches.
TEST_F(UploadTest, BoundaryInAFieldIsDrawnAgain) {
    const auto drawn = boundariesOfSeed(testSeed, 2);
    fields.push_back("XTRA=" + drawn[0]);
    fieldValues.emplace_back("XTRA", drawn[0]);
    const auto file = folder.path / "plain.mid";
    writeWholeFile(file, "MThd plain");
    std::string response;
    ASSERT_TRUE(post(server.url("/up"), file, response)) << response;
    std::lock_guard lock(capture.mutex);
    EXPECT_EQ(capture.body, expectedBody(drawn[1], "MThd plain"));
}

// The file holds all ten draws, each preceded by "::", so no draw is free and post must fail with
// the text below.
TEST_F(UploadTest, FileHoldingTenDrawnBoundariesCannotBeSent) {
    std::string bytes;
    for (const std::string& boundary : boundariesOfSeed(testSeed, 10))
        bytes += "::" + boundary;
    const auto file = folder.path / "all.mid";
    writeWholeFile(file, bytes);
    std::string response;
    EXPECT_FALSE(post(server.url("/up"), file, response, 2048, true));
    EXPECT_EQ(response, "Can't create unique multipart boundary! " + file.string());

    // Nine of them still leave the tenth draw free.
    bytes.resize(bytes.size() - 42);
    // Cutting 42 bytes, which is "::" plus one 40-character boundary, removes the tenth draw,
    // which then no longer collides.
    writeWholeFile(file, bytes);
    EXPECT_TRUE(post(server.url("/up"), file, response)) << response;
}

// Failures found before or while connecting, each with the exact text the test expects.
TEST_F(UploadTest, LocalFailureTexts) {
    const auto file = folder.path / "a.mid";
    writeWholeFile(file, "MThd");
    std::string response;
    EXPECT_FALSE(net.post("ftp://127.0.0.10/up", "", "", "Quarvel", file.string(), "BIN", "a.mid", fields,
                          2048, false, true, response));
    EXPECT_EQ(response, "Ivalid protocol ftp://");
    // The test expects this URL to be rejected locally with "Invalid URL", before any connection
    // is tried.
    EXPECT_FALSE(post("http://localhost/up", file, response, 2048, true));
    EXPECT_EQ(response, "Invalid URL http://localhost/up");
    // Missing; a folder; a file whose reading fails (address 0 of the process's memory).
    for (const std::filesystem::path& unreadable :
         {folder.path / "missing.mid", folder.path, std::filesystem::path("/proc/self/mem")}) {
        // A missing file, a directory and /proc/self/mem all give the same "Can't open file" text.
        EXPECT_FALSE(post(server.url("/up"), unreadable, response, 2048, true));
        EXPECT_EQ(response, "Can't open file " + unreadable.string());
    }
    // The space in the path makes curl report error 3 with its own wording ahead of the client's
    // text.
    EXPECT_FALSE(post(server.url("/a b"), file, response, 2048, true));
    EXPECT_EQ(response, "System error 3 (URL using bad/illegal format or missing URL): Can't write to URL " +
                            server.url("/a b"));

    const std::string closed = "http://127.0.0.10:" + std::to_string(freeLoopbackPort("127.0.0.10")) + "/up";
    EXPECT_FALSE(post(closed, file, response, 2048, true));
    EXPECT_EQ(response, "System error 7 (Couldn't connect to server): Can't connect to host 127.0.0.10");
}

// The read end of a pipe, reached through /proc, opens like a file but cannot seek back, which
// gives "Can't seek file".
TEST_F(UploadTest, FileThatCannotBeRewoundFails) {
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    // The write end stays open until after the post, so opening the read end through /proc does
    // not wait for a writer.
    ASSERT_EQ(::write(pipeEnds[1], "short", 5), 5);
    const std::string path = "/proc/self/fd/" + std::to_string(pipeEnds[0]);
    std::string response;
    EXPECT_FALSE(post(server.url("/up"), path, response, 2048, true));
    EXPECT_EQ(response, "Can't seek file " + path);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
}

TEST_F(UploadTest, ServerThatStopsReadingOrAnsweringFails) {
    const auto file = folder.path / "big.mid";
    // 8 MiB, far more than the socket buffers hold, so the body is still being written when the
    // server stops.
    writeWholeFile(file, randomBytes(8 << 20, 3));
    std::string response;

    // Closes after the request head: the body cannot be written.
    TRawServer closesEarly([](int socket) {
        // The head is read one byte at a time, so no body byte is consumed before the shutdown.
        char byte;
        std::string head;
        while (head.find("\r\n\r\n") == std::string::npos && ::recv(socket, &byte, 1, 0) == 1)
            head += byte;
        ::shutdown(socket, SHUT_RDWR);
    });
    EXPECT_FALSE(post(closesEarly.url("/up"), file, response, 2048, true));
    EXPECT_NE(response.find(": Can't write to URL " + closesEarly.url("/up")), std::string::npos) << response;
    // The system error number depends on how the closed socket is noticed, so only the start and
    // end of the text are checked.
    EXPECT_EQ(response.rfind("System error ", 0), 0u) << response;

    // Takes the whole body, then cuts its reply short.
    TRawServer cutsReply([](int socket) {
        TCapture swallow;
        std::string received;
        char chunk[65536];
        while (received.find("\r\n\r\n") == std::string::npos) {
            const ssize_t count = ::recv(socket, chunk, sizeof chunk, 0);
            if (count <= 0)
                return;
            received.append(chunk, static_cast<size_t>(count));
        }
        // Subtracts the body bytes that arrived together with the head from Content-Length to get
        // what is still to come.
        std::size_t left = std::stoul(headerValue(received, "Content-Length")) -
                           (received.size() - received.find("\r\n\r\n") - 4);
        while (left > 0) {
            // Never reads past the body, so the reply follows exactly the last byte of the
            // request.
            const ssize_t count = ::recv(socket, chunk, std::min(sizeof chunk, left), 0);
            if (count <= 0)
                return;
            left -= static_cast<size_t>(count);
        }
        // Announces 100 bytes but sends only 9 ("only part") before the handler ends, which curl
        // reports as error 18.
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly part";
        ::send(socket, reply.data(), reply.size(), MSG_NOSIGNAL);
    });
    EXPECT_FALSE(post(cutsReply.url("/up"), file, response, 2048, true));
    EXPECT_EQ(response,
              "System error 18 (Transferred a partial file): Can't read from URL " + cutsReply.url("/up"));
}

TEST_F(UploadTest, ReplyBeforeTheWholeBodyIsAFailure) {
    const auto file = folder.path / "big.mid";
    writeWholeFile(file, randomBytes(8 << 20, 5));
    // Answers as soon as the request head is in, then closes without reading the body.
    TRawServer answersEarly([](int socket) {
        // Like closesEarly, this reads only the head, then replies and half-closes while the body
        // is still being sent.
        char byte;
        std::string head;
        while (head.find("\r\n\r\n") == std::string::npos && ::recv(socket, &byte, 1, 0) == 1)
            head += byte;
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        ::send(socket, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::shutdown(socket, SHUT_WR);
        // Keeps the socket open a little longer after the half-close before the handler returns.
        std::this_thread::sleep_for(50ms);
    });
    std::string response;
    // The expected text carries no system error number, unlike the curl failures above.
    EXPECT_FALSE(post(answersEarly.url("/up"), file, response, 2048, true));
    EXPECT_EQ(response, "Error: Can't write to URL " + answersEarly.url("/up"));
}

TEST_F(UploadTest, AbortWhileServerDoesNotRead) {
    std::atomic<bool> release{false};
    // A handler that never reads: it waits up to 500 x 10 ms = 5 s, or until release is set after
    // post returns.
    TRawServer stuck([&](int) {
        for (int i = 0; i < 500 && !release.load(); ++i)
            std::this_thread::sleep_for(10ms);
    });
    const auto file = folder.path / "big.mid";
    writeWholeFile(file, randomBytes(16 << 20, 4));
    std::vector<double> progress;
    // Each progress value is recorded; the first must be 0.0 and the last below 1.0, since the
    // body never finishes.
    net.onProgress = [&](double value) { progress.push_back(value); };
    // Runs while the transfer is under way and aborts once 20 progress values have been recorded.
    net.processMessages = [&] {
        if (progress.size() == 20)
            net.abort();
    };
    std::string response;
    EXPECT_FALSE(post(stuck.url("/up"), file, response));
    // Set only after post has returned, so the stuck handler ends early instead of waiting out its
    // 5 s.
    release.store(true);
    EXPECT_EQ(response, "Internet connection aborted!");
    ASSERT_GE(progress.size(), 20u);
    EXPECT_EQ(progress.front(), 0.0);
    EXPECT_LT(progress.back(), 1.0);
}

TEST_F(UploadTest, ServerThatStopsReadingEndsAfterTimeout) {
    std::atomic<bool> release{false};
    TRawServer stuck([&](int) {
        for (int i = 0; i < 500 && !release.load(); ++i)
            std::this_thread::sleep_for(10ms);
    });
    const auto file = folder.path / "big.mid";
    writeWholeFile(file, randomBytes(16 << 20, 5));
    // The body fills the socket buffers at once and then stalls.
    net.timeout = 300;
    // With the timeout at 300, the wait must last at least 300 ms and end before 2500 ms, well
    // short of the handler's 5 s.
    std::string response;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(post(stuck.url("/up"), file, response, 2048, true));
    const auto elapsed = std::chrono::steady_clock::now() - started;
    release.store(true);
    EXPECT_EQ(response, "System error 28 (Timeout was reached): Can't write to URL " + stuck.url("/up"));
    EXPECT_GE(elapsed, 300ms);
    EXPECT_LT(elapsed, 2500ms);
}

TEST_F(UploadTest, ThreadGivenUpAfterGracePeriodChangesNothingLater) {
    // A 20 ms grace period, so post can give up on a worker that is still waiting inside curl; it
    // is set back to 10000 ms further down.
    netTimings::gracePeriod = 20ms;
    std::atomic<bool> release{false};
    TRawServer stuck([&](int) {
        for (int i = 0; i < 500 && !release.load(); ++i)
            std::this_thread::sleep_for(10ms);
    });
    const auto file = folder.path / "big.mid";
    writeWholeFile(file, randomBytes(16 << 20, 6));
    std::vector<std::string> statuses;
    net.onStatus = [&](TNet& session) { statuses.push_back(session.status); };
    // Aborts once the body has stalled for 20 passes: the worker then waits inside curl.
    double lastProgress = -1;
    // Counts consecutive progress reports that repeat the same positive value and resets on any
    // change or on 0, so 20 means the body has stalled.
    int stalledPasses = 0;
    net.onProgress = [&](double value) {
        stalledPasses = value > 0 && value == lastProgress ? stalledPasses + 1 : 0;
        lastProgress = value;
    };
    std::chrono::steady_clock::time_point aborted;
    // The abort comes while the worker is blocked sending to a server that does not read. aborted
    // is stamped on each call, so the check below measures from the last abort.
    net.processMessages = [&] {
        if (stalledPasses == 20) {
            aborted = std::chrono::steady_clock::now();
            net.abort();
        }
    };
    std::string response;
    EXPECT_FALSE(post(stuck.url("/up"), file, response));
    // post must return soon after the abort, without waiting for the stuck worker.
    EXPECT_LT(std::chrono::steady_clock::now() - aborted, 900ms);
    EXPECT_EQ(response, "Internet connection aborted!");
    EXPECT_EQ(net.status, "Internet connection aborted!");
    netTimings::gracePeriod = 10000ms;

    // The session goes on working while the abandoned worker ends by itself.
    net.processMessages = nullptr;
    // Taken before the second post, so the check at the end counts the status reports that came
    // after.
    const auto statusCount = statuses.size();
    writeWholeFile(folder.path / "next.mid", "MThd next");
    // Clearing processMessages stops the aborts; the same session must then succeed against the
    // fixture's server.
    EXPECT_TRUE(post(server.url("/up"), folder.path / "next.mid", response)) << response;
    EXPECT_EQ(response, "accepted");
    release.store(true);
    // Exactly one new status report: the second post's. None has come from the abandoned worker by
    // this point.
    EXPECT_EQ(statuses.size(), statusCount + 1);
}

// Uses a real multipart parser instead of raw bytes, and answers with status 500.
TEST(UploadToHttpServer, ReplyOfAnyStatusIsTheResponse) {
    THttpServer http;
    std::string seenFile, seenFields;
    // The handler reads the file part and two fields as the parser sees them, so the test can
    // check what arrived.
    http.server.Post("/cgi-bin/wmn.pl", [&](const httplib::Request& request, httplib::Response& response) {
        seenFile = request.get_file_value("BIN").content + "|" + request.get_file_value("BIN").filename;
        seenFields = request.get_file_value("CMD").content + "|" + request.get_file_value("PRM").content;
        response.status = 500;
        response.set_content("!ERR 1000", "text/plain");
    });
    http.start();
    TTemporaryFolder folder;
    // The s literal keeps the NUL bytes, so binary content must survive the upload unchanged.
    writeWholeFile(folder.path / "x.mid", "MThd\0\0\0\6"s);
    TNet net;
    std::string response;
    // post still returns true for a 500 reply, and the reply body becomes the response.
    EXPECT_TRUE(net.post(http.url("/cgi-bin/wmn.pl"), "", "", "Quarvel", (folder.path / "x.mid").string(),
                         "BIN", "x.mid", {"CMD=submitmidi", "PRM=mp3 128"}, 2048, false, false, response));
    EXPECT_EQ(response, "!ERR 1000");
    EXPECT_EQ(seenFile, "MThd\0\0\0\6|x.mid"s);
    EXPECT_EQ(seenFields, "submitmidi|mp3 128");
}
