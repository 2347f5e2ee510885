#pragma once
// The service's database: accounts, balances, MIDI records waiting for or in rendering, and
// finished audio files. Every money movement happens in the same transaction as the action it
// pays for, so concurrent requests cannot overdraw an account. Two implementations: SQLite (one
// machine, the default) and PostgreSQL (several machines sharing one database).

#include "protocol/serviceErrors.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct TAccount {
    long long id = 0;
    std::string email;
    std::string passwordHash; // hex
    std::string passwordSalt; // hex
    int iterations = 0;
    bool confirmed = false;
    long long balanceCents = 0;
    bool passwordMailed = true; // false from sign-up until its mail was written
};

struct TMidiRecord {
    long long id = 0;
    long long accountId = 0;
    std::string name; // as uploaded, "song.MID"
    std::string param;
    long long size = 0;
    std::string storedName; // file name inside the MIDI store
};

// Whom to tell about a job's result.
struct TJobAccount {
    std::string email;
    std::string midiName;
    long long feeCents = 0; // the upload fee paid
};

// How a job that could not be rendered for a fault not its own (a store or database that did not
// answer, a full disk, a process that ended under it) goes back to the queue: after a wait that
// starts at firstDelayMs and doubles with each return up to longestDelayMs, not counted as an
// attempt. Bounds on a file that keeps bringing renderers down: maxCrashes renders that crashed
// the process (a crash mark says so), or maxInterruptions renders cut off in any way.
struct TRetryRules {
    long long firstDelayMs = 5000;
    long long longestDelayMs = 300000;
    int maxCrashes = 3;
    int maxInterruptions = 10;
};

// What became of a record found taken by a renderer that is gone.
struct TInterruptedJob {
    long long id = 0;
    bool failed = false;   // failed and refunded: it met a bound of TRetryRules
    std::string reason;    // why it failed
    long long delayMs = 0; // else: back in the queue after this wait
};

struct TAudioRecord {
    long long id = 0;
    std::string name; // "song.MP3"
    long long size = 0;
    std::string storedName;
};

class TDatabase {
public:
    virtual ~TDatabase() = default;

    virtual bool open(std::string& error) = 0;
    // True when several services may share this database (and their stored files): a file
    // found unlisted at start may belong to another service's upload in progress.
    virtual bool sharedByNodes() const = 0;
    // Called once the service owns its data folder: what an earlier run of it left behind
    // (download fees held for downloads that died with it) is let go.
    virtual void forgetEarlierRun() {}
    // Whether the database answers a small query now; false, with the reason, when not.
    virtual bool answers(std::string& problem) = 0;
    // Render jobs waiting in the queue; -1 when the database does not answer.
    virtual long long waitingJobs() = 0;

    // none, unknownUserId, or temporarilyUnavailable when the database could not be asked (a
    // restart or failover must not read as an account that does not exist).
    virtual TServiceError findAccount(const std::string& email, TAccount& account) = 0;
    // False when the address is taken.
    virtual bool createAccount(const std::string& email, const std::string& hash, const std::string& salt,
                               int iterations, long long balanceCents) = 0;
    // Takes back a just created account (with its demo credit) while it is unconfirmed and
    // still has the password hash it was created with.
    virtual bool removeUnconfirmedAccount(const std::string& email, const std::string& hash) = 0;
    // Also marks the password mailed: it is set only after its mail went out.
    virtual bool setPassword(long long accountId, const std::string& hash, const std::string& salt,
                             int iterations) = 0;
    virtual bool markPasswordMailed(long long accountId) = 0;
    virtual bool confirmAccount(long long accountId) = 0;
    virtual std::optional<long long> balance(long long accountId) = 0;
    virtual bool addFunds(long long accountId, long long cents, const std::string& reason) = 0;

    // Stores a new MIDI record and charges the fee in one transaction. placeFile moves the
    // received bytes to their final name; it runs inside the transaction, so a refused or failed
    // insert leaves no record, and a failed placement no charge. Returns none or the refusal.
    virtual TServiceError submitMidi(const TMidiRecord& record, long long feeCents, int maxWaitingFiles,
                                     const std::function<bool()>& placeFile, long long& recordId) = 0;
    // The refusal submitMidi would give now for a file of this name costing at least
    // minimumFeeCents: lets an upload be refused before its bytes are stored. Not binding;
    // submitMidi decides.
    virtual TServiceError precheckSubmit(long long accountId, const std::string& name,
                                         long long minimumFeeCents, int maxWaitingFiles) = 0;
    // Nothing when the database did not answer (which says nothing about the account's files).
    virtual std::optional<std::vector<TMidiRecord>> waitingMidi(long long accountId) = 0;
    // none, noSuchMidiRecord (no such record of this account), midiRecordTaken (already taken by a
    // worker) or temporarilyUnavailable (the database did not answer the question).
    virtual TServiceError deleteMidi(long long accountId, long long recordId, std::string& storedName) = 0;

