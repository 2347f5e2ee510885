#pragma once
// The database in one SQLite file in WAL mode: one service on one machine. Writes are serialized
// by one lock; reads run on connections of their own.

#include "server/database/database.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// One database connection with the statements prepared on it, kept for reuse. Used by one
// thread at a time.
struct TSqliteConnection {
    TSqliteConnection() = default;
    ~TSqliteConnection();
    TSqliteConnection(const TSqliteConnection&) = delete;
    TSqliteConnection& operator=(const TSqliteConnection&) = delete;
    operator sqlite3*() const { return handle; }

    struct TPrepared {
        sqlite3_stmt* statement = nullptr;
        bool inUse = false;
    };
    sqlite3* handle = nullptr;
    std::unordered_map<std::string, TPrepared> prepared;
};

class TSqliteDatabase : public TDatabase {
public:
    explicit TSqliteDatabase(std::string path) : path(std::move(path)) {}
    ~TSqliteDatabase() override;
    TSqliteDatabase(const TSqliteDatabase&) = delete;
    TSqliteDatabase& operator=(const TSqliteDatabase&) = delete;

    bool open(std::string& error) override;
    bool sharedByNodes() const override { return false; }
    bool answers(std::string& problem) override;
    long long waitingJobs() override;

    TServiceError findAccount(const std::string& email, TAccount& account) override;
    bool createAccount(const std::string& email, const std::string& hash, const std::string& salt,
                       int iterations, long long balanceCents) override;
    bool removeUnconfirmedAccount(const std::string& email, const std::string& hash) override;
    bool setPassword(long long accountId, const std::string& hash, const std::string& salt,
                     int iterations) override;
    bool markPasswordMailed(long long accountId) override;
    bool confirmAccount(long long accountId) override;
    std::optional<long long> balance(long long accountId) override;
    bool addFunds(long long accountId, long long cents, const std::string& reason) override;

    TServiceError submitMidi(const TMidiRecord& record, long long feeCents, int maxWaitingFiles,
                             const std::function<bool()>& placeFile, long long& recordId) override;
    TServiceError precheckSubmit(long long accountId, const std::string& name, long long minimumFeeCents,
                                 int maxWaitingFiles) override;
    std::optional<std::vector<TMidiRecord>> waitingMidi(long long accountId) override;
    TServiceError deleteMidi(long long accountId, long long recordId, std::string& storedName) override;
    TServiceError midiNamingStored(const std::string& storedName, TMidiRecord& record) override;

    // One service owns the database: the lease holder is its run, and a lease lasts as long as the run.
    std::optional<TMidiRecord> claimJob(const std::string& leaseHolder, int leaseSeconds) override;
    bool renewLease(long long recordId, const std::string& leaseHolder, int leaseSeconds) override;
    bool releaseJob(long long recordId, const std::string& leaseHolder) override;
    std::optional<long long> requeueJob(long long recordId, const std::string& leaseHolder,
                                        const TRetryRules& rules) override;
    bool countCrashedRender(long long recordId) override;
    std::optional<long long> nextRetryInMs() override;
    std::vector<TInterruptedJob> recoverInterruptedJobs(const std::string& leaseHolder,
                                                        const TRetryRules& rules) override;
    std::optional<std::string> finishJob(const TMidiRecord& job, const std::string& extension, long long size,
                                         const std::string& storedName,
                                         const std::string& leaseHolder) override;
    bool failJob(long long recordId, const std::string& reason, const std::string& leaseHolder) override;
    std::optional<TJobAccount> jobAccount(long long recordId) override;

    std::optional<std::vector<TAudioRecord>> audio(long long accountId) override;
    TServiceError findAudio(long long accountId, const std::string& name, TAudioRecord& record) override;
    TServiceError audioNamingStored(const std::string& storedName, TAudioRecord& record) override;
    TServiceError reserveDownload(long long accountId, const std::string& name,
                                  const std::function<long long(long long size)>& feeCents,
                                  const std::function<TServiceError(const TAudioRecord&)>& openFile,
                                  TAudioRecord& record, long long& heldCents) override;
    bool settleDownload(long long accountId, const TAudioRecord& record, long long heldCents) override;
    void releaseDownload(long long accountId, long long heldCents) override;
    TServiceError deleteAudio(long long accountId, const std::string& name, std::string& storedName) override;

    std::optional<std::vector<std::string>> storedMidiNames() override;
    std::optional<std::vector<std::string>> storedAudioNames() override;
    std::unique_ptr<TSweepTurn> takeSweepTurn() override;

private:
    // Fails a taken record and refunds it; any lease holder's when leaseHolder is empty.
    bool failTaken(long long recordId, const std::string& reason, const std::string& leaseHolder);
    bool execute(const char* sql);
    // Runs a delete; once more after onDiskFull made room when it failed on a full disk.
    TServiceError withRoom(const std::function<TServiceError(bool& diskFull)>& attempt);
    // Adds the column unless the table has it; added (when given) is set when it was added.
    bool addColumnIfMissing(const char* table, const char* column, const char* definition,
                            bool* added = nullptr);
    long long heldFor(long long accountId) const;
    // Reads run on connections of their own (WAL lets them beside the writer), without the lock.
    std::unique_ptr<TSqliteConnection> takeReader();
    void returnReader(std::unique_ptr<TSqliteConnection> reader);
    template <typename TRead> auto read(TRead&& readWith);

    TSqliteConnection writer; // used under the lock
    std::mutex mutex;
    std::string path;
    std::mutex readersMutex;
    std::vector<std::unique_ptr<TSqliteConnection>> idleReaders;
    // Download fees held until their downloads end; a crash ends them all, so they live here.
    std::map<long long, long long> heldCents;
};
