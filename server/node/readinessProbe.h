#pragma once
// Whether the service can take work now: the database and the file store each answer a small
// request. Load balancers ask every second or so, from several places: one check runs at a
// time, and its result serves every asker for a moment. A check that hangs (a store that takes
// connections and never answers) is reported once the asker's bound passed.

#include "server/database/database.h"
#include "server/files/fileStore.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class TReadinessProbe {
public:
    TReadinessProbe(TDatabase& database, TFileStore& files, std::chrono::milliseconds bound);
    ~TReadinessProbe();
    TReadinessProbe(const TReadinessProbe&) = delete;
    TReadinessProbe& operator=(const TReadinessProbe&) = delete;

    // "" when both answered; otherwise what did not, and why.
    std::string problem();

private:
    using TClock = std::chrono::steady_clock;
    void checkLoop();
    std::string check();

    TDatabase& database;
    TFileStore& files;
    const std::chrono::milliseconds bound;

    std::mutex mutex;
    std::condition_variable wake;
    bool checkWanted = false;
    bool checking = false;
    bool stopping = false;
    const char* checkingWhat = ""; // the part the running check waits for
    unsigned long long checksDone = 0;
    TClock::time_point lastDone;
    std::string lastProblem;
    std::thread checker;
};
