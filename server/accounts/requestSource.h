#pragma once
// Where the request that this thread answers comes from: wrong passwords are counted per source
// and user ID. The endpoint names the source around each call into the commands, which take no
// address of their own; each request is answered on one thread.

#include <string>

class TRequestSource {
public:
    explicit TRequestSource(std::string source);
    ~TRequestSource();
    TRequestSource(const TRequestSource&) = delete;
    TRequestSource& operator=(const TRequestSource&) = delete;

    // The source named on this thread; "" outside any request.
    static const std::string& current();

private:
    std::string previous;
};

// The source of a peer address (sockaddr_in or sockaddr_in6): an IPv4 address as it is, an
// IPv6 address by its /64 network, which one client usually holds whole.
std::string requestSourceOf(const void* socketAddress);
