/*
 * Holds the decisions both databases share: the order of refusals for uploads and downloads, the
 * doubling wait of returned jobs, the free name of a finished job's audio, and ledger reasons.
 * Callers pass in the rows they read and the lookups to make.
 */
#include "server/database/databaseRules.h"

#include <algorithm>

namespace {

// Names tried for one audio file before the insert is left to fail on the last one.
constexpr int maxNameAttempts = 10000;

// Held download fees count as already spent. Balance 500 with 300 held leaves 200: a fee of 200
// passes and a fee of 201 gives insufficientFunds. A negative balance is refused even for a fee of
// 0.
TServiceError spendingRefusal(long long balanceCents, long long heldCents, long long feeCents) {
    if (balanceCents < 0)
        return TServiceError::negativeBalance;
    if (balanceCents - heldCents < feeCents)
        return TServiceError::insufficientFunds;
    return TServiceError::none;
}

} // namespace

TServiceError uploadRefusal(const TUploadStanding& standing, long long feeCents, int maxWaitingFiles) {
    if (!standing.sameNameFiles)
        return TServiceError::temporarilyUnavailable;
    if (*standing.sameNameFiles > 0)
        return TServiceError::fileNameInUse;
    if (!standing.waitingFiles)
        return TServiceError::temporarilyUnavailable;
    if (*standing.waitingFiles >= maxWaitingFiles)
        return TServiceError::tooManyMidiFiles;
    // A database that did not answer says nothing about the account.
    if (!standing.accountRead)
        return TServiceError::temporarilyUnavailable;
    if (!standing.balanceCents)
        return TServiceError::unknownUserId;
    return spendingRefusal(*standing.balanceCents, standing.heldCents, feeCents);
}

// With firstDelayMs 5000 and longestDelayMs 300000, 0 returns wait 5000 and 1 return waits 10000.
// Six returns double to 320000, which is capped at 300000. Doubling stops once the cap is reached,
// so large counts cannot overflow. A negative first delay becomes 0 and stays 0.
long long retryDelayMs(const TRetryRules& rules, long long returnsSoFar) {
    long long delay = std::max(rules.firstDelayMs, 0LL);
    for (long long i = 0; i < returnsSoFar && delay > 0 && delay < rules.longestDelayMs; ++i)
        delay *= 2;
    return std::min(delay, rules.longestDelayMs);
}

TServiceError downloadRefusal(std::optional<long long> balanceCents, long long heldCents,
                              long long feeCents) {
    if (!balanceCents)
        return TServiceError::temporarilyUnavailable;
    return spendingRefusal(*balanceCents, heldCents, feeCents);
}

std::string audioNameRoot(const std::string& midiName) {
    // Without a dot, rfind gives npos and the whole name stays. Only the last extension goes:
    // "a.b.mid" gives "a.b", and "my song.mid" gives "my_song".
    std::string root = midiName.substr(0, midiName.rfind('.'));
    for (char& c : root)
        if (c == ' ' || c == '&' || c == '+' || c == '%' || c == '#' || c == '?' || c == '=' || c == ';')
            c = '_';
    return root;
}

std::optional<std::string>
freeAudioName(const std::string& midiName, const std::string& extension,
              const std::function<std::optional<bool>(const std::string&)>& inUse) {
    const std::string root = audioNameRoot(midiName);
    std::string name;
    // At most 9999 names are tried. When all are taken, the last one, root_9999, is returned and
    // the unique index refuses its insert.
    for (int attempt = 1; attempt < maxNameAttempts; ++attempt) {
        name = (attempt == 1 ? root : root + "_" + std::to_string(attempt)) + "." + extension;
        const std::optional<bool> taken = inUse(name);
        if (!taken)
            return std::nullopt;
        if (!*taken)
            break;
    }
    return name;
}

std::string uploadFeeReason(const std::string& midiName) {
    return "upload " + midiName;
}

std::string refundReason(const std::string& midiName) {
    return "refund " + midiName;
}

std::string downloadFeeReason(const std::string& audioName) {
    return "download " + audioName;
}
