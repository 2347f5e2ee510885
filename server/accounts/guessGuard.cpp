/*
 * Keeps a record for each source address and user ID pair: its count of wrong passwords, the time
 * of the last one and the turns handed out to requests still running. reserveCheck gives a turn at
 * once while fewer than freeGuesses are counted, and otherwise a turn a doubling delay later.
 * endCheck returns a turn, and recordFailure and recordSuccess change the count. One mutex guards
 * the map, and forgetOld trims it when it reaches maxRemembered.
 */
#include "server/accounts/guessGuard.h"

#include "server/accounts/userIdKey.h"

#include <algorithm>

namespace {
// Wrong passwords are forgotten after this long without another one.
constexpr auto forgetAfter = std::chrono::hours(1);
// The number of records kept before old ones are dropped.
constexpr std::size_t maxRemembered = 100000;

std::string guessKey(const std::string& source, const std::string& userId) {
    // The newline keeps "a" with "bc" apart from "ab" with "c".
    return source + '\n' + userIdKey(userId);
}
} // namespace

TGuessGuard::TGuessGuard(std::chrono::milliseconds firstDelay, std::chrono::milliseconds maxDelay)
    : firstDelay(firstDelay), maxDelay(std::max(firstDelay, maxDelay)) {}

TGuessGuard::TClock::time_point TGuessGuard::reserveCheck(const std::string& source,
                                                          const std::string& userId) {
    const auto now = TClock::now();
    std::lock_guard lock(mutex);
    if (guesses.size() >= maxRemembered)
        forgetOld(now);
    TGuesses& entry = guesses[guessKey(source, userId)];
    // After more than an hour without a wrong password the count starts over.
    if (entry.failures > 0 && now - entry.lastFailure > forgetAfter)
        entry.failures = 0;
    // Turns still held count as failures. With firstDelay at 500 ms, 5 failures and no turns, the
    // delay is 500 ms; a second request at the same moment counts 6, doubles to 1000 ms and gets a
    // turn 1500 ms from now.
    const int counted = entry.failures + static_cast<int>(entry.turns.size());
    if (counted < freeGuesses)
        return *entry.turns.insert(now);
    // At most 20 doublings, which keeps the shift and the product in range before the cap applies.
    const int doublings = std::min(counted - freeGuesses, 20);
    const auto delay = std::min<std::chrono::milliseconds>(firstDelay * (1LL << doublings), maxDelay);
    // A full delay after the latest turn still held or from now: the first held guess of a
    // burst, sent before any failure was recorded, waits its delay too.
    const auto latest = entry.turns.empty() ? now : std::max(now, *entry.turns.rbegin());
    return *entry.turns.insert(latest + delay);
}

bool TGuessGuard::delayed(const std::string& source, const std::string& userId) {
    std::lock_guard lock(mutex);
    const auto found = guesses.find(guessKey(source, userId));
    // Only recorded failures count here, not held turns, and their age is not checked.
    return found != guesses.end() && found->second.failures >= freeGuesses;
}

int TGuessGuard::delayedUserIds() {
    const auto now = TClock::now();
    std::lock_guard lock(mutex);
    return static_cast<int>(std::count_if(guesses.begin(), guesses.end(), [&](const auto& entry) {
        // Unlike delayed, a count older than forgetAfter is not reported here.
        return entry.second.failures >= freeGuesses && now - entry.second.lastFailure <= forgetAfter;
    }));
}

void TGuessGuard::recordFailure(const std::string& source, const std::string& userId) {
    const auto now = TClock::now();
    std::lock_guard lock(mutex);
    if (guesses.size() >= maxRemembered)
        forgetOld(now);
    TGuesses& entry = guesses[guessKey(source, userId)];
    ++entry.failures;
    entry.lastFailure = now;
}

void TGuessGuard::endCheck(const std::string& source, const std::string& userId, TClock::time_point turn) {
    std::lock_guard lock(mutex);
    const auto found = guesses.find(guessKey(source, userId));
    if (found == guesses.end())
        return;
    auto& turns = found->second.turns;
    if (const auto given = turns.find(turn); given != turns.end())
        turns.erase(given);
    // A record with no turns and no failures is dropped.
    if (turns.empty() && found->second.failures == 0)
        guesses.erase(found);
}

void TGuessGuard::recordSuccess(const std::string& source, const std::string& userId) {
    std::lock_guard lock(mutex);
    const auto found = guesses.find(guessKey(source, userId));
    if (found == guesses.end())
        return;
    found->second.failures = 0;
    // Turns of other requests still running keep the record alive.
    if (found->second.turns.empty())
        guesses.erase(found);
}

void TGuessGuard::forgetOld(TClock::time_point now) {
    for (auto entry = guesses.begin(); entry != guesses.end();)
        entry = entry->second.turns.empty() && now - entry->second.lastFailure > forgetAfter / 4
                    ? guesses.erase(entry)
                    : std::next(entry);
    if (guesses.size() >= maxRemembered)
        guesses.clear(); // a flood of made-up IDs: start over rather than grow
}
