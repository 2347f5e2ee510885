#pragma once
// The service's database: accounts, balances, MIDI records waiting for or in rendering, and
// finished audio files. One SQLite file in WAL mode; every money movement happens in the same
// transaction as the action it pays for, so concurrent requests cannot overdraw an account.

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

struct TAudioRecord {
    long long id = 0;
    std::string name; // "song.MP3"
    long long size = 0;
    std::string storedName;
};

class TStore {
public:
    TStore() = default;
    ~TStore();
    TStore(const TStore&) = delete;
    TStore& operator=(const TStore&) = delete;

    bool open(const std::string& path, std::string& error);

    std::optional<TAccount> findAccount(const std::string& email);
    // False when the address is taken.
    bool createAccount(const std::string& email, const std::string& hash, const std::string& salt,
                       int iterations, long long balanceCents);
    // Takes back a just created account (with its demo credit) while it is unconfirmed and
    // still has the password hash it was created with.
    bool removeUnconfirmedAccount(const std::string& email, const std::string& hash);
    // Also marks the password mailed: it is set only after its mail went out.
    bool setPassword(long long accountId, const std::string& hash, const std::string& salt, int iterations);
    bool markPasswordMailed(long long accountId);
    bool confirmAccount(long long accountId);
    std::optional<long long> balance(long long accountId);
    bool addFunds(long long accountId, long long cents, const std::string& reason);

    // Stores a new MIDI record and charges the fee in one transaction. placeFile moves the
    // received bytes to their final name; it runs inside the transaction, so a refused or failed
    // insert leaves no record, and a failed placement no charge. Returns 0 or a service error code.
    int submitMidi(const TMidiRecord& record, long long feeCents, int maxWaitingFiles,
                   const std::function<bool()>& placeFile, long long& recordId);
    // The refusal submitMidi would give now for a file of this name costing at least
    // minimumFeeCents: lets an upload be refused before its bytes are stored. Not binding;
    // submitMidi decides.
    int precheckSubmit(long long accountId, const std::string& name, long long minimumFeeCents,
                       int maxWaitingFiles);
    std::vector<TMidiRecord> waitingMidi(long long accountId);
    // 0, 1042 (no such record of this account) or 1044 (already taken by a worker).
    int deleteMidi(long long accountId, long long recordId, std::string& storedName);

    // Takes the oldest waiting record (or one left taken by an earlier run) for rendering and
    // counts the attempt.
    std::optional<TMidiRecord> claimJob(const std::string& runId);
    // A render stopped by a shutdown was no fault of the file: the attempt does not count.
    bool releaseJob(long long recordId);
    // Records left taken by earlier runs after maxAttempts attempts (a file that brings the
    // service down each time) are failed and refunded; returns their ids.
    std::vector<long long> failInterruptedJobs(const std::string& runId, int maxAttempts);
    // Lists the audio under a free name derived from the MIDI name; returns the listed name.
    std::optional<std::string> finishJob(const TMidiRecord& job, const std::string& extension, long long size,
                                         const std::string& storedName);
    // Marks a taken record failed and refunds its upload fee.
    bool failJob(long long recordId, const std::string& reason);

    std::vector<TAudioRecord> audio(long long accountId);
    // A download: the fee of the named file is held (so that no other spending can take it)
    // if openFile (run under the lock) succeeds; a file paid for once costs nothing again.
    // Returns 0, 1029, 1030 or 1033; heldCents is the amount to settle or release.
    int reserveDownload(long long accountId, const std::string& name,
                        const std::function<long long(long long size)>& feeCents,
                        const std::function<bool(const TAudioRecord&)>& openFile, TAudioRecord& record,
                        long long& heldCents);
    // The last byte went out: the held fee is charged, unless the file was paid meanwhile.
    bool settleDownload(long long accountId, const TAudioRecord& record, long long heldCents);
    // The download broke off: nothing is charged.
    void releaseDownload(long long accountId, long long heldCents);
    // 0 or 1035.
    int deleteAudio(long long accountId, const std::string& name, std::string& storedName);

    // Called when a delete found the disk full; true when it made room (the delete is tried again).
    std::function<bool()> onDiskFull;

    std::vector<std::string> storedMidiNames();
    std::vector<std::string> storedAudioNames();

private:
    bool execute(const char* sql);
    // Runs a delete; once more after onDiskFull made room when it failed on a full disk.
    int withRoom(const std::function<int(bool& diskFull)>& attempt);
    bool addColumnIfMissing(const char* table, const char* column, const char* definition);
    long long heldFor(long long accountId) const;
    // Reads run on connections of their own (WAL lets them beside the writer), without the lock.
    std::unique_ptr<TSqliteConnection> takeReader();
    void returnReader(std::unique_ptr<TSqliteConnection> reader);
    template <typename TRead> auto read(TRead&& readWith);

    TSqliteConnection database; // the writer; used under the lock
    std::mutex mutex;
    std::string path;
    std::mutex readersMutex;
    std::vector<std::unique_ptr<TSqliteConnection>> idleReaders;
    // Download fees held until their downloads end; a crash ends them all, so they live here.
    std::map<long long, long long> heldCents;
};
