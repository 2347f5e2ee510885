/*
 * Resolves host and port to one listening TCP socket and reports the port it really got. Any
 * failure while resolving, creating, binding or listening gives the default TListeningSocket with
 * handle -1, and a socket made along the way is closed.
 */
#include "server/http/listeningSocket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

TListeningSocket openListeningSocket(const std::string& host, int port, int backlog) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICSERV keeps the port text from being looked up as a service name; only the first
    // resolved address is tried.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
        return {};
    const int socketHandle = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    if (socketHandle >= 0)
        ::setsockopt(socketHandle, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    const bool bound = socketHandle >= 0 && ::bind(socketHandle, found->ai_addr, found->ai_addrlen) == 0 &&
                       ::listen(socketHandle, backlog) == 0;
    ::freeaddrinfo(found);
    if (!bound) {
        if (socketHandle >= 0)
            ::close(socketHandle);
        return {};
    }
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ::getsockname(socketHandle, reinterpret_cast<sockaddr*>(&address), &length);
    // The port is read back from the bound socket, so a request for port 0 reports the port the
    // system chose.
    return {socketHandle,
            ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                                                : reinterpret_cast<sockaddr_in&>(address).sin_port)};
}
