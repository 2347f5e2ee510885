#pragma once
// Runs the sweep of the stored files on a thread of its own, once per interval, until it is
// destroyed (a run in progress ends first).

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class TPeriodicSweep {
public:
    TPeriodicSweep(std::chrono::seconds interval, std::function<void()> sweep);
    ~TPeriodicSweep();
    TPeriodicSweep(const TPeriodicSweep&) = delete;
    TPeriodicSweep& operator=(const TPeriodicSweep&) = delete;

private:
    void loop();

    const std::chrono::seconds interval;
    const std::function<void()> sweep;
    std::mutex mutex;
    std::condition_variable stopped;
    bool stopping = false;
    std::thread thread;
};
