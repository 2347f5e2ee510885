/*
 * Answers readiness questions from one checker thread. A fresh cached result is returned at once;
 * otherwise the asker requests a check and waits up to its bound for it. Each check records the
 * part it is waiting on, for the timeout message.
 */
#include "server/node/readinessProbe.h"

namespace {

// How long one check's result stands for every asker.
constexpr auto resultLife = std::chrono::milliseconds(500);

} // namespace

TReadinessProbe::TReadinessProbe(TDatabase& database, TFileStore& files, std::chrono::milliseconds bound)
    : database(database), files(files), bound(bound), checker([this] { checkLoop(); }) {}

TReadinessProbe::~TReadinessProbe() {
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    checker.join();
}

std::string TReadinessProbe::problem() {
    std::unique_lock lock(mutex);
    // A result younger than 500 ms serves every asker; the checksDone > 0 condition keeps the
    // default lastDone from counting as a result.
    if (checksDone > 0 && TClock::now() - lastDone < resultLife)
        return lastProblem;
    // Waits for the count after the current one, so a check already running when asked also
    // satisfies the wait; while a check hangs, every later asker times out too.
    const unsigned long long awaited = checksDone + 1;
    checkWanted = true;
    wake.notify_all();
    if (wake.wait_for(lock, bound, [&] { return checksDone >= awaited; }))
        return lastProblem;
    // checkingWhat names the part the running check was waiting on when the bound passed.
    return std::string(checkingWhat) + " did not answer within " + std::to_string(bound.count()) + " ms";
}

void TReadinessProbe::checkLoop() {
    std::unique_lock lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return checkWanted || stopping; });
        if (stopping)
            return;
        checkWanted = false;
        checking = true;
        lock.unlock();
        std::string found = check();
        lock.lock();
        checking = false;
        lastProblem = std::move(found);
        lastDone = TClock::now();
        ++checksDone;
        wake.notify_all();
    }
}

std::string TReadinessProbe::check() {
    std::string problem;
    {
        std::lock_guard lock(mutex);
        checkingWhat = "the database";
    }
    if (!database.answers(problem))
        return "the database does not answer: " + problem;
    {
        std::lock_guard lock(mutex);
        checkingWhat = "the file store";
    }
    if (!files.answers(problem))
        return "the file store does not answer: " + problem;
    return "";
}
