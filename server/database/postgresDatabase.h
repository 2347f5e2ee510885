#pragma once
// The database in PostgreSQL, shared by several services (http and render nodes on
// several machines). Each transaction that checks a limit or moves money locks the account's
// row first, so concurrent requests on any node see one balance. Render jobs are held under
// leases that run out when their node dies.

#include "server/database/database.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct pg_conn;
class TPostgresJobListener;

class TPostgresDatabase : public TDatabase {
public:
    // nodeIdPath: a file in the service's data folder that keeps its node's name. At most
    // maxConnections are open at once (the job listener's own aside); a request that finds them
    // all busy waits a while for one, then fails as the database would.
    TPostgresDatabase(std::string connectionAddress, std::string nodeIdPath, int maxConnections);
    ~TPostgresDatabase() override;
    TPostgresDatabase(const TPostgresDatabase&) = delete;
    TPostgresDatabase& operator=(const TPostgresDatabase&) = delete;

    bool open(std::string& error) override;
    bool sharedByNodes() const override { return true; }
    bool answers(std::string& problem) override;
    long long waitingJobs() override;
    void forgetEarlierRun() override;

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

    std::optional<TMidiRecord> claimJob(const std::string& leaseHolder, int leaseSeconds) override;
    bool renewLease(long long recordId, const std::string& leaseHolder, int leaseSeconds) override;
    bool releaseJob(long long recordId, const std::string& leaseHolder) override;
    std::optional<long long> requeueJob(long long recordId, const std::string& leaseHolder,
                                        const TRetryRules& rules) override;
    bool countCrashedRender(long long recordId) override;
    std::optional<long long> nextRetryInMs() override;
    void watchQueuedJobs(std::function<void()> onQueued) override;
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

    // A connection of the pool, returned when the holder goes (dropped when it broke).
    class TConnection;

private:
    std::unique_ptr<TConnection> connect();
    void giveBack(pg_conn* connection);
    long long heldFor(TConnection& connection, long long accountId);
    // An idle connection, or room to open one (nullptr); nothing once the wait ran out.
    std::optional<pg_conn*> takeIdleOrRoom();
    void freeRoom();
    bool failTaken(TConnection& connection, long long recordId, const std::string& reason,
                   const std::string& leaseHolder);

    std::string address;
    std::mutex poolMutex;
    std::vector<pg_conn*> idle;
    const int maxConnections;
    int openConnections = 0; // idle, in use or being opened
    std::condition_variable connectionFreed;
    std::string nodeIdPath;
    std::string node; // the name of this node's holds
    std::unique_ptr<TPostgresJobListener> jobListener;
};
