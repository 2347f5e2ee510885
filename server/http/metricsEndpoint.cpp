/*
 * Serves the metrics text on a listening socket of its own, through a daemon that polls in a
 * single internal thread. start opens the socket, hands it to the library and returns its port;
 * the destructor stops the daemon if one was started.
 */
#include "server/http/metricsEndpoint.h"

#include "server/http/listeningSocket.h"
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
    // Any other path or method gets 404 with "not found", so each request is answered on the
    // handler's first call.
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
    // Destroying after queuing only drops this function's reference; the queued response stays
    // with the connection until it is sent.
    MHD_destroy_response(response);
    return queued;
}

} // namespace

TMetricsEndpoint::~TMetricsEndpoint() {
    if (daemon)
        MHD_stop_daemon(daemon);
}

int TMetricsEndpoint::start(const std::string& host, int port) {
    const TListeningSocket socket = openListeningSocket(host, port, 64);
    if (socket.handle < 0)
        return -1;
    // One thread: a scrape every few seconds.
    daemon = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL, 0, nullptr, nullptr,
                              &answerMetrics, nullptr, MHD_OPTION_LISTEN_SOCKET, socket.handle,
                              MHD_OPTION_CONNECTION_TIMEOUT, 30u, MHD_OPTION_END);
    // If the daemon cannot start, the socket it never took over is closed here and -1 is returned,
    // as for a failed bind.
    if (!daemon) {
        ::close(socket.handle);
        return -1;
    }
    return socket.port;
}
