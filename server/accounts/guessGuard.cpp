#include "server/accounts/guessGuard.h"

#include "server/accounts/userIdKey.h"

#include <algorithm>
#include <cctype>

namespace {
// Wrong passwords are forgotten after this long without another one.
constexpr auto forgetAfter = std::chrono::hours(1);
constexpr std::size_t maxRemembered = 100000;
} // namespace

TGuessGuard::TGuessGuard(std::chrono::milliseconds firstDelay, std::chrono::milliseconds maxDelay)
    : firstDelay(firstDelay), maxDelay(std::max(firstDelay, maxDelay)) {}

TGuessGuard::TClock::time_point TGuessGuard::reserveCheck(const std::string& userId) {
    const auto now = TClock::now();
    std::lock_guard lock(mutex);
    if (guesses.size() >= maxRemembered)
        forgetOld(now);
    TGuesses& entry = guesses[userIdKey(userId)];
    if (entry.failures > 0 && now - entry.lastFailure > forgetAfter)
        entry = TGuesses();
    const int counted = entry.failures + entry.checking;
    ++entry.checking;
    if (counted < freeGuesses)
        return now;
    const int doublings = std::min(counted - freeGuesses, 20);
    const auto delay = std::min<std::chrono::milliseconds>(firstDelay * (1LL << doublings), maxDelay);
    // A full delay after the previous turn or from now: the first held guess of a burst, sent
    // before any failure was recorded, waits its delay too.
    entry.lastTurn = std::max(now, entry.lastTurn) + delay;
    return entry.lastTurn;
}

bool TGuessGuard::delayed(const std::string& userId) {
    std::lock_guard lock(mutex);
    const auto found = guesses.find(userIdKey(userId));
    return found != guesses.end() && found->second.failures >= freeGuesses;
}

int TGuessGuard::delayedUserIds() {
    const auto now = TClock::now();
    std::lock_guard lock(mutex);
    return static_cast<int>(std::count_if(guesses.begin(), guesses.end(), [&](const auto& entry) {
        return entry.second.failures >= freeGuesses && now - entry.second.lastFailure <= forgetAfter;
    }));
}

void TGuessGuard::recordFailure(const std::string& userId) {
    const auto now = TClock::now();
    std::lock_guard lock(mutex);
    if (guesses.size() >= maxRemembered)
        forgetOld(now);
    TGuesses& entry = guesses[userIdKey(userId)];
    ++entry.failures;
    entry.lastFailure = now;
    entry.lastTurn = std::max(entry.lastTurn, now);
}

void TGuessGuard::endCheck(const std::string& userId) {
    std::lock_guard lock(mutex);
    const auto found = guesses.find(userIdKey(userId));
    if (found == guesses.end())
        return;
    if (found->second.checking > 0)
        --found->second.checking;
    if (found->second.checking == 0 && found->second.failures == 0)
        guesses.erase(found);
}

void TGuessGuard::recordSuccess(const std::string& userId) {
    std::lock_guard lock(mutex);
    guesses.erase(userIdKey(userId));
}

void TGuessGuard::forgetOld(TClock::time_point now) {
    for (auto entry = guesses.begin(); entry != guesses.end();)
        entry = entry->second.checking == 0 && now - entry->second.lastFailure > forgetAfter / 4
                    ? guesses.erase(entry)
                    : std::next(entry);
    if (guesses.size() >= maxRemembered)
        guesses.clear(); // a flood of made-up IDs: start over rather than grow
}
