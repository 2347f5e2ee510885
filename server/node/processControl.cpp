#include "server/node/processControl.h"

#include "server/base/logLines.h"

#include <pthread.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <thread>

TTerminationSignals::TTerminationSignals() {
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

void TTerminationSignals::wait() const {
    int received = 0;
    sigwait(&signals, &received);
}

bool TTerminationSignals::serveUntilStopped(const std::function<bool()>& serve,
                                            const std::function<void()>& stop, const TServiceLog& log) const {
    std::atomic<bool> served{false};
    std::thread signalWaiter([&] {
        wait();
        if (served.load())
            return; // woken by the end of the run below
        log.write("stopping");
        stop();
    });
    const bool ran = serve();
    // The waiter may still be inside stop(): it ends before what it stops goes. Woken when the
    // run ended for another reason.
    served = true;
    pthread_kill(signalWaiter.native_handle(), SIGTERM);
    signalWaiter.join();
    return ran;
}

void exitAfter(std::chrono::milliseconds wait) {
    std::thread([wait] {
        std::this_thread::sleep_for(wait);
        writeLog(TLogLevel::Warning, "quarvel-service: the stop took too long; exiting now");
        std::_Exit(0);
    }).detach();
}

void raiseDescriptorLimit() {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
}
