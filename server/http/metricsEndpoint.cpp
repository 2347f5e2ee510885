#include "server/http/metricsEndpoint.h"

#include "server/metrics/serviceMetrics.h"

#include <microhttpd.h>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace {

MHD_Result answerMetrics(void*, MHD_Connection* connection, const char* url, const char* method, const char*,
                         const char*, std::size_t*, void**) {
    const bool found = std::strcmp(url, "/metrics") == 0 && std::strcmp(method, "GET") == 0;
    const std::string text = found ? serviceMetrics().render() : "not found\n";
    MHD_Response* response =
        MHD_create_response_from_buffer(text.size(), const_cast<char*>(text.data()), MHD_RESPMEM_MUST_COPY);
    if (!response)
        return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE,
                            found ? metricsContentType : "text/plain");
    const MHD_Result queued =
        MHD_queue_response(connection, found ? MHD_HTTP_OK : MHD_HTTP_NOT_FOUND, response);
    MHD_destroy_response(response);
    return queued;
}

} // namespace

TMetricsEndpoint::~TMetricsEndpoint() {
    if (daemon)
        MHD_stop_daemon(daemon);
}

int TMetricsEndpoint::start(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
        return -1;
    const int socketHandle = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    if (socketHandle >= 0)
        ::setsockopt(socketHandle, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    const bool bound = socketHandle >= 0 && ::bind(socketHandle, found->ai_addr, found->ai_addrlen) == 0 &&
                       ::listen(socketHandle, 64) == 0;
    ::freeaddrinfo(found);
    if (!bound) {
        if (socketHandle >= 0)
            ::close(socketHandle);
        return -1;
    }
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ::getsockname(socketHandle, reinterpret_cast<sockaddr*>(&address), &length);
    // One thread: a scrape every few seconds.
    daemon = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL, 0, nullptr, nullptr,
                              &answerMetrics, nullptr, MHD_OPTION_LISTEN_SOCKET, socketHandle,
                              MHD_OPTION_CONNECTION_TIMEOUT, 30u, MHD_OPTION_END);
    if (!daemon) {
        ::close(socketHandle);
        return -1;
    }
    return ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                                               : reinterpret_cast<sockaddr_in&>(address).sin_port);
}
