#pragma once
// Slows password guessing: after freeGuesses wrong passwords for a user ID from one source
// address, each further check from there for it waits its turn, one check per delay; the delay
// doubles with every wrong password up to a cap. Guessers slow themselves, not the owner coming
// from elsewhere. Unknown user IDs are counted the same way, so the delay tells nothing about
// which IDs exist. The waiting is done by the caller without a thread (a held connection).

#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

class TGuessGuard {
public:
    using TClock = std::chrono::steady_clock;
    TGuessGuard(std::chrono::milliseconds firstDelay, std::chrono::milliseconds maxDelay);
    // When a check for this user ID from this source may run; reserves that turn. Checks under
    // way count as wrong ones until they end, so that guesses sent all at once are slowed too.
    TClock::time_point reserveCheck(const std::string& source, const std::string& userId);
    // The request that reserved this turn has ended, whether or not it came to the check: a
    // turn of a client that went away holds back no later one.
    void endCheck(const std::string& source, const std::string& userId, TClock::time_point turn);
    // Whether checks for this user ID from this source wait their turn now.
    bool delayed(const std::string& source, const std::string& userId);
    // (source, user ID) pairs whose checks wait their turn now.
    int delayedUserIds();
    void recordFailure(const std::string& source, const std::string& userId);
    void recordSuccess(const std::string& source, const std::string& userId);

    static constexpr int freeGuesses = 5;

private:
    struct TGuesses {
        int failures = 0;
        std::multiset<TClock::time_point> turns; // given out, their requests not yet ended
        TClock::time_point lastFailure;
    };
    void forgetOld(TClock::time_point now);

    std::chrono::milliseconds firstDelay;
    std::chrono::milliseconds maxDelay;
    std::mutex mutex;
    std::unordered_map<std::string, TGuesses> guesses;
};
