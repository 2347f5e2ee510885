#pragma once
// HTTP side of the service: the service script at /cgi-bin/wmn.pl (GET commands and the
// multipart upload) and the web pages.

#include "server/conversionService.h"

#include <memory>

namespace httplib {
class Server;
}

class THttpEndpoint {
public:
    explicit THttpEndpoint(TConversionService& service);
    ~THttpEndpoint();
    // Binds host:port (port 0 picks a free one); returns the bound port or -1.
    int bind(const std::string& host, int port);
    // Serves until stop().
    bool run();
    void stop();

private:
    void install();
    TConversionService& service;
    std::unique_ptr<httplib::Server> server;
};
