#pragma once
// How the service's process meets the system: termination signals taken by one thread, so that
// the service stops cleanly, and as many descriptors as the process may have.

#include "server/node/serviceLog.h"

#include <chrono>
#include <csignal>
#include <functional>

class TTerminationSignals {
public:
    // Blocks SIGINT and SIGTERM in this thread and every thread it starts from now on; a broken
    // connection's SIGPIPE is ignored.
    TTerminationSignals();

    // Waits until one comes.
    void wait() const;
    // Runs serve on this thread; a termination signal meanwhile is logged and calls stop, which
    // makes serve return. Returns what serve returned.
    bool serveUntilStopped(const std::function<bool()>& serve, const std::function<void()>& stop,
                           const TServiceLog& log) const;

private:
    sigset_t signals;
};

// Ends the process with status 0 once `wait` has passed, whatever it is doing then: a stop that
// must not take longer (what is left undone is recovered as after a kill).
void exitAfter(std::chrono::milliseconds wait);

// Every client connection is a descriptor: takes all the process may have.
void raiseDescriptorLimit();
