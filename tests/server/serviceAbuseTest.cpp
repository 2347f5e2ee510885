// quarvel-service against clients that misbehave: slow or silent connections, bursts, password
// guessing, malformed HTTP and oversized bodies. Against the real binary, over loopback; the
// time limits are shortened by options so that no test waits long.

#include "tests/server/serviceHarness.h"
#include "tests/server/serviceTestSongs.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <zlib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <sstream>
#include <thread>

namespace {

using TClock = std::chrono::steady_clock;

double millisecondsSince(TClock::time_point start) {
    return std::chrono::duration<double, std::milli>(TClock::now() - start).count();
}

// A plain TCP connection to the service from a chosen loopback source address.
class TRawConnection {
public:
    TRawConnection(const TServiceProcess& service, const std::string& sourceAddress) {
        handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in source{};
        source.sin_family = AF_INET;
        ::inet_pton(AF_INET, sourceAddress.c_str(), &source.sin_addr);
        ::bind(handle, reinterpret_cast<sockaddr*>(&source), sizeof source);
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(static_cast<uint16_t>(service.port()));
        ::inet_pton(AF_INET, service.address().c_str(), &target.sin_addr);
        connected = ::connect(handle, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0;
    }
    ~TRawConnection() { ::close(handle); }
    TRawConnection(const TRawConnection&) = delete;
    TRawConnection& operator=(const TRawConnection&) = delete;

    bool send(const std::string& data) {
        std::size_t sent = 0;
        while (sent < data.size()) {
            const ssize_t count = ::send(handle, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (count <= 0)
                return false;
            sent += static_cast<std::size_t>(count);
        }
        return true;
    }
    // True when the service closed the connection (within the wait).
    bool closedWithin(int milliseconds) {
        pollfd entry{handle, POLLIN, 0};
        const auto deadline = TClock::now() + std::chrono::milliseconds(milliseconds);
        while (TClock::now() < deadline) {
            const int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count());
            if (::poll(&entry, 1, std::max(left, 1)) > 0) {
                char buffer[4096];
                const ssize_t count = ::recv(handle, buffer, sizeof buffer, MSG_DONTWAIT);
                if (count <= 0)
                    return true;
                reply.append(buffer, static_cast<std::size_t>(count));
            }
        }
        return false;
    }
    // Waits for one whole response (head and Content-Length bytes) or the connection's end.
    void replyWithin(int milliseconds) {
        const auto deadline = TClock::now() + std::chrono::milliseconds(milliseconds);
        while (TClock::now() < deadline && !replyComplete())
            if (closedWithin(10))
                return;
    }
    // What the service sent.
    std::string reply;
    bool connected = false;

private:
    bool replyComplete() const {
        const std::size_t end = reply.find("\r\n\r\n");
        const std::size_t length = reply.find("Content-Length: ");
        return end != std::string::npos && length != std::string::npos && length < end &&
               reply.size() >= end + 4 + std::stoul(reply.substr(length + 16));
    }
    int handle = -1;
};

std::string bodyOf(const std::string& reply) {
    const std::size_t end = reply.find("\r\n\r\n");
    return end == std::string::npos ? "" : reply.substr(end + 4);
}

std::string codeOf(const std::string& response) {
    if (response.rfind("!ERR ", 0) != 0)
        return response;
    return response.substr(5, response.find('\t') - 5);
}

const std::string mp3Cbr = "MP3,128,44100,C,2";
const std::string tooLarge = "!ERR 1050\tFile too large\t\t\n";
const std::string malformed = "!ERR 1051\tMalformed upload\t\t\n";

// A raw request and the status and body it must be answered with.
struct TExchange {
    const char* what;
    std::string request;
    int status;
    std::string body;
};

void expectAnswers(const TServiceProcess& service, const std::vector<TExchange>& exchanges) {
    for (const TExchange& exchange : exchanges) {
        TRawConnection connection(service, "127.0.0.1");
        EXPECT_TRUE(connection.send(exchange.request)) << exchange.what;
        connection.replyWithin(3000);
        EXPECT_EQ(connection.reply.substr(0, 12), "HTTP/1.1 " + std::to_string(exchange.status))
            << exchange.what;
        EXPECT_EQ(bodyOf(connection.reply), exchange.body) << exchange.what << ": " << connection.reply;
    }
}

// The bytes compressed as gzip (windowBits 31) or as HTTP's deflate, the zlib format (15).
std::string compressed(const std::string& bytes, int windowBits) {
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY);
    std::string output(deflateBound(&stream, bytes.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(output.data());
    stream.avail_out = static_cast<uInt>(output.size());
    deflate(&stream, Z_FINISH);
    output.resize(stream.total_out);
    deflateEnd(&stream);
    return output;
}

} // namespace

TEST(ServiceAbuse, SlowConnectionsLeaveOthersServed) {
    const std::string folder = makeTemporaryFolder("quarvel-slow");
    TServiceProcess service(folder, {"--workers", "0"});
    ASSERT_TRUE(service.running());
    const std::string password = service.newAccount("sam@example.org");

    // 500 request heads sent a byte at a time, from ten addresses, and 100 uploads that trickle.
    std::vector<std::unique_ptr<TRawConnection>> slow;
    for (int i = 0; i < 500; ++i) {
        slow.push_back(std::make_unique<TRawConnection>(service, "127.0.1." + std::to_string(1 + i % 10)));
        ASSERT_TRUE(slow.back()->connected) << i;
        slow.back()->send("G");
    }
    const std::string boundary = "TrickleBoundary";
    const std::string upload = multipartBody(boundary,
                                             {{"UID", "sam@example.org"},
                                              {"PWD", password},
                                              {"LNG", "us"},
                                              {"VER", "1.0"},
                                              {"CMD", "submitmidi"},
                                              {"PRM", mp3Cbr},
                                              {"FNM", "slow.MID"}},
                                             "BIN", "slow.MID", shortSong());
    for (int i = 0; i < 100; ++i) {
        slow.push_back(std::make_unique<TRawConnection>(service, "127.0.2." + std::to_string(1 + i % 10)));
        ASSERT_TRUE(slow.back()->connected) << i;
        slow.back()->send(
            "POST /cgi-bin/wmn.pl HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=" +
            boundary + "\r\nContent-Length: " + std::to_string(upload.size()) + "\r\n\r\n" +
            upload.substr(0, 50));
    }
    std::atomic<bool> trickling{true};
    std::thread trickle([&] {
        std::size_t offset = 50;
        while (trickling) {
            for (std::size_t i = 0; i < slow.size(); ++i)
                slow[i]->send(i < 500 ? std::string("E") : upload.substr(std::min(offset, upload.size()), 5));
            offset += 5;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    httplib::Client client(service.address(), service.port());
    client.set_connection_timeout(2, 0);
    client.set_read_timeout(2, 0);
    const std::string path =
        "/cgi-bin/wmn.pl?LNG=us&VER=1.0&UID=sam%40example.org&PWD=" + password + "&CMD=viewfunds";
    for (int attempt = 0; attempt < 5; ++attempt) {
        const auto start = TClock::now();
        const auto result = client.Get(path.c_str());
        EXPECT_EQ(result ? result->body : "no answer", "!VAL 5.00\n");
        EXPECT_LT(millisecondsSince(start), 500.0) << "a normal request waits for slow clients";
    }
    trickling = false;
    trickle.join();
}

// A body that keeps trickling is never silent for the idle time-out: it is cut when a window
// passes without its share of bytes. A body that comes whole within the window is answered.
TEST(ServiceAbuse, TricklingBodiesAreCut) {
    const std::string folder = makeTemporaryFolder("quarvel-trickle");
    TServiceProcess service(folder, {"--workers", "0", "--body-min-rate", "1000", "--body-rate-window-ms",
                                     "300", "--head-timeout-ms", "400"});
    ASSERT_TRUE(service.running());
    const std::string password = service.newAccount("tri@example.org");
    const std::string head = "POST /cgi-bin/wmn.pl HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; "
                             "boundary=b\r\nContent-Length: 10000\r\n\r\n";
    for (const std::string& sent : {head, head + std::string(200, 'x'), head + "\r\n--b\r\n"}) {
        TRawConnection trickle(service, "127.0.0.1");
        ASSERT_TRUE(trickle.send(sent));
        EXPECT_TRUE(trickle.closedWithin(10000)) << sent.size() - head.size() << " bytes of the body";
    }
    EXPECT_EQ(service.upload("tri@example.org", password, mp3Cbr, "whole.MID", shortSong()), "!VAL OK\n");
}

TEST(ServiceAbuse, RequestHeadsHaveADeadlineAndAddressesABound) {
    const std::string folder = makeTemporaryFolder("quarvel-deadline");
    TServiceProcess service(
        folder, {"--workers", "0", "--head-timeout-ms", "300", "--connections-per-address", "20"});
    ASSERT_TRUE(service.running());

    // A head that keeps coming, a byte every 50 ms, is cut at its deadline.
    TRawConnection dripping(service, "127.0.3.1");
    const auto start = TClock::now();
    bool closed = false;
    for (int i = 0; i < 60 && !closed; ++i) {
        dripping.send("x");
        closed = dripping.closedWithin(50);
    }
    EXPECT_TRUE(closed);
    EXPECT_GE(millisecondsSince(start), 250.0);
    EXPECT_LT(millisecondsSince(start), 2500.0);

    // A kept-alive connection gets the same deadline for its next head.
    TRawConnection kept(service, "127.0.3.2");
    kept.send("GET /cgi-bin/wmn.pl?CMD=nothing HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_FALSE(kept.closedWithin(100));
    EXPECT_NE(kept.reply.find("!ERR 1008"), std::string::npos) << kept.reply;
    EXPECT_TRUE(kept.closedWithin(2000));
}

TEST(ServiceAbuse, OneAddressHoldsABoundedNumberOfConnections) {
    const std::string folder = makeTemporaryFolder("quarvel-crowd");
    TServiceProcess service(folder, {"--workers", "0", "--connections-per-address", "20"});
    ASSERT_TRUE(service.running());
    std::vector<std::unique_ptr<TRawConnection>> crowd;
    for (int i = 0; i < 40; ++i)
        crowd.push_back(std::make_unique<TRawConnection>(service, "127.0.3.3"));
    int refused = 0;
    for (auto& connection : crowd)
        refused += connection->closedWithin(20) ? 1 : 0;
    EXPECT_EQ(refused, 20);
    EXPECT_EQ(codeOf(service.command({{"CMD", "nothing"}})), "1008");
}

TEST(ServiceAbuse, BurstOfUploadsIsAnsweredInFull) {
    const std::string folder = makeTemporaryFolder("quarvel-burst");
    TServiceProcess service(folder, {"--workers", "0", "--upload-fee", "0+0", "--max-midi-files", "1000"});
    ASSERT_TRUE(service.running());
    const std::string listening =
        runCommand("ss -ltnH 'sport = :" + std::to_string(service.port()) + "' 2>/dev/null");
    if (!listening.empty()) {
        // LISTEN, Recv-Q, Send-Q (the backlog), ...
        std::istringstream fields(listening);
        std::string state;
        long long queued = 0, backlog = 0;
        fields >> state >> queued >> backlog;
        EXPECT_GE(backlog, 1024) << listening;
    }
    const std::string password = service.newAccount("bea@example.org");
    const std::string song = shortSong();
    std::vector<std::future<std::string>> answers;
    std::atomic<int> ready{0};
    for (int i = 0; i < 200; ++i)
        answers.push_back(std::async(std::launch::async, [&, i] {
            ++ready;
            while (ready < 200)
                std::this_thread::yield();
            return service.upload("bea@example.org", password, mp3Cbr, "s" + std::to_string(i) + ".MID",
                                  song);
        }));
    int accepted = 0;
    for (auto& answer : answers)
        accepted += answer.get() == "!VAL OK\n" ? 1 : 0;
    EXPECT_EQ(accepted, 200);
    EXPECT_EQ(service.account("bea@example.org", password, "listmidi").rfind("!VAL 200\n", 0), 0u);
}

TEST(ServiceAbuse, PasswordGuessingIsSlowedWithoutHoldingThreads) {
    const std::string folder = makeTemporaryFolder("quarvel-guess");
    TServiceProcess service(folder,
                            {"--workers", "0", "--guess-delay-ms", "200", "--guess-delay-max-ms", "400"});
    ASSERT_TRUE(service.running());
    const std::string password = service.newAccount("gus@example.org");
    auto timed = [&](const std::string& email, const std::string& secret) {
        const auto start = TClock::now();
        const std::string answer = service.account(email, secret, "viewfunds");
        return std::make_pair(codeOf(answer), millisecondsSince(start));
    };
    for (const std::string email : {"gus@example.org", "nobody@example.org"}) {
        const std::string wrongCode = email[0] == 'g' ? "1019" : "1018";
        for (int i = 0; i < 5; ++i)
            EXPECT_LT(timed(email, "wrong").second, 150.0) << email << " guess " << i;
        // Then one check per delay: 200 ms, 400 ms, and no more than that.
        for (const double wait : {200.0, 400.0, 400.0}) {
            const auto [code, milliseconds] = timed(email, "wrong");
            EXPECT_EQ(code, wrongCode);
            EXPECT_GE(milliseconds, wait - 20) << email;
            EXPECT_LT(milliseconds, wait + 350) << email;
        }
        if (email[0] == 'g') {
            // The right password that passed before is no guess: answered at once, and the
            // account is free again.
            EXPECT_LT(timed(email, password).second, 150.0);
            EXPECT_LT(timed(email, "wrong").second, 150.0);
        }
    }

    // Guesses sent all at once: five are checked at once, the others one per delay.
    {
        TServiceProcess quick(makeTemporaryFolder("quarvel-burst-guess"),
                              {"--workers", "0", "--guess-delay-ms", "30", "--guess-delay-max-ms", "30"});
        ASSERT_TRUE(quick.running());
        const auto start = TClock::now();
        std::vector<std::future<std::string>> guesses;
        for (int i = 0; i < 20; ++i)
            guesses.push_back(std::async(std::launch::async, [&quick, i] {
                return codeOf(quick.account("ray@example.org", "guess" + std::to_string(i), "viewfunds"));
            }));
        for (auto& guess : guesses)
            EXPECT_EQ(guess.get(), "1018");
        EXPECT_GE(millisecondsSince(start), 15 * 30 - 20);
    }

    // Held checks take no thread: 30 user IDs locked, one held check each, and meanwhile an
    // ordinary request is answered at once.
    for (int id = 0; id < 30; ++id)
        for (int i = 0; i < 5; ++i)
            service.account("guess" + std::to_string(id) + "@example.org", "wrong", "viewfunds");
    const auto start = TClock::now();
    std::vector<std::future<std::string>> held;
    for (int id = 0; id < 30; ++id)
        held.push_back(std::async(std::launch::async, [&, id] {
            return codeOf(
                service.account("guess" + std::to_string(id) + "@example.org", "wrong", "viewfunds"));
        }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto ordinary = TClock::now();
    EXPECT_EQ(service.account("gus@example.org", password, "viewfunds"), "!VAL 5.00\n");
    // Held checks that took threads would keep it waiting for a delay (200 ms) at least.
    EXPECT_LT(millisecondsSince(ordinary), 180.0);
    for (auto& answer : held)
        EXPECT_EQ(answer.get(), "1018");
    EXPECT_LT(millisecondsSince(start), 1000.0) << "the held checks ran side by side";
}

// A guesser slows itself, not the owner: 100 connections guess at one account from one address
// while the owner's right password is answered, whether it comes from another address or from
// the guessers' own (once it passed). The held guesses wait a minute each; the bounds below only
// stop the test from waiting for them.
TEST(ServiceAbuse, GuessersDoNotLockTheOwnerOut) {
    const std::string folder = makeTemporaryFolder("quarvel-owner");
    std::string password;
    {
        TServiceProcess first(folder, {"--workers", "0"});
        ASSERT_TRUE(first.running());
        password = first.newAccount("own@example.org");
    }
    // A new process: the right password is remembered nowhere yet.
    TServiceProcess service(folder,
                            {"--workers", "0", "--guess-delay-ms", "60000", "--guess-delay-max-ms", "60000"});
    ASSERT_TRUE(service.running());
    auto request = [](const std::string& secret) {
        return "GET /cgi-bin/wmn.pl?LNG=us&VER=1.0&UID=own%40example.org&PWD=" + secret +
               "&CMD=viewfunds HTTP/1.1\r\nHost: x\r\n\r\n";
    };
    std::vector<std::unique_ptr<TRawConnection>> guessers;
    for (int i = 0; i < 105; ++i) {
        guessers.push_back(std::make_unique<TRawConnection>(service, "127.0.0.1"));
        ASSERT_TRUE(guessers.back()->connected);
        ASSERT_TRUE(guessers.back()->send(request("guess" + std::to_string(i))));
    }
    for (const std::string source : {"127.0.0.2", "127.0.0.1"}) {
        TRawConnection owner(service, source);
        ASSERT_TRUE(owner.send(request(password)));
        owner.replyWithin(20000);
        EXPECT_EQ(bodyOf(owner.reply), "!VAL 5.00\n") << "from " << source;
    }
    // Guessers that hang up give their turns back; the service stays as it was.
    guessers.clear();
    TRawConnection owner(service, "127.0.0.1");
    ASSERT_TRUE(owner.send(request(password)));
    owner.replyWithin(20000);
    EXPECT_EQ(bodyOf(owner.reply), "!VAL 5.00\n");
}

TEST(ServiceAbuse, UnknownAndKnownUserIdsTakeTheSameTime) {
    const std::string folder = makeTemporaryFolder("quarvel-timing");
    // No waits after wrong guesses, so that enough of them can be timed: the fastest of each
    // side stands even when the machine is busy with other work for a while.
    TServiceProcess service(folder,
                            {"--workers", "0", "--password-iterations", "60000", "--guess-delay-ms", "0"});
    ASSERT_TRUE(service.running());
    service.newAccount("tim@example.org");
    // The fastest of several wrong guesses each, taken in turns.
    double known = 1e9, unknown = 1e9;
    for (int i = 0; i < 12; ++i)
        for (const std::string& email :
             {std::string("tim@example.org"), "nobody" + std::to_string(i) + "@example.org"}) {
            const auto start = TClock::now();
            service.account(email, "wrong" + std::to_string(i), "viewfunds");
            double& fastest = email[0] == 't' ? known : unknown;
            fastest = std::min(fastest, millisecondsSince(start));
        }
    EXPECT_GT(unknown, known * 0.5) << "known " << known << " ms, unknown " << unknown << " ms";
    EXPECT_LT(unknown, known * 2.0) << "known " << known << " ms, unknown " << unknown << " ms";
}

TEST(ServiceAbuse, MalformedHttpAndOversizedBodies) {
    const std::string folder = makeTemporaryFolder("quarvel-protocol");
    TServiceProcess service(folder, {"--workers", "0", "--max-midi-bytes", "20000"});
    ASSERT_TRUE(service.running());
    const std::string unknown = "!ERR 1008\tUnknown command\t\t\n";
    const std::string chunkedHead = "Transfer-Encoding: chunked\r\n\r\n";
    const std::string uploadHead =
        "POST /cgi-bin/wmn.pl HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=b\r\n";
    const std::string bigChunk = "20000\r\n" + std::string(0x20000, 'x') + "\r\n";
    const std::vector<TExchange> cases = {
        {"unknown path", "GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n", 404, unknown},
        {"unknown method", "DELETE /cgi-bin/wmn.pl HTTP/1.1\r\nHost: x\r\n\r\n", 404, unknown},
        {"post to a page", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 404, unknown},
        {"command with a body",
         "GET /cgi-bin/wmn.pl?CMD=x HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", 200, unknown},
        // Far longer than any command, still answered by the service: up to the library's read
        // buffer (32 KB); past it the library answers 414 itself.
        {"long address",
         "GET /cgi-bin/wmn.pl?CMD=viewfunds&UID=" + std::string(24000, 'a') + " HTTP/1.1\r\n\r\n", 200,
         "!ERR 1018\tUnknown user ID\t\t\n"},
        {"announced body too large", uploadHead + "Content-Length: 900000000\r\n\r\n", 200, tooLarge},
        // Bodies without an announced length are answered as soon as they pass the limit.
        {"chunked upload past the limit", uploadHead + chunkedHead + bigChunk, 413, tooLarge},
        {"chunked form past the limit",
         "POST /addfunds.html HTTP/1.1\r\nHost: x\r\n" + chunkedHead + "2400\r\n" + std::string(0x2400, 'a'),
         413, malformed},
    };
    expectAnswers(service, cases);

    // A client that goes on sending after that answer is cut off after a bounded amount: the
    // rest of the body is neither stored nor read.
    TRawConnection chunked(service, "127.0.0.1");
    ASSERT_TRUE(chunked.send(uploadHead + chunkedHead));
    int chunksSent = 0;
    while (chunksSent < 1500 && chunked.send(bigChunk)) // up to 196 MB
        ++chunksSent;
    EXPECT_LT(chunksSent, 400) << "more than 50 MB were taken";
    chunked.replyWithin(1000);
    EXPECT_EQ(bodyOf(chunked.reply), tooLarge);
    EXPECT_EQ(codeOf(service.command({{"CMD", "nothing"}})), "1008");
}

TEST(ServiceAbuse, CurlStopsSendingOnceTheLimitIsPassed) {
    const std::string folder = makeTemporaryFolder("quarvel-curl-limit");
    TServiceProcess service(folder, {"--workers", "0", "--max-midi-bytes", "20000"});
    ASSERT_TRUE(service.running());
    // 200 MB without an announced length, as curl sends a body it does not know the size of.
    struct TSource {
        std::size_t left = 200u << 20;
        static std::size_t read(char* buffer, std::size_t size, std::size_t count, void* self) {
            auto& source = *static_cast<TSource*>(self);
            const std::size_t taken = std::min(size * count, source.left);
            std::memset(buffer, 'x', taken);
            source.left -= taken;
            return taken;
        }
    } source;
    std::string answer;
    CURL* curl = curl_easy_init();
    ASSERT_NE(curl, nullptr);
    const std::string url =
        "http://" + service.address() + ":" + std::to_string(service.port()) + "/cgi-bin/wmn.pl";
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: multipart/form-data; boundary=b");
    headers = curl_slist_append(headers, "Transfer-Encoding: chunked");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "POST");
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, &TSource::read);
    curl_easy_setopt(curl, CURLOPT_READDATA, &source);
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* data, std::size_t size, std::size_t count, void* text) {
            static_cast<std::string*>(text)->append(data, size * count);
            return size * count;
        });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    const CURLcode result = curl_easy_perform(curl);
    long status = 0;
    curl_off_t uploaded = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(curl, CURLINFO_SIZE_UPLOAD_T, &uploaded);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    EXPECT_EQ(result, CURLE_OK) << curl_easy_strerror(result);
    EXPECT_EQ(status, 413);
    EXPECT_EQ(answer, tooLarge);
    EXPECT_LT(uploaded, 16 << 20) << "curl sent on after the answer";
}

TEST(ServiceAbuse, CompressedBodiesAreDecodedWithinTheLimit) {
    const std::string folder = makeTemporaryFolder("quarvel-compressed");
    TServiceProcess service(folder, {"--workers", "0", "--max-midi-bytes", "20000"});
    ASSERT_TRUE(service.running());
    const std::string password = service.newAccount("zoe@example.org");
    const std::string boundary = "CompressedBoundary";
    auto uploadBody = [&](const std::string& fileName, const std::string& fileBytes) {
        return multipartBody(boundary,
                             {{"UID", "zoe@example.org"},
                              {"PWD", password},
                              {"LNG", "us"},
                              {"VER", "1.0"},
                              {"CMD", "submitmidi"},
                              {"PRM", mp3Cbr},
                              {"FNM", fileName}},
                             "BIN", fileName, fileBytes);
    };
    auto head = [&](const std::string& encodings, std::size_t length) {
        return "POST /cgi-bin/wmn.pl HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=" +
               boundary + "\r\n" + encodings + "Content-Length: " + std::to_string(length) + "\r\n\r\n";
    };
    const std::string gzipped = compressed(uploadBody("gz.MID", shortSong()), 31);
    const std::string deflated = compressed(uploadBody("zl.MID", shortSong()), 15);
    const std::string unused = compressed(uploadBody("no.MID", shortSong()), 31); // a name not taken
    // 16 MB of file that compress to some 16 KB: the first 8 KB alone decode past the limit.
    const std::string bomb = compressed(uploadBody("bomb.MID", std::string(16 << 20, '\0')), 31);
    const std::string accepted = "!VAL OK\n";
    const std::vector<TExchange> cases = {
        {"gzip upload", head("Content-Encoding: gzip\r\n", gzipped.size()) + gzipped, 200, accepted},
        {"deflate upload", head("Content-Encoding: Deflate \r\n", deflated.size()) + deflated, 200, accepted},
        {"compressed bomb, answered before its end",
         head("Content-Encoding: gzip\r\n", bomb.size()) + bomb.substr(0, 8192), 413, tooLarge},
        {"gzip cut short",
         head("Content-Encoding: gzip\r\n", unused.size() - 9) + unused.substr(0, unused.size() - 9), 200,
         malformed},
        {"bytes after the gzip end", head("Content-Encoding: gzip\r\n", unused.size() + 3) + unused + "abc",
         200, malformed},
        {"unknown content coding", head("Content-Encoding: br\r\n", gzipped.size()) + gzipped, 415,
         malformed},
        {"two content codings", head("Content-Encoding: gzip, gzip\r\n", gzipped.size()) + gzipped, 415,
         malformed},
        // A body in an unknown transfer coding would end only with the connection.
        {"unknown transfer coding", head("Transfer-Encoding: gzip\r\n", gzipped.size()) + gzipped, 501,
         malformed},
    };
    expectAnswers(service, cases);
    EXPECT_EQ(service.account("zoe@example.org", password, "listmidi").rfind("!VAL 2\n", 0), 0u);
}
