/*
 * Keeps the source of the request a thread is answering in a thread-local string, and turns a peer
 * socket address into such a source. TRequestSource sets that string on construction and puts back
 * the value it replaced on destruction, so scopes nest. current reads the string.
 */
#include "server/accounts/requestSource.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <utility>

namespace {
thread_local std::string currentSource;
} // namespace

TRequestSource::TRequestSource(std::string source)
    : previous(std::exchange(currentSource, std::move(source))) {}

TRequestSource::~TRequestSource() {
    currentSource = std::move(previous);
}

const std::string& TRequestSource::current() {
    return currentSource;
}

std::string requestSourceOf(const void* socketAddress) {
    if (!socketAddress)
        return "";
    sockaddr_storage address{};
    std::memcpy(&address, socketAddress, sizeof(sockaddr));
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        sockaddr_in ipv4{};
        std::memcpy(&ipv4, socketAddress, sizeof ipv4);
        ::inet_ntop(AF_INET, &ipv4.sin_addr, text, sizeof text);
        return text;
    }
    if (address.ss_family == AF_INET6) {
        sockaddr_in6 ipv6{};
        std::memcpy(&ipv6, socketAddress, sizeof ipv6);
        if (IN6_IS_ADDR_V4MAPPED(&ipv6.sin6_addr)) {
            ::inet_ntop(AF_INET, &ipv6.sin6_addr.s6_addr[12], text, sizeof text);
            return text;
        }
        // Clearing the low 64 bits leaves the /64 network, so 2001:db8::1 and 2001:db8::2 give the
        // same source.
        std::memset(&ipv6.sin6_addr.s6_addr[8], 0, 8);
        ::inet_ntop(AF_INET6, &ipv6.sin6_addr, text, sizeof text);
        return std::string(text) + "/64";
    }
    return "";
}