    // Takes the oldest waiting record whose wait (see requeueJob) is over, for rendering under a
    // lease of leaseSeconds held by leaseHolder. Taking it counts no attempt.
    virtual std::optional<TMidiRecord> claimJob(const std::string& leaseHolder, int leaseSeconds) = 0;
    // Extends the lease; false when leaseHolder no longer holds it (it must not finish the job).
    virtual bool renewLease(long long recordId, const std::string& leaseHolder, int leaseSeconds) = 0;
    // A render stopped by a shutdown was no fault of the file: back in the queue at once.
    virtual bool releaseJob(long long recordId, const std::string& leaseHolder) = 0;
    // A render that met a fault not its own: back in the queue after the record's next wait
    // (retryDelayMs of its returns so far), which is returned; nothing when leaseHolder no longer
    // holds it or the database did not answer.
    virtual std::optional<long long> requeueJob(long long recordId, const std::string& leaseHolder,
                                                const TRetryRules& rules) = 0;
    // The render of a waiting or taken record brought its process down (its crash mark was
    // found): one attempt more. False when the database did not answer.
    virtual bool countCrashedRender(long long recordId) = 0;
    // Milliseconds until the first record that waits out a delay may be taken; nothing when
    // none waits (or the database did not answer).
    virtual std::optional<long long> nextRetryInMs() = 0;
    // Calls onQueued (on a thread of its own) when any service queues a job, so that idle
    // renderers need not wait for their next look; an empty function stops it. Where no other
    // service shares the queue, there is nothing to watch.
    virtual void watchQueuedJobs(std::function<void()> /*onQueued*/) {}
    // Records left taken by renderers that are gone (another run on SQLite, a lease that ran
    // out on PostgreSQL) go back to the queue after their next wait, not counted; those that
    // met a bound of rules (and waiting ones over maxCrashes) fail and are refunded.
    virtual std::vector<TInterruptedJob> recoverInterruptedJobs(const std::string& leaseHolder,
                                                                const TRetryRules& rules) = 0;
    // Lists the audio under a free name derived from the MIDI name; returns the listed name.
    // Nothing when leaseHolder no longer holds the job's lease.
    virtual std::optional<std::string> finishJob(const TMidiRecord& job, const std::string& extension,
                                                 long long size, const std::string& storedName,
                                                 const std::string& leaseHolder) = 0;
    // Marks a taken record failed and refunds its upload fee, while leaseHolder holds its lease.
    virtual bool failJob(long long recordId, const std::string& reason, const std::string& leaseHolder) = 0;
    // Who owns a record, for the mail about its result; nothing for an unknown record.
    virtual std::optional<TJobAccount> jobAccount(long long recordId) = 0;

    // Nothing when the database did not answer.
    virtual std::optional<std::vector<TAudioRecord>> audio(long long accountId) = 0;
    // A download: the fee of the named file is held (so that no other spending can take it)
    // if openFile (run under the lock) answers none; a file paid for once costs nothing again.
    // Returns none, negativeBalance, insufficientFunds, noSuchAudioFile, openFile's refusal or
    // temporarilyUnavailable; heldCents is the amount to settle or release.
    virtual TServiceError reserveDownload(long long accountId, const std::string& name,
                                          const std::function<long long(long long size)>& feeCents,
                                          const std::function<TServiceError(const TAudioRecord&)>& openFile,
                                          TAudioRecord& record, long long& heldCents) = 0;
    // The last byte went out: the held fee is charged, unless the file was paid meanwhile.
    virtual bool settleDownload(long long accountId, const TAudioRecord& record, long long heldCents) = 0;
    // The download broke off: nothing is charged.
    virtual void releaseDownload(long long accountId, long long heldCents) = 0;
    // none, cannotDeleteAudioFile (no such file, or the delete failed) or temporarilyUnavailable
    // (the database did not answer the question).
    virtual TServiceError deleteAudio(long long accountId, const std::string& name,
                                      std::string& storedName) = 0;

    // Called when a delete found the disk full; true when it made room (the delete is tried again).
    std::function<bool()> onDiskFull;

    // The stored files that records name; nothing when the database could not say (a sweep
    // must then remove nothing).
    virtual std::optional<std::vector<std::string>> storedMidiNames() = 0;
    virtual std::optional<std::vector<std::string>> storedAudioNames() = 0;
};

// The database a --database setting names: "sqlite" (a file in the data folder) or a PostgreSQL
// connection address ("postgresql://..." or "postgres://...") with at most maxConnections open.
std::unique_ptr<TDatabase> makeDatabase(const std::string& database, const std::string& dataFolder,
                                        int maxConnections);
