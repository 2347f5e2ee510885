/*
 * Keeps accounts, the money ledger, uploaded MIDI render jobs and finished audio in one SQLite
 * file for one service process; open() must succeed before any other call. One writer connection,
 * guarded by mutex, makes every change and the reads that feed a decision, while pooled read-only
 * connections serve plain lookups through read(). Statements are cached per connection by their
 * SQL text, and multi-step changes run inside a TTransaction that rolls back on any early return.
 * Jobs move through the states waiting, taken, done and failed, with run_id naming the lease
 * holder. Download fees are held only in the in-memory heldCents map between reserveDownload and
 * settleDownload or releaseDownload.
 */
#include "server/database/sqliteDatabase.h"

#include "server/base/logLines.h"
#include "server/database/databaseRules.h"
#include "server/metrics/serviceMetrics.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

// A statement of the connection's kept ones (prepared on first use), reset for the next use
// when done. A statement already in use (the same SQL twice at once) is prepared for once.
class TStatement {
public:
    TStatement(TSqliteConnection& connection, const std::string& sql) {
        // The cache is keyed by the exact SQL text, so two strings that differ only in spacing are
        // prepared and kept separately.
        auto [entry, added] = connection.prepared.try_emplace(sql);
        if (!entry->second.inUse) {
            // Only a new entry is prepared here; an existing one that is not in use already holds
            // a prepared statement and is simply taken again.
            if (added && sqlite3_prepare_v2(connection, sql.c_str(), -1, &entry->second.statement, nullptr) !=
                             SQLITE_OK) {
                serviceMetrics().databaseErrors.with().add();
                writeLog(TLogLevel::Error, std::string("SQL error: ") + sqlite3_errmsg(connection));
                // A failed prepare leaves no entry behind, so the next use tries to prepare it
                // again; statement stays null and step() reports SQLITE_ERROR.
                connection.prepared.erase(entry);
                return;
            }
            kept = &entry->second;
            kept->inUse = true;
            statement = kept->statement;
        } else if (sqlite3_prepare_v2(connection, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            serviceMetrics().databaseErrors.with().add();
            writeLog(TLogLevel::Error, std::string("SQL error: ") + sqlite3_errmsg(connection));
            statement = nullptr;
        }
    }
    ~TStatement() {
        if (!kept) {
            // Throwaway statements, and ones whose prepare failed (null), are finalized; cached
            // ones are reset and unbound instead so their next user starts clean.
            sqlite3_finalize(statement);
            return;
        }
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        kept->inUse = false;
    }
    TStatement(const TStatement&) = delete;
    TStatement& operator=(const TStatement&) = delete;

    bool valid() const { return statement != nullptr; }
    TStatement& bind(int index, long long value) {
        sqlite3_bind_int64(statement, index, value);
        return *this;
    }
    TStatement& bind(int index, const std::string& value) {
        // SQLITE_TRANSIENT makes SQLite copy the text, so the string may go away before the
        // statement is stepped.
        sqlite3_bind_text(statement, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step() { return statement ? sqlite3_step(statement) : SQLITE_ERROR; }
    bool run() { return step() == SQLITE_DONE; }
    long long integer(int column) { return sqlite3_column_int64(statement, column); }
    std::string text(int column) {
        const unsigned char* value = sqlite3_column_text(statement, column);
        // A NULL column gives an empty string, which nextRetryInMs relies on to tell MIN over no
        // rows from a real value.
        return value ? std::string(reinterpret_cast<const char*>(value),
                                   sqlite3_column_bytes(statement, column))
                     : std::string();
    }

private:
    sqlite3_stmt* statement = nullptr;
    TSqliteConnection::TPrepared* kept = nullptr;
};

// BEGIN IMMEDIATE ... COMMIT, rolled back unless committed.
class TTransaction {
public:
    explicit TTransaction(sqlite3* connection) : connection(connection) {
        // IMMEDIATE takes the write lock at BEGIN, so a busy database fails here (after the busy
        // timeout) and not halfway through the changes.
        active = sqlite3_exec(connection, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~TTransaction() {
        // Every return that comes before commit() undoes the whole transaction, which is what lets
        // methods below bail out with a bare return.
        if (active)
            sqlite3_exec(connection, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    bool started() const { return active; }
    bool commit() {
        if (!active)
            return false;
        const bool done = sqlite3_exec(connection, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
        // A failed COMMIT leaves active set, so the destructor still rolls back.
        if (done)
            active = false;
        return done;
    }

private:
    sqlite3* connection;
    bool active = false;
};

// Deletes the row of that id and commits; false when either failed, noting whether the disk was full.
bool removeAndCommit(TSqliteConnection& connection, TTransaction& transaction, const char* sql, long long id,
                     bool& diskFull) {
    TStatement remove(connection, sql);
    remove.bind(1, id);
    if (remove.run() && transaction.commit())
        return true;
    // Masking with 0xff turns an extended result code into its primary code, so every disk-full
    // variant compares equal to SQLITE_FULL.
    diskFull = (sqlite3_errcode(connection) & 0xff) == SQLITE_FULL;
    return false;
}

// Each table and index is created only if missing, so running this on every open is harmless;
// columns added after a table first existed are added by open().
const char* const schema = R"sql(
CREATE TABLE IF NOT EXISTS accounts (
  id INTEGER PRIMARY KEY,
  email TEXT NOT NULL UNIQUE COLLATE NOCASE,
  password_hash TEXT NOT NULL,
  password_salt TEXT NOT NULL,
  iterations INTEGER NOT NULL,
  confirmed INTEGER NOT NULL DEFAULT 0,
  balance_cents INTEGER NOT NULL,
  created TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  password_mailed INTEGER NOT NULL DEFAULT 1);
CREATE TABLE IF NOT EXISTS ledger (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL,
  amount_cents INTEGER NOT NULL,
  reason TEXT NOT NULL,
  created TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);
CREATE TABLE IF NOT EXISTS midi (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id INTEGER NOT NULL,
  name TEXT NOT NULL,
  param TEXT NOT NULL,
  size INTEGER NOT NULL,
  stored_name TEXT NOT NULL,
  fee_cents INTEGER NOT NULL DEFAULT 0,
  state TEXT NOT NULL DEFAULT 'waiting',
  run_id TEXT NOT NULL DEFAULT '',
  attempts INTEGER NOT NULL DEFAULT 0,
  note TEXT NOT NULL DEFAULT '',
  created TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  interruptions INTEGER NOT NULL DEFAULT 0,
  returns INTEGER NOT NULL DEFAULT 0,
  not_before INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS midi_state ON midi(state, id);
CREATE TABLE IF NOT EXISTS audio (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL,
  name TEXT NOT NULL COLLATE NOCASE,
  size INTEGER NOT NULL,
  stored_name TEXT NOT NULL,
  created TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  paid INTEGER NOT NULL DEFAULT 0,
  UNIQUE(account_id, name));
)sql";

// Runs a statement written for both databases ($1, $2...: SQLite's ?1, ?2...) with its values;
// the rows it changed, or -1.
template <typename... TValues>
long long changedRows(TSqliteConnection& connection, std::string sql, const TValues&... values) {
    // Every '$' becomes '?', turning $1 into ?1; this assumes no '$' appears elsewhere in the
    // shared SQL.
    std::replace(sql.begin(), sql.end(), '$', '?');
    TStatement statement(connection, sql);
    int index = 0;
    (statement.bind(++index, values), ...);
    // sqlite3_changes counts only the rows changed by the last statement on this connection, so it
    // must be read right after run().
    return statement.run() ? sqlite3_changes(connection) : -1;
}

bool ledgerEntry(TSqliteConnection& connection, long long accountId, long long cents,
                 const std::string& reason) {
    // Adapts changedRows to the runner that the shared addLedgerEntry takes, so both databases
    // write the ledger through the same rules.
    const auto run = [&connection](const char* sql, const auto&... values) {
        return changedRows(connection, sql, values...);
    };
    return addLedgerEntry(run, accountId, cents, reason);
}

// The account's balance; nothing for no such account. answered is false when the database did
// not answer (which says nothing about the account).
std::optional<long long> balanceOf(TSqliteConnection& connection, long long accountId, bool& answered) {
    TStatement query(connection, "SELECT balance_cents FROM accounts WHERE id = ?");
    query.bind(1, accountId);
    const int step = query.step();
    // SQLITE_DONE means the query ran but found no such account; only other codes set answered to
    // false.
    answered = step == SQLITE_ROW || step == SQLITE_DONE;
    if (step != SQLITE_ROW)
        return std::nullopt;
    return query.integer(0);
}

std::optional<long long> balanceOf(TSqliteConnection& connection, long long accountId) {
    bool answered = false;
    return balanceOf(connection, accountId, answered);
}

// Milliseconds since 1970: the clock of the records' waits.
long long nowMs() {
    // Wall-clock milliseconds, the unit of midi.not_before; nextRetryInMs and requeueJob compare
    // against it.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// What an upload to the account is decided on; heldCents are promised to running downloads.
TUploadStanding uploadStanding(TSqliteConnection& connection, long long accountId, const std::string& name,
                               long long heldCents) {
    TUploadStanding standing;
    standing.heldCents = heldCents;
    // Counts both waiting and taken jobs of that name, compared without case, so a name still
    // being rendered counts as taken.
    TStatement same(connection, "SELECT COUNT(*) FROM midi WHERE account_id = ? AND name = ? COLLATE NOCASE "
                                "AND state IN ('waiting', 'taken')");
    same.bind(1, accountId).bind(2, name);
    if (same.step() == SQLITE_ROW)
        standing.sameNameFiles = same.integer(0);
    TStatement waiting(connection, "SELECT COUNT(*) FROM midi WHERE account_id = ? AND state = 'waiting'");
    waiting.bind(1, accountId);
    if (waiting.step() == SQLITE_ROW)
        standing.waitingFiles = waiting.integer(0);
    // accountRead is false only when the database failed to answer, which uploadRefusal can tell
    // apart from a missing account.
    standing.balanceCents = balanceOf(connection, accountId, standing.accountRead);
    return standing;
}

} // namespace

TSqliteConnection::~TSqliteConnection() {
    // Every cached statement must be finalized before sqlite3_close, or the close fails with the
    // connection still busy.
    for (auto& [sql, kept] : prepared)
        sqlite3_finalize(kept.statement);
    if (handle)
        sqlite3_close(handle);
}

TSqliteDatabase::~TSqliteDatabase() = default;

std::unique_ptr<TSqliteConnection> TSqliteDatabase::takeReader() {
    {
        std::lock_guard lock(readersMutex);
        // Readers are handed out one thread at a time: each is opened with NOMUTEX, so the pool
        // itself is what keeps a reader from being used by two threads at once.
        if (!idleReaders.empty()) {
            auto reader = std::move(idleReaders.back());
            idleReaders.pop_back();
            return reader;
        }
    }
    auto reader = std::make_unique<TSqliteConnection>();
    // A failed open can still set the handle; the unique_ptr's destructor closes it when nullptr
    // is returned.
    if (sqlite3_open_v2(path.c_str(), &reader->handle, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK)
        return nullptr;
    // Waits up to 5000 ms for a lock before a query reports SQLITE_BUSY.
    sqlite3_busy_timeout(reader->handle, 5000);
    return reader;
}

void TSqliteDatabase::returnReader(std::unique_ptr<TSqliteConnection> reader) {
    std::lock_guard lock(readersMutex);
    idleReaders.push_back(std::move(reader));
}

// Runs readWith(connection) on a reader, or on the writer under the lock when no reader opens.
template <typename TRead> auto TSqliteDatabase::read(TRead&& readWith) {
    auto reader = takeReader();
    // With no reader available the read runs on the writer under mutex, so the answer still comes,
    // just serialized with writes.
    if (!reader) {
        std::lock_guard lock(mutex);
        return readWith(writer);
    }
    auto result = readWith(*reader);
    returnReader(std::move(reader));
    return result;
}

bool TSqliteDatabase::execute(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(writer, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        serviceMetrics().databaseErrors.with().add();
        writeLog(TLogLevel::Error, std::string("SQL error: ") + (message ? message : "?"));
        sqlite3_free(message);
        return false;
    }
    return true;
}

bool TSqliteDatabase::open(std::string& error) {
    std::lock_guard lock(mutex);
    // The writer is opened with NOMUTEX too; mutex is what serializes its use.
    if (sqlite3_open_v2(path.c_str(), &writer.handle,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        error = "can't open database " + path + ": " + (writer ? sqlite3_errmsg(writer) : "out of memory");
        return false;
    }
    sqlite3_busy_timeout(writer, 5000);
    // FULL: an acknowledged upload or finished render is on disk before the answer goes out.
    if (!execute("PRAGMA journal_mode=WAL") || !execute("PRAGMA synchronous=FULL") || !execute(schema)) {
        error = "can't prepare database " + path + ": " + sqlite3_errmsg(writer);
        return false;
    }
    // Databases of earlier versions lack the render attempt count, the paid mark and the
    // counts and wait of jobs put back in the queue. Their attempts counted every render cut
    // off, crashed or killed: those are interruptions now, and attempts count crashes only.
    bool interruptionsAdded = false;
    if (!addColumnIfMissing("midi", "attempts", "INTEGER NOT NULL DEFAULT 0") ||
        !addColumnIfMissing("audio", "paid", "INTEGER NOT NULL DEFAULT 0") ||
        !addColumnIfMissing("accounts", "password_mailed", "INTEGER NOT NULL DEFAULT 1") ||
        !addColumnIfMissing("midi", "interruptions", "INTEGER NOT NULL DEFAULT 0", &interruptionsAdded) ||
        (interruptionsAdded && !execute("UPDATE midi SET interruptions = attempts, attempts = 0")) ||
        !addColumnIfMissing("midi", "returns", "INTEGER NOT NULL DEFAULT 0") ||
        !addColumnIfMissing("midi", "not_before", "INTEGER NOT NULL DEFAULT 0")) {
        error = "can't update database " + path + ": " + sqlite3_errmsg(writer);
        return false;
    }
    return true;
}

bool TSqliteDatabase::addColumnIfMissing(const char* table, const char* column, const char* definition,
                                         bool* added) {
    {
        // Column 1 of table_info is the column name. The inner block ends the statement (reset
        // back to the cache) before the ALTER runs on the same connection.
        TStatement columns(writer, "PRAGMA table_info(" + std::string(table) + ")");
        while (columns.step() == SQLITE_ROW)
            if (columns.text(1) == column)
                return true;
    }
    // added is set only when the column was missing, so the caller knows it can move data into it
    // once.
    if (added)
        *added = true;
    return execute(
        ("ALTER TABLE " + std::string(table) + " ADD COLUMN " + column + " " + definition).c_str());
}

long long TSqliteDatabase::heldFor(long long accountId) const {
    // Zero when the account has no running download; settle and release erase entries that reach
    // zero, so the map holds only nonzero holds.
    const auto found = heldCents.find(accountId);
    return found == heldCents.end() ? 0 : found->second;
}

TServiceError TSqliteDatabase::findAccount(const std::string& email, TAccount& account) {
    return read([&](TSqliteConnection& reader) {
        // email is declared COLLATE NOCASE, so this lookup ignores letter case.
        TStatement query(reader, "SELECT id, email, password_hash, password_salt, iterations, confirmed, "
                                 "balance_cents, password_mailed FROM accounts WHERE email = ?");
        query.bind(1, email);
        const int step = query.step();
        if (step == SQLITE_DONE)
            return TServiceError::unknownUserId;
        if (step != SQLITE_ROW)
            return TServiceError::temporarilyUnavailable;
        account.id = query.integer(0);
        account.email = query.text(1);
        account.passwordHash = query.text(2);
        account.passwordSalt = query.text(3);
        account.iterations = static_cast<int>(query.integer(4));
        account.confirmed = query.integer(5) != 0;
        account.balanceCents = query.integer(6);
        account.passwordMailed = query.integer(7) != 0;
        return TServiceError::none;
    });
}

bool TSqliteDatabase::createAccount(const std::string& email, const std::string& hash,
                                    const std::string& salt, int iterations, long long balanceCents) {
    std::lock_guard lock(mutex);
    TTransaction transaction(writer);
    // The row starts at zero balance; a nonzero starting balance goes through ledgerEntry in the
    // same transaction, so a failed ledger write also undoes the account.
    TStatement insert(writer, "INSERT INTO accounts(email, password_hash, password_salt, iterations, "
                              "balance_cents, password_mailed) VALUES(?, ?, ?, ?, 0, 0)");
    insert.bind(1, email).bind(2, hash).bind(3, salt).bind(4, iterations);
    if (!insert.run())
        return false;
    const long long id = sqlite3_last_insert_rowid(writer);
    if (balanceCents != 0 && !ledgerEntry(writer, id, balanceCents, demoCreditReason))
        return false;
    return transaction.commit();
}

bool TSqliteDatabase::removeUnconfirmedAccount(const std::string& email, const std::string& hash) {
    std::lock_guard lock(mutex);
    TTransaction transaction(writer);
    TStatement query(writer,
                     "SELECT id FROM accounts WHERE email = ? AND password_hash = ? AND confirmed = 0");
    query.bind(1, email).bind(2, hash);
    // Only an unconfirmed account whose email and hash both match is removed; anything else
    // returns false and the transaction rolls back.
    if (query.step() != SQLITE_ROW)
        return false;
    const long long id = query.integer(0);
    TStatement ledger(writer, "DELETE FROM ledger WHERE account_id = ?");
    ledger.bind(1, id);
    TStatement account(writer, "DELETE FROM accounts WHERE id = ?");
    account.bind(1, id);
    // Ledger rows go first, then the account, in one transaction, so neither is left without the
    // other.
    return ledger.run() && account.run() && transaction.commit();
}

bool TSqliteDatabase::setPassword(long long accountId, const std::string& hash, const std::string& salt,
                                  int iterations) {
    std::lock_guard lock(mutex);
    TStatement update(
        writer,
        "UPDATE accounts SET password_hash = ?, password_salt = ?, iterations = ?, password_mailed = 1 "
        "WHERE id = ?");
    update.bind(1, hash).bind(2, salt).bind(3, iterations).bind(4, accountId);
    // The change count must be 1, so an unknown account id gives false even though the UPDATE
    // itself succeeded.
    return update.run() && sqlite3_changes(writer) == 1;
}

bool TSqliteDatabase::markPasswordMailed(long long accountId) {
    std::lock_guard lock(mutex);
    TStatement update(writer, "UPDATE accounts SET password_mailed = 1 WHERE id = ?");
    update.bind(1, accountId);
    // Returns true even when no account has that id; only a database failure gives false.
    return update.run();
}

bool TSqliteDatabase::confirmAccount(long long accountId) {
    std::lock_guard lock(mutex);
    TStatement update(writer, "UPDATE accounts SET confirmed = 1 WHERE id = ?");
    update.bind(1, accountId);
    return update.run();
}

std::optional<long long> TSqliteDatabase::balance(long long accountId) {
    return read(
        [&](TSqliteConnection& reader) -> std::optional<long long> { return balanceOf(reader, accountId); });
}

bool TSqliteDatabase::addFunds(long long accountId, long long cents, const std::string& reason) {
    std::lock_guard lock(mutex);
    TTransaction transaction(writer);
    // Without a started transaction the ledger entry is never attempted.
    return transaction.started() && ledgerEntry(writer, accountId, cents, reason) && transaction.commit();
}

TServiceError TSqliteDatabase::precheckSubmit(long long accountId, const std::string& name,
                                              long long minimumFeeCents, int maxWaitingFiles) {
    std::lock_guard lock(mutex);
    // Gives an early answer without a transaction; submitMidi repeats the same check inside its
    // transaction, where nothing can change between the check and the insert.
    return uploadRefusal(uploadStanding(writer, accountId, name, heldFor(accountId)), minimumFeeCents,
                         maxWaitingFiles);
}

TServiceError TSqliteDatabase::submitMidi(const TMidiRecord& record, long long feeCents, int maxWaitingFiles,
                                          const std::function<bool()>& placeFile, long long& recordId) {
    std::lock_guard lock(mutex);
    TTransaction transaction(writer);
    if (!transaction.started())
        return TServiceError::temporarilyUnavailable;
    const TUploadStanding standing =
        uploadStanding(writer, record.accountId, record.name, heldFor(record.accountId));
    // The check runs inside the write transaction, so two concurrent uploads cannot both pass a
    // waiting-file limit they would exceed together.
    if (const TServiceError code = uploadRefusal(standing, feeCents, maxWaitingFiles);
        code != TServiceError::none)
        return code;
    TStatement insert(
        writer,
        "INSERT INTO midi(account_id, name, param, size, stored_name, fee_cents) VALUES(?, ?, ?, ?, ?, ?)");
    insert.bind(1, record.accountId).bind(2, record.name).bind(3, record.param).bind(4, record.size);
    insert.bind(5, record.storedName).bind(6, feeCents);
    if (!insert.run())
        return TServiceError::temporarilyUnavailable;
    recordId = sqlite3_last_insert_rowid(writer);
    // The fee is charged as a negative ledger entry in the same transaction as the record, so
    // neither happens without the other.
    if (feeCents != 0 && !ledgerEntry(writer, record.accountId, -feeCents, uploadFeeReason(record.name)))
        return TServiceError::temporarilyUnavailable;
    // placeFile runs before commit: when it fails, the record and the fee charge are rolled back
    // together.
    if (!placeFile())
        return TServiceError::temporarilyUnavailable;
    return transaction.commit() ? TServiceError::none : TServiceError::temporarilyUnavailable;
}

std::optional<std::vector<TMidiRecord>> TSqliteDatabase::waitingMidi(long long accountId) {
    return read([&](TSqliteConnection& reader) -> std::optional<std::vector<TMidiRecord>> {
        std::vector<TMidiRecord> records;
        TStatement query(reader,
                         "SELECT id, name, param, size, stored_name FROM midi WHERE account_id = ? AND "
                         "state = 'waiting' ORDER BY id");
        query.bind(1, accountId);
        int step;
        while ((step = query.step()) == SQLITE_ROW)
            records.push_back(
                {query.integer(0), accountId, query.text(1), query.text(2), query.integer(3), query.text(4)});
        if (step != SQLITE_DONE)
            return std::nullopt;
        return records;
    });
}

TServiceError TSqliteDatabase::withRoom(const std::function<TServiceError(bool& diskFull)>& attempt) {
    bool diskFull = false;
    const TServiceError code = attempt(diskFull);
    // The attempt is repeated once, and only when it failed with a full disk and onDiskFull is set
    // and returns true; any other failure is returned unchanged.
    if (code == TServiceError::none || !diskFull || !onDiskFull || !onDiskFull())
        return code;
    return attempt(diskFull);
}

TServiceError TSqliteDatabase::deleteMidi(long long accountId, long long recordId, std::string& storedName) {
    std::lock_guard lock(mutex);
    return withRoom([&](bool& diskFull) {
        // The transaction lives inside the attempt, so a retry after a full disk starts over with
        // a fresh transaction after the first one rolled back.
        TTransaction transaction(writer);
        TStatement query(writer, "SELECT state, stored_name FROM midi WHERE id = ? AND account_id = ?");
        query.bind(1, recordId).bind(2, accountId);
        if (const int step = query.step(); step != SQLITE_ROW)
            return step == SQLITE_DONE ? TServiceError::noSuchMidiRecord
                                       : TServiceError::temporarilyUnavailable;
        // Only a waiting record can be deleted; one already taken by a renderer, done or failed is
        // refused.
        if (query.text(0) != "waiting")
            return TServiceError::midiRecordTaken;
        storedName = query.text(1);
        // storedName is filled before the delete, so on success the caller learns which stored
        // file to remove.
        return removeAndCommit(writer, transaction, "DELETE FROM midi WHERE id = ?", recordId, diskFull)
                   ? TServiceError::none
                   : TServiceError::midiRecordTaken;
    });
}

// The lease length is not used here: a taken record stays taken until it is released, requeued,
// finished, failed or recovered at the next start.
std::optional<TMidiRecord> TSqliteDatabase::claimJob(const std::string& leaseHolder, int) {
    std::lock_guard lock(mutex);
    TTransaction transaction(writer);
    TStatement query(writer, "SELECT id, account_id, name, param, size, stored_name FROM midi WHERE state = "
                             "'waiting' AND not_before <= ? ORDER BY id LIMIT 1");
    query.bind(1, nowMs());
    if (query.step() != SQLITE_ROW)
        return std::nullopt;
    TMidiRecord job{query.integer(0), query.integer(1), query.text(2),
                    query.text(3),    query.integer(4), query.text(5)};
    // The take happens in the same transaction as the pick, so two claimers on the writer cannot
    // take the same record.
    TStatement take(writer, "UPDATE midi SET state = 'taken', run_id = ? WHERE id = ?");
    take.bind(1, leaseHolder).bind(2, job.id);
    if (!take.run() || !transaction.commit())
        return std::nullopt;
    return job;
}

bool TSqliteDatabase::renewLease(long long recordId, const std::string& leaseHolder, int) {
    std::lock_guard lock(mutex);
    TStatement query(writer, "SELECT COUNT(*) FROM midi WHERE id = ? AND state = 'taken' AND run_id = ?");
    query.bind(1, recordId).bind(2, leaseHolder);
    // Writes nothing; it only confirms the record is still taken by this holder, with exactly one
    // matching row.
    return query.step() == SQLITE_ROW && query.integer(0) == 1;
}

bool TSqliteDatabase::releaseJob(long long recordId, const std::string& leaseHolder) {
    std::lock_guard lock(mutex);
    // Puts the job back with no delay and no added returns, unlike requeueJob.
    TStatement update(writer, "UPDATE midi SET state = 'waiting', run_id = '' WHERE id = ? AND state = "
                              "'taken' AND run_id = ?");
    update.bind(1, recordId).bind(2, leaseHolder);
    return update.run() && sqlite3_changes(writer) == 1;
}

std::optional<long long> TSqliteDatabase::requeueJob(long long recordId, const std::string& leaseHolder,
                                                     const TRetryRules& rules) {
    std::lock_guard lock(mutex);
    TTransaction transaction(writer);
    TStatement query(writer, "SELECT returns FROM midi WHERE id = ? AND state = 'taken' AND run_id = ?");
    query.bind(1, recordId).bind(2, leaseHolder);
    if (query.step() != SQLITE_ROW)
        return std::nullopt;
    // The delay is computed from the returns count before this return is added to it.
    const long long delay = retryDelayMs(rules, query.integer(0));
    TStatement update(writer, "UPDATE midi SET state = 'waiting', run_id = '', returns = returns + 1, "
                              "not_before = ? WHERE id = ?");
    // not_before is set to now plus that delay; claimJob skips the record until that time passes.
    update.bind(1, nowMs() + delay).bind(2, recordId);
    if (!update.run() || !transaction.commit())
        return std::nullopt;
    return delay;
}

bool TSqliteDatabase::countCrashedRender(long long recordId) {
    std::lock_guard lock(mutex);
    TStatement update(writer, "UPDATE midi SET attempts = attempts + 1 WHERE id = ? AND state IN ('waiting', "
                              "'taken')");
    update.bind(1, recordId);
    return update.run();
}

std::optional<long long> TSqliteDatabase::nextRetryInMs() {
    std::lock_guard lock(mutex);
    TStatement query(writer, "SELECT MIN(not_before) FROM midi WHERE state = 'waiting' AND not_before > ?");
    const long long now = nowMs();
    query.bind(1, now);
    // MIN over no rows yields NULL, read back as an empty string, which means nothing is waiting
    // for a retry time. Example: now 1000, smallest future not_before 4000 gives 3000.
    if (query.step() != SQLITE_ROW || query.text(0).empty())
        return std::nullopt;
    return query.integer(0) - now;
}

std::vector<TInterruptedJob> TSqliteDatabase::recoverInterruptedJobs(const std::string& leaseHolder,
                                                                     const TRetryRules& rules) {
    struct TCandidate {
        long long id, attempts, interruptions, returns;
        bool taken;
    };
    std::vector<TCandidate> candidates;
    {
        // The lock covers only this read: failTaken locks mutex itself, and std::mutex is not
        // recursive, so holding it across the loop would deadlock.
        std::lock_guard lock(mutex);
        // Taken by an earlier run (a crash, a kill); waiting ones whose crashes were counted late.
        TStatement query(writer,
                         "SELECT id, attempts, interruptions, returns, state = 'taken' FROM midi WHERE "
                         "(state = 'taken' AND run_id <> ?) OR (state = 'waiting' AND attempts >= ?) "
                         "ORDER BY id");
        query.bind(1, leaseHolder).bind(2, rules.maxCrashes);
        while (query.step() == SQLITE_ROW)
            candidates.push_back({query.integer(0), query.integer(1), query.integer(2), query.integer(3),
                                  query.integer(4) != 0});
    }
    std::vector<TInterruptedJob> outcomes;
    for (const TCandidate& job : candidates) {
        TInterruptedJob outcome;
        outcome.id = job.id;
        if (job.attempts >= rules.maxCrashes)
            outcome.reason = "its render brought the service down " + std::to_string(job.attempts) + " times";
        else if (job.taken && job.interruptions + 1 >= rules.maxInterruptions)
            outcome.reason = "rendering was interrupted " + std::to_string(job.interruptions + 1) + " times";
        if (!outcome.reason.empty()) {
            outcome.failed = true;
            // An empty lease holder lets failTaken fail the record whoever took it, and also when
            // it is waiting.
            if (failTaken(job.id, outcome.reason, ""))
                outcomes.push_back(outcome);
            continue;
        }
        // Waiting records under the crash limit were read only to check that limit; they need no
        // change.
        if (!job.taken)
            continue;
        outcome.delayMs = retryDelayMs(rules, job.returns);
        std::lock_guard lock(mutex);
        TStatement update(writer, "UPDATE midi SET state = 'waiting', run_id = '', interruptions = "
                                  "interruptions + 1, returns = returns + 1, not_before = ? WHERE id = ? AND "
                                  "state = 'taken' AND run_id <> ?");
        update.bind(1, nowMs() + outcome.delayMs).bind(2, job.id).bind(3, leaseHolder);
        if (update.run() && sqlite3_changes(writer) == 1)
            outcomes.push_back(outcome);
    }
    return outcomes;
}

std::optional<std::string> TSqliteDatabase::finishJob(const TMidiRecord& job, const std::string& extension,
                                                      long long size, const std::string& storedName,
                                                      const std::string& leaseHolder) {
    std::lock_guard lock(mutex);
    TTransaction transaction(writer);
    const std::optional<std::string> name =
        freeAudioName(job.name, extension, [&](const std::string& candidate) -> std::optional<bool> {
            TStatement same(writer, "SELECT COUNT(*) FROM audio WHERE account_id = ? AND name = ?");
            same.bind(1, job.accountId).bind(2, candidate);
            if (same.step() != SQLITE_ROW)
                return std::nullopt;
            return same.integer(0) > 0;
        });
    if (!name)
        return std::nullopt;
    TStatement insert(writer, "INSERT INTO audio(account_id, name, size, stored_name) VALUES(?, ?, ?, ?)");
    insert.bind(1, job.accountId).bind(2, *name).bind(3, size).bind(4, storedName);
    TStatement done(writer, "UPDATE midi SET state = 'done' WHERE id = ? AND state = 'taken' AND run_id = ?");
    done.bind(1, job.id).bind(2, leaseHolder);
    // The done update must change exactly one row, so a holder that lost the record gets no audio
    // row; both changes commit together or not at all.
    if (!done.run() || sqlite3_changes(writer) != 1 || !insert.run() || !transaction.commit())
        return std::nullopt;
    return name;
}

bool TSqliteDatabase::failJob(long long recordId, const std::string& reason, const std::string& leaseHolder) {
    return failTaken(recordId, reason, leaseHolder);
}

std::optional<TJobAccount> TSqliteDatabase::jobAccount(long long recordId) {
    std::lock_guard lock(mutex);
    TStatement query(writer, "SELECT accounts.email, midi.name, midi.fee_cents FROM midi JOIN accounts ON "
                             "accounts.id = midi.account_id WHERE midi.id = ?");
    query.bind(1, recordId);
    if (query.step() != SQLITE_ROW)
        return std::nullopt;
    return TJobAccount{query.text(0), query.text(1), query.integer(2)};
}

bool TSqliteDatabase::failTaken(long long recordId, const std::string& reason,
                                const std::string& leaseHolder) {
    std::lock_guard lock(mutex);
    TTransaction transaction(writer);
    // Without a lease holder also a waiting record (over its crashes).
    TStatement query(writer, "SELECT account_id, name, fee_cents FROM midi WHERE id = ? AND (state = 'taken' "
                             "OR (? = '' AND state = 'waiting')) AND (? = '' OR run_id = ?)");
    query.bind(1, recordId).bind(2, leaseHolder).bind(3, leaseHolder).bind(4, leaseHolder);
    if (query.step() != SQLITE_ROW)
        return false;
    TStatement update(writer, "UPDATE midi SET state = 'failed', note = ? WHERE id = ?");
    update.bind(1, reason).bind(2, recordId);
    if (!update.run())
        return false;
    // The user paid for a conversion that produced nothing: the upload fee goes back.
    const long long fee = query.integer(2);
    // The refund is a positive ledger entry in the same transaction as the failed state, so a
    // record is never marked failed without its refund.
    if (fee != 0 && !ledgerEntry(writer, query.integer(0), fee, refundReason(query.text(1))))
        return false;
    return transaction.commit();
}

std::optional<std::vector<TAudioRecord>> TSqliteDatabase::audio(long long accountId) {
    return read([&](TSqliteConnection& reader) -> std::optional<std::vector<TAudioRecord>> {
        std::vector<TAudioRecord> records;
        TStatement query(reader,
                         "SELECT id, name, size, stored_name FROM audio WHERE account_id = ? ORDER BY id");
        query.bind(1, accountId);
        int step;
        while ((step = query.step()) == SQLITE_ROW)
            records.push_back({query.integer(0), query.text(1), query.integer(2), query.text(3)});
        if (step != SQLITE_DONE)
            return std::nullopt;
        return records;
    });
}

TServiceError
TSqliteDatabase::reserveDownload(long long accountId, const std::string& name,
                                 const std::function<long long(long long)>& feeCents,
                                 const std::function<TServiceError(const TAudioRecord&)>& openFile,
                                 TAudioRecord& record, long long& held) {
    std::lock_guard lock(mutex);
    // held is cleared first, so every early refusal reports that nothing was held.
    held = 0;
    TStatement query(writer,
                     "SELECT id, name, size, stored_name, paid FROM audio WHERE account_id = ? AND name = ?");
    query.bind(1, accountId).bind(2, name);
    if (const int step = query.step(); step != SQLITE_ROW)
        return step == SQLITE_DONE ? TServiceError::noSuchAudioFile : TServiceError::temporarilyUnavailable;
    record = {query.integer(0), query.text(1), query.integer(2), query.text(3)};
    const bool paid = query.integer(4) != 0;
    // A file already paid for is downloaded again for free; otherwise feeCents prices it from its
    // size.
    const long long fee = paid ? 0 : feeCents(record.size);
    // The refusal sees the account's balance and what running downloads already hold, so several
    // downloads at once cannot promise more than the balance.
    if (const TServiceError refusal = downloadRefusal(balanceOf(writer, accountId), heldFor(accountId), fee);
        refusal != TServiceError::none)
        return refusal;
    // The file is opened before anything is held, so an open that fails leaves no hold behind.
    if (const TServiceError opened = openFile(record); opened != TServiceError::none)
        return opened;
    if (fee != 0)
        heldCents[accountId] += fee;
    held = fee;
    return TServiceError::none;
}

bool TSqliteDatabase::settleDownload(long long accountId, const TAudioRecord& record, long long held) {
    std::lock_guard lock(mutex);
    // The hold is returned first, whether or not the charge below succeeds. Example: two 50-cent
    // downloads hold 100; settling one leaves 50, settling the other erases the entry.
    if (held != 0 && (heldCents[accountId] -= held) == 0)
        heldCents.erase(accountId);
    // The file went out: its fee is owed even when the disk is full, so the charge may use the
    // room kept for deletes.
    return withRoom([&](bool& diskFull) {
               TTransaction transaction(writer);
               if (!transaction.started())
                   return TServiceError::temporarilyUnavailable;
               TStatement query(writer, "SELECT paid FROM audio WHERE id = ? AND account_id = ?");
               query.bind(1, record.id).bind(2, accountId);
               const int found = query.step();
               if (found == SQLITE_ROW && query.integer(0) != 0)
                   return TServiceError::none; // a download that ran alongside paid for it
               // A file deleted while it was downloaded was still delivered: it is charged all the same.
               TStatement mark(writer, "UPDATE audio SET paid = 1 WHERE id = ?");
               mark.bind(1, record.id);
               if (mark.run() &&
                   (held == 0 || ledgerEntry(writer, accountId, -held, downloadFeeReason(record.name))) &&
                   transaction.commit())
                   return TServiceError::none;
               diskFull = (sqlite3_errcode(writer) & 0xff) == SQLITE_FULL;
               return TServiceError::temporarilyUnavailable;
           }) == TServiceError::none;
}

void TSqliteDatabase::releaseDownload(long long accountId, long long held) {
    std::lock_guard lock(mutex);
    // Returns the hold without charging, for a download that did not go out.
    if (held != 0 && (heldCents[accountId] -= held) == 0)
        heldCents.erase(accountId);
}

TServiceError TSqliteDatabase::deleteAudio(long long accountId, const std::string& name,
                                           std::string& storedName) {
    std::lock_guard lock(mutex);
    return withRoom([&](bool& diskFull) {
        TTransaction transaction(writer);
        TStatement query(writer, "SELECT id, stored_name FROM audio WHERE account_id = ? AND name = ?");
        query.bind(1, accountId).bind(2, name);
        if (const int step = query.step(); step != SQLITE_ROW)
            return step == SQLITE_DONE ? TServiceError::cannotDeleteAudioFile
                                       : TServiceError::temporarilyUnavailable;
        storedName = query.text(1);
        // A failed delete or commit is reported as cannotDeleteAudioFile, the same as a missing
        // file.
        return removeAndCommit(writer, transaction, "DELETE FROM audio WHERE id = ?", query.integer(0),
                               diskFull)
                   ? TServiceError::none
                   : TServiceError::cannotDeleteAudioFile;
    });
}

namespace {
std::optional<std::vector<std::string>> column(TSqliteConnection& connection, const char* sql) {
    // Collects the first column of every row; nullopt when the query fails partway, so a partial
    // list is never returned.
    std::vector<std::string> values;
    TStatement query(connection, sql);
    int step;
    while ((step = query.step()) == SQLITE_ROW)
        values.push_back(query.text(0));
    if (step != SQLITE_DONE)
        return std::nullopt;
    return values;
}
} // namespace

bool TSqliteDatabase::answers(std::string& problem) {
    std::lock_guard lock(mutex);
    // A probe that always returns one row while the database answers; id 0 is only there to keep
    // the query trivial.
    TStatement query(writer, "SELECT count(*) FROM accounts WHERE id = 0");
    const int result = query.step();
    if (result == SQLITE_ROW)
        return true;
    // sqlite3_errstr turns the step's result code into readable text for the caller.
    problem = sqlite3_errstr(result);
    return false;
}

long long TSqliteDatabase::waitingJobs() {
    std::lock_guard lock(mutex);
    TStatement query(writer, "SELECT count(*) FROM midi WHERE state = 'waiting'");
    // -1 marks a failed count, since a real count is never negative.
    return query.step() == SQLITE_ROW ? query.integer(0) : -1;
}

std::optional<std::vector<std::string>> TSqliteDatabase::storedMidiNames() {
    std::lock_guard lock(mutex);
    // Only files of records still waiting or taken are listed; done and failed records are left
    // out.
    return column(writer, "SELECT stored_name FROM midi WHERE state IN ('waiting', 'taken')");
}

std::optional<std::vector<std::string>> TSqliteDatabase::storedAudioNames() {
    std::lock_guard lock(mutex);
    return column(writer, "SELECT stored_name FROM audio");
}
