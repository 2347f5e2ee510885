#pragma once
// GET /metrics on an address of its own (--metrics-listen), for a Prometheus that should not
// reach the address clients use.

#include <string>

struct MHD_Daemon;

class TMetricsEndpoint {
public:
    TMetricsEndpoint() = default;
    ~TMetricsEndpoint();
    TMetricsEndpoint(const TMetricsEndpoint&) = delete;
    TMetricsEndpoint& operator=(const TMetricsEndpoint&) = delete;

    // Serves host:port (port 0 picks a free one) from now on; the bound port, or -1.
    int start(const std::string& host, int port);

private:
    MHD_Daemon* daemon = nullptr;
};

// The content type of the text exposition format.
inline constexpr const char* metricsContentType = "text/plain; version=0.0.4; charset=utf-8";
