#include "server/render/renderBudget.h"

#include <pthread.h>

#include <algorithm>

namespace {

thread_local TRenderBudget* currentBudget = nullptr;

// Reading a clock of another thread is a system call: a few microseconds for the handful of a
// job's threads, so every 5 ms costs nothing a render would notice.
constexpr std::int64_t readEveryNanoseconds = 5'000'000;

std::int64_t monotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

} // namespace

double clockSeconds(clockid_t clock) {
    timespec used{};
    if (clock_gettime(clock, &used) != 0)
        return 0;
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

TRenderBudget::TRenderBudget(double boundSeconds) : bound(boundSeconds) {}

TRenderBudget::TThreadScope::TThreadScope(TRenderBudget& budget)
    : budget(budget), previous(currentBudget), clock(CLOCK_THREAD_CPUTIME_ID) {
    pthread_getcpuclockid(pthread_self(), &clock);
    startSeconds = clockSeconds(clock);
    std::lock_guard lock(budget.mutex);
    budget.running.push_back({clock, startSeconds});
    currentBudget = &budget;
}

TRenderBudget::TThreadScope::~TThreadScope() {
    const double used = clockSeconds(clock) - startSeconds;
    {
        std::lock_guard lock(budget.mutex);
        auto counted =
            std::find_if(budget.running.begin(), budget.running.end(), [&](const TCountedThread& t) {
                return t.clock == clock && t.startSeconds == startSeconds;
            });
        if (counted != budget.running.end())
            budget.running.erase(counted);
        budget.finishedSeconds += std::max(0.0, used);
    }
    currentBudget = previous;
}

double TRenderBudget::usedSeconds() {
    // Under the lock: a thread's clock is read only while its scope, and so the thread, lives.
    std::lock_guard lock(mutex);
    double used = finishedSeconds;
    for (const TCountedThread& thread : running)
        used += std::max(0.0, clockSeconds(thread.clock) - thread.startSeconds);
    return used;
}

bool TRenderBudget::exceeded() {
    if (over.load(std::memory_order_relaxed))
        return true;
    const std::int64_t now = monotonicNanoseconds();
    std::int64_t next = nextReadNanoseconds.load(std::memory_order_relaxed);
    if (now < next || !nextReadNanoseconds.compare_exchange_strong(next, now + readEveryNanoseconds))
        return false;
    if (usedSeconds() > bound)
        over = true;
    return over;
}

TRenderBudget* currentRenderBudget() {
    return currentBudget;
}
