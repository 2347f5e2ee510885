#pragma once
// A socket listening on HOST:PORT (port 0: any free one), for the service's HTTP endpoints.

#include <string>

struct TListeningSocket {
    int handle = -1; // -1 when the address could not be bound
    int port = 0;    // the port it listens on
};

TListeningSocket openListeningSocket(const std::string& host, int port, int backlog);
