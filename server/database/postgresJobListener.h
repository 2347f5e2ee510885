#pragma once
// Wakes idle renderers when any node queues a job: a connection of its own LISTENs on the
// queue's channel and calls back on each notification. Polling stays the fallback, so a
// lost connection only costs time; it is opened again after a short wait.

#include <atomic>
#include <functional>
#include <string>
#include <thread>

class TPostgresJobListener {
public:
    // The channel that submitted and released jobs are announced on.
    static constexpr const char* channel = "quarvel_jobs";

    TPostgresJobListener(std::string connectionAddress, std::function<void()> onQueued);
    ~TPostgresJobListener();
    TPostgresJobListener(const TPostgresJobListener&) = delete;
    TPostgresJobListener& operator=(const TPostgresJobListener&) = delete;

private:
    void listen();
    // Waits for notifications on one connection until it breaks or the listener stops.
    void listenOn(struct pg_conn* connection);

    std::string address;
    std::function<void()> onQueued;
    std::atomic<bool> stopping{false};
    std::thread thread;
};
