#pragma once
// Slows password guessing: after freeGuesses wrong passwords for a user ID, each further check
// for it waits its turn, one check per delay; the delay doubles with every wrong password up to
// a cap. Unknown user IDs are counted the same way, so the delay tells nothing about which IDs
// exist. The waiting is done by the caller without a thread (a held connection).

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

class TGuessGuard {
public:
    using TClock = std::chrono::steady_clock;
    TGuessGuard(std::chrono::milliseconds firstDelay, std::chrono::milliseconds maxDelay);
    // When a check for this user ID may run; reserves that turn. Checks under way count as
    // wrong ones until they end, so that guesses sent all at once are slowed as well.
    TClock::time_point reserveCheck(const std::string& userId);
    // The request that reserved a turn has ended (whether or not it came to the check).
    void endCheck(const std::string& userId);
    // Whether checks for this user ID wait their turn now.
    bool delayed(const std::string& userId);
    // User IDs whose checks wait their turn now.
    int delayedUserIds();
    void recordFailure(const std::string& userId);
    void recordSuccess(const std::string& userId);

    static constexpr int freeGuesses = 5;

private:
    struct TGuesses {
        int failures = 0;
        int checking = 0; // turns given out whose checks have not ended: a burst counts in full
        TClock::time_point lastTurn;
        TClock::time_point lastFailure;
    };
    void forgetOld(TClock::time_point now);

    std::chrono::milliseconds firstDelay;
    std::chrono::milliseconds maxDelay;
    std::mutex mutex;
    std::unordered_map<std::string, TGuesses> guesses;
};
