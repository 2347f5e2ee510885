/*
 * Declares the families that every subsystem adds to: counters of events, gauges of current levels
 * and histograms of durations. Each has its Prometheus name, its help text and, where given, its
 * label names.
 */
#pragma once
// The service's metrics, one set per process, which every subsystem adds to where its events
// happen. Names and units as Prometheus's conventions have them.

#include "server/metrics/metricsRegistry.h"

struct TServiceMetrics {
    // Labelled by command and by the answer's error code, with 0 for a request answered without
    // error; each distinct pair is a series of its own.
    TCounterFamily requests{"quarvel_requests_total",
                            "Requests answered, by command and error code (0: none)",
                            {"command", "code"}};
    // Bucket upper bounds in seconds, from 1 ms to 10 s, rising in steps of 1, 2.5 and 5 per
    // decade.
    THistogramFamily requestSeconds{"quarvel_request_duration_seconds",
                                    "Time from a request's head to its answer, by command",
                                    {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10},
                                    {"command"}};
    TCounterFamily uploadBytes{"quarvel_upload_bytes_total", "Request body bytes received for uploads"};
    TCounterFamily downloadBytes{"quarvel_download_bytes_total", "Audio file bytes sent to clients"};
    // Counts the queue shared by all nodes, unlike jobsRendering below, which counts this node's
    // renders alone.
    TGaugeFamily jobsWaiting{"quarvel_jobs_waiting", "Render jobs waiting in the queue (all nodes)"};
    TGaugeFamily jobsRendering{"quarvel_jobs_rendering", "Render jobs this node renders now"};
    // Renders take far longer than requests, so these bounds run from half a second to 500
    // seconds.
    THistogramFamily renderSeconds{"quarvel_render_duration_seconds",
                                   "Time to render and store a job, by format",
                                   {0.5, 1, 2.5, 5, 10, 25, 50, 100, 250, 500},
                                   {"format"}};
    TCounterFamily renderFailures{
        "quarvel_render_failures_total", "Render jobs that failed, by format", {"format"}};
    TCounterFamily refunds{"quarvel_refunds_total", "Upload fees refunded for failed jobs"};
    TCounterFamily requeues{"quarvel_jobs_requeued_total",
                            "Render jobs put back in the queue for a fault not their own, by cause",
                            {"cause"}};
    TCounterFamily leaseTakeovers{"quarvel_lease_takeovers_total",
                                  "Renders of this node stopped because their lease went to another node"};
    TCounterFamily databaseErrors{"quarvel_database_errors_total",
                                  "Database statements and connections that failed"};
    TCounterFamily storeErrors{"quarvel_store_errors_total", "File store requests that failed"};
    TGaugeFamily guessDelays{"quarvel_guess_delays", "User IDs whose password checks are delayed now"};
    TGaugeFamily connectionsOpen{"quarvel_connections_open", "HTTP connections open"};

    // Every family in the text exposition format.
    std::string render() const;
};

// Returns the same object on every call: a function-local static, initialised once even when
// several threads make the first call at the same moment.
TServiceMetrics& serviceMetrics();
