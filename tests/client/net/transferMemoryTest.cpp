// Transfers that run out of memory while curl hands them the reply. Each case runs in a child
// process of its own whose address space is capped a few tens of megabytes above what it uses,
// while the server announces and sends far more than that.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>

#include <curl/curl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/netUnit.h"
#include "tests/client/net/loopbackServers.h"

namespace {

constexpr std::size_t headroom = 40 << 20;

// Takes the whole request, then announces nearly 2 GB and sends until the client goes away.
void endlessReply(int socket) {
    std::string head;
    char byte = 0;
    while (head.find("\r\n\r\n") == std::string::npos && ::recv(socket, &byte, 1, 0) == 1)
        head += byte;
    const std::string length = headerValue(head, "Content-Length");
    for (std::size_t left = length.empty() ? 0 : std::stoul(length); left > 0; --left)
        if (::recv(socket, &byte, 1, 0) != 1)
            return;
    const std::string replyHead = "HTTP/1.1 200 OK\r\nContent-Length: 2000000000\r\n\r\n";
    ::send(socket, replyHead.data(), replyHead.size(), MSG_NOSIGNAL);
    static const std::string piece(64 << 10, 'm');
    while (::send(socket, piece.data(), piece.size(), MSG_NOSIGNAL) > 0) {
    }
}

// Runs `transfer` with the address space capped and ends the process: exit code 0 when it
// failed with the out-of-memory text, else 1 with the response on the error output.
[[noreturn]] void runWithCappedMemory(const std::function<bool(TNet&, std::string&)>& transfer) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    pthread_attr_t defaults;
    std::size_t workerStack = 8 << 20;
    if (pthread_getattr_default_np(&defaults) == 0) {
        pthread_attr_getstacksize(&defaults, &workerStack);
        pthread_attr_destroy(&defaults);
    }
    std::size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    rlimit limited{};
    getrlimit(RLIMIT_AS, &limited);
    const rlimit previous = limited;
    limited.rlim_cur = pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) + workerStack + headroom;
    setrlimit(RLIMIT_AS, &limited);
    TNet net;
    std::string response;
    const bool succeeded = transfer(net, response);
    setrlimit(RLIMIT_AS, &previous);
    const bool expected = !succeeded && response == "Out of memory!" && net.status == response;
    std::fprintf(stderr, "%s: %s\n", succeeded ? "succeeded" : "failed", response.substr(0, 200).c_str());
    std::exit(expected ? 0 : 1);
}

} // namespace

TEST(TransferMemory, ReplyBeyondMemoryFailsWithOutOfMemory) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct TCase {
        const char* name;
        std::function<bool(TNet&, std::string&, const std::string& url, const std::string& file)> transfer;
    };
    const TCase cases[] = {
        {"download into memory",
         [](TNet& net, std::string& response, const std::string& url, const std::string&) {
             return net.get(url, "", "", "Quarvel", 2048, false, false, response, "");
         }},
        {"reply to an upload",
         [](TNet& net, std::string& response, const std::string& url, const std::string& file) {
             return net.post(url, "", "", "Quarvel", file, "BIN", "a.mid", {"CMD=submitmidi"}, 2048, false,
                             false, response);
         }},
    };
    for (const TCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EXIT(
            {
                TRawServer server(endlessReply);
                TTemporaryFolder folder;
                const std::string file = (folder.path / "a.mid").string();
                writeWholeFile(file, "MThd");
                runWithCappedMemory([&](TNet& net, std::string& response) {
                    return testCase.transfer(net, response, server.url("/big"), file);
                });
            },
            ::testing::ExitedWithCode(0), "failed: Out of memory!");
    }
}
