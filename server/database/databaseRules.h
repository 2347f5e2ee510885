#pragma once
// The rules both databases keep, written once: why an upload or a download is refused, the name
// a finished job's audio file gets, and the ledger entry that goes with every movement of money.
// Each database reads its rows and runs its statements; these decide.

#include "protocol/serviceErrors.h"
#include "server/database/database.h"

#include <functional>
#include <optional>
#include <string>

// An account's standing for an upload, as read in the upload's transaction.
struct TUploadStanding {
    std::optional<long long> sameNameFiles; // waiting or rendering files of the name; nullopt: unread
    std::optional<long long> waitingFiles;  // nullopt: unread
    std::optional<long long> balanceCents;  // nullopt: no such account (when read)
    long long heldCents = 0;                // promised to running downloads
    bool accountRead = true;                // false: the database did not answer for the account
};

// In this order: name in use, too many waiting files, unknown account, negative balance,
// insufficient funds; temporarilyUnavailable when a count could not be read; none to go ahead.
TServiceError uploadRefusal(const TUploadStanding& standing, long long feeCents, int maxWaitingFiles);

// The wait before a record's next try after returnsSoFar earlier returns to the queue: the first
// delay, doubled with each return, at most the longest.
long long retryDelayMs(const TRetryRules& rules, long long returnsSoFar);

// A download of a file costing feeCents (0 for one paid before): temporarilyUnavailable without
// a balance, negative balance, insufficient funds, or none.
TServiceError downloadRefusal(std::optional<long long> balanceCents, long long heldCents, long long feeCents);

// The name of a MIDI file without its extension, as the start of its audio file's name.
// Clients send the name of an audio file to delete unescaped in a query, so the name avoids
// the characters that would end or change a query value there.
std::string audioNameRoot(const std::string& midiName);

// The first of "root.EXT", "root_2.EXT", "root_3.EXT"... that the account does not have yet;
// inUse answers for one name, nullopt when it could not. Nothing when a question failed.
std::optional<std::string> freeAudioName(const std::string& midiName, const std::string& extension,
                                         const std::function<std::optional<bool>(const std::string&)>& inUse);

// The ledger: money moves by one balance change and one ledger line with its reason, in the
// transaction of the action it pays for. Both statements take $1 cents, $2 account, ($3 reason).
inline constexpr const char* ledgerBalanceChange =
    "UPDATE accounts SET balance_cents = balance_cents + $1 WHERE id = $2";
inline constexpr const char* ledgerLineInsert =
    "INSERT INTO ledger(amount_cents, account_id, reason) VALUES($1, $2, $3)";

// changedRows(sql, values...) runs one statement in the caller's transaction and returns the
// rows it changed (any other number when it failed).
template <typename TChangedRows>
bool addLedgerEntry(TChangedRows&& changedRows, long long accountId, long long cents,
                    const std::string& reason) {
    return changedRows(ledgerBalanceChange, cents, accountId) == 1 &&
           changedRows(ledgerLineInsert, cents, accountId, reason) == 1;
}

// The reasons the service's own ledger lines give.
inline constexpr const char* demoCreditReason = "demo credit";
std::string uploadFeeReason(const std::string& midiName);
std::string refundReason(const std::string& midiName);
std::string downloadFeeReason(const std::string& audioName);
