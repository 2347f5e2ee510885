/*
 * Calls the sweep once per interval on a thread of its own, with the first call one interval after
 * construction; destruction wakes the wait and joins the thread.
 */
#include "server/node/periodicSweep.h"

TPeriodicSweep::TPeriodicSweep(std::chrono::seconds interval, std::function<void()> sweep)
    : interval(interval), sweep(std::move(sweep)), thread([this] { loop(); }) {}

TPeriodicSweep::~TPeriodicSweep() {
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    stopped.notify_all();
    thread.join();
}

void TPeriodicSweep::loop() {
    std::unique_lock lock(mutex);
    while (!stopped.wait_for(lock, interval, [this] { return stopping; })) {
        // The mutex is unlocked during the sweep, so the destructor can set stopping meanwhile;
        // the loop sees it at the next wait.
        lock.unlock();
        sweep();
        lock.lock();
    }
}
