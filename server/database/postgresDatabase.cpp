/*
 * Keeps accounts, the ledger, the render queue, audio lists and download holds in PostgreSQL, so
 * that several service nodes can share them. Each method borrows a connection from a pool bounded
 * by maxConnections, runs parameterised statements through TConnection::run, and gives the
 * connection back; a transaction left uncommitted is rolled back at that moment. An account's
 * spending is serialised by locking its row, and every balance change goes through addLedgerEntry
 * in the transaction of the action it pays for. Render jobs move through the midi states waiting,
 * taken, done and failed under leases judged by the database clock. Download fees are held in
 * download_holds rows that carry the node name open reads or creates.
 */
#include "server/database/postgresDatabase.h"

#include "fileio/durableFile.h"
#include "fileio/readWholeFile.h"
#include "server/base/logLines.h"
#include "server/base/randomText.h"
#include "server/database/databaseRules.h"
#include "server/database/postgresJobListener.h"
#include "server/metrics/serviceMetrics.h"

#include <libpq-fe.h>

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

// Runs as one multi-statement query under an advisory lock at open. Every statement is idempotent
// (IF NOT EXISTS and guarded ALTERs), so each start of each node may run it. The lower() indexes
// make names unique per account without regard to letter case, and the lookups below compare with
// lower() to match them.
const char* const schema = R"sql(
CREATE TABLE IF NOT EXISTS accounts (
  id BIGSERIAL PRIMARY KEY,
  email TEXT NOT NULL,
  password_hash TEXT NOT NULL,
  password_salt TEXT NOT NULL,
  iterations INTEGER NOT NULL,
  confirmed BOOLEAN NOT NULL DEFAULT false,
  balance_cents BIGINT NOT NULL,
  created TIMESTAMPTZ NOT NULL DEFAULT now(),
  password_mailed BOOLEAN NOT NULL DEFAULT true);
CREATE UNIQUE INDEX IF NOT EXISTS accounts_email ON accounts (lower(email));
CREATE TABLE IF NOT EXISTS ledger (
  id BIGSERIAL PRIMARY KEY,
  account_id BIGINT NOT NULL,
  amount_cents BIGINT NOT NULL,
  reason TEXT NOT NULL,
  created TIMESTAMPTZ NOT NULL DEFAULT now());
CREATE TABLE IF NOT EXISTS midi (
  id BIGSERIAL PRIMARY KEY,
  account_id BIGINT NOT NULL,
  name TEXT NOT NULL,
  param TEXT NOT NULL,
  size BIGINT NOT NULL,
  stored_name TEXT NOT NULL,
  fee_cents BIGINT NOT NULL DEFAULT 0,
  state TEXT NOT NULL DEFAULT 'waiting',
  lease_owner TEXT NOT NULL DEFAULT '',
  lease_until TIMESTAMPTZ,
  attempts INTEGER NOT NULL DEFAULT 0,
  note TEXT NOT NULL DEFAULT '',
  created TIMESTAMPTZ NOT NULL DEFAULT now());
CREATE INDEX IF NOT EXISTS midi_state ON midi(state, id);
CREATE INDEX IF NOT EXISTS midi_account ON midi(account_id, state);
CREATE TABLE IF NOT EXISTS audio (
  id BIGSERIAL PRIMARY KEY,
  account_id BIGINT NOT NULL,
  name TEXT NOT NULL,
  size BIGINT NOT NULL,
  stored_name TEXT NOT NULL,
  created TIMESTAMPTZ NOT NULL DEFAULT now(),
  paid BOOLEAN NOT NULL DEFAULT false);
CREATE UNIQUE INDEX IF NOT EXISTS audio_name ON audio(account_id, lower(name));
DO $$ BEGIN
  -- Tables of earlier versions lack the counts and the wait of jobs put back in the queue; the
  -- columns are looked up first, so that a start takes no table lock when they are there. Before
  -- them, attempts counted every render cut off, crashed or killed: those are interruptions now,
  -- and attempts count crashes only.
  IF NOT EXISTS (SELECT 1 FROM information_schema.columns WHERE table_schema = current_schema()
                 AND table_name = 'midi' AND column_name = 'interruptions') THEN
    ALTER TABLE midi ADD COLUMN interruptions INTEGER NOT NULL DEFAULT 0;
    UPDATE midi SET interruptions = attempts, attempts = 0;
  END IF;
  IF NOT EXISTS (SELECT 1 FROM information_schema.columns WHERE table_schema = current_schema()
                 AND table_name = 'midi' AND column_name = 'returns') THEN
    ALTER TABLE midi ADD COLUMN returns INTEGER NOT NULL DEFAULT 0;
  END IF;
  IF NOT EXISTS (SELECT 1 FROM information_schema.columns WHERE table_schema = current_schema()
                 AND table_name = 'midi' AND column_name = 'not_before') THEN
    ALTER TABLE midi ADD COLUMN not_before TIMESTAMPTZ NOT NULL DEFAULT now();
  END IF;
END $$;
CREATE TABLE IF NOT EXISTS download_holds (
  id BIGSERIAL PRIMARY KEY,
  account_id BIGINT NOT NULL,
  cents BIGINT NOT NULL,
  node TEXT NOT NULL,
  until TIMESTAMPTZ NOT NULL);
CREATE INDEX IF NOT EXISTS download_holds_account ON download_holds(account_id);
)sql";

// Sent inside a transaction, PostgreSQL delivers the notification only when that transaction
// commits; sent outside one, it goes out at once.
const std::string announceJob = std::string("NOTIFY ") + TPostgresJobListener::channel;

// The longest a request waits for a connection when all are busy.
constexpr auto poolWait = std::chrono::seconds(2);

// A hold whose node died without restarting lapses after this long.
constexpr int holdSeconds = 3600;

// Any node may create the tables when it starts; one at a time.
constexpr long long schemaLockKey = 0x71756172766c;

// Statement values reach libpq as text: ints and long longs print in decimal, and strings pass as
// they are.
std::string asText(long long value) {
    return std::to_string(value);
}
std::string asText(int value) {
    return std::to_string(value);
}
const std::string& asText(const std::string& value) {
    return value;
}

// Owns one PGresult and clears it once. Moving hands ownership on, so a result returned from run
// is cleared only by its last holder. rows and affected read 0 from a failed result, so callers'
// row-count checks also reject failures.
class TResult {
public:
    explicit TResult(PGresult* result) : result(result) {}
    ~TResult() { PQclear(result); }
    TResult(TResult&& other) noexcept : result(other.result) { other.result = nullptr; }
    TResult(const TResult&) = delete;
    TResult& operator=(const TResult&) = delete;

    // COMMAND_OK is the status of statements without rows and TUPLES_OK that of queries; any other
    // status counts as failure.
    bool ok() const {
        const ExecStatusType status = PQresultStatus(result);
        return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    }
    int rows() const { return ok() ? PQntuples(result) : 0; }
    // PQcmdTuples gives an empty string for commands that report no row count, which atoll reads
    // as 0.
    long long affected() const { return ok() ? std::atoll(PQcmdTuples(result)) : 0; }
    // integer, boolean and text do no bounds check, so callers test rows() first. A NULL field
    // reads as empty text, hence 0 or false.
    long long integer(int row, int column) const { return std::atoll(PQgetvalue(result, row, column)); }
    // PostgreSQL's text form of a boolean is "t" or "f".
    bool boolean(int row, int column) const { return PQgetvalue(result, row, column)[0] == 't'; }
    std::string text(int row, int column) const {
        return std::string(PQgetvalue(result, row, column), PQgetlength(result, row, column));
    }

private:
    PGresult* result;
};

} // namespace

// A pooled connection; a transaction begun on it is rolled back unless committed.
class TPostgresDatabase::TConnection {
public:
    TConnection(TPostgresDatabase& pool, PGconn* connection) : pool(pool), connection(connection) {}
    // Rolls back before giving the connection back. giveBack then finds it idle, and any early
    // return of a caller undoes its half-done transaction.
    ~TConnection() {
        if (inTransaction)
            run("ROLLBACK");
        pool.giveBack(connection);
    }
    TConnection(const TConnection&) = delete;
    TConnection& operator=(const TConnection&) = delete;

    // Values become $1, $2... in the order given. texts and pointers get one spare slot so that
    // neither array is empty when no values are given. A failed statement is counted in the
    // metrics and logged with the connection's last error; what the failure means is left to the
    // caller.
    template <typename... TValues> TResult run(const char* sql, const TValues&... values) {
        const std::string texts[] = {std::string(asText(values))..., std::string()};
        const char* pointers[sizeof...(values) + 1] = {};
        for (std::size_t i = 0; i < sizeof...(values); ++i)
            pointers[i] = texts[i].c_str();
        // Without values a plain query, which may hold several statements.
        TResult result(sizeof...(values) == 0
                           ? PQexec(connection, sql)
                           : PQexecParams(connection, sql, static_cast<int>(sizeof...(values)), nullptr,
                                          pointers, nullptr, nullptr, 0));
        if (!result.ok()) {
            serviceMetrics().databaseErrors.with().add();
            writeLog(TLogLevel::Error, std::string("SQL error: ") + PQerrorMessage(connection));
        }
        return result;
    }
    // inTransaction follows BEGIN's success, so a failed BEGIN leaves nothing for the destructor
    // to roll back.
    bool begin() {
        inTransaction = run("BEGIN").ok();
        return inTransaction;
    }
    // A commit without a begun transaction is refused. Once COMMIT is sent, the destructor no
    // longer rolls back, whatever COMMIT answered.
    bool commit() {
        if (!inTransaction)
            return false;
        inTransaction = false;
        return run("COMMIT").ok();
    }

private:
    TPostgresDatabase& pool;
    PGconn* connection;
    bool inTransaction = false;
};

namespace {

using TConnection = TPostgresDatabase::TConnection;

// Adapts run to the changedRows form addLedgerEntry expects: the rows a statement changed, which
// is 0 when it failed. The balance update and the ledger line must each change exactly one row.
bool ledgerEntry(TConnection& connection, long long accountId, long long cents, const std::string& reason) {
    const auto run = [&connection](const char* sql, const auto&... values) {
        return connection.run(sql, values...).affected();
    };
    return addLedgerEntry(run, accountId, cents, reason);
}

// Locks the account's row for the rest of the transaction; its balance, nothing for no such
// account. answered is false when the database did not answer (which says nothing about it).
std::optional<long long> lockAccount(TConnection& connection, long long accountId, bool& answered) {
    // FOR UPDATE makes other transactions that lock or change this account wait until this one
    // ends. answered is true for any query that ran, including one that found no row.
    const TResult row =
        connection.run("SELECT balance_cents FROM accounts WHERE id = $1 FOR UPDATE", accountId);
    answered = row.ok();
    if (row.rows() != 1)
        return std::nullopt;
    return row.integer(0, 0);
}

// For callers that only need the row locked. The result tests whether the account exists, not its
// balance, so a balance of 0 still counts as found.
std::optional<long long> lockAccount(TConnection& connection, long long accountId) {
    bool answered = false;
    return lockAccount(connection, accountId, answered);
}

// What an upload to the account is decided on; its balance as read (or locked) by the caller.
TUploadStanding uploadStanding(TConnection& connection, bool accountRead, std::optional<long long> balance,
                               long long accountId, const std::string& name, long long heldCents) {
    TUploadStanding standing;
    standing.accountRead = accountRead;
    standing.balanceCents = balance;
    standing.heldCents = heldCents;
    // Counts only the account's waiting and taken records: all of them for the same name (compared
    // without regard to case), and the waiting ones against the cap. If the query fails, both
    // counts stay unset and uploadRefusal turns that into temporarilyUnavailable.
    const TResult counts = connection.run("SELECT COUNT(*) FILTER (WHERE lower(name) = lower($2)), "
                                          "COUNT(*) FILTER (WHERE state = 'waiting') FROM midi "
                                          "WHERE account_id = $1 AND state IN ('waiting', 'taken')",
                                          accountId, name);
    if (counts.rows() == 1) {
        standing.sameNameFiles = counts.integer(0, 0);
        standing.waitingFiles = counts.integer(0, 1);
    }
    return standing;
}

// An idle connection that the server closed or spoke on meanwhile (a restart, a failover) would
// fail the request that takes it: nothing is due on it, so anything to read means it is over.
bool stillOpen(PGconn* connection) {
    // poll with a zero timeout returns at once. 0 means nothing arrived; any event (data, hang-up,
    // error) means the server ended or broke the session.
    pollfd waiting{PQsocket(connection), POLLIN, 0};
    return PQstatus(connection) == CONNECTION_OK && waiting.fd >= 0 && ::poll(&waiting, 1, 0) == 0;
}

// Nothing for a failed query; an empty list for a query with no rows.
std::optional<std::vector<std::string>> firstColumn(const TResult& result) {
    if (!result.ok())
        return std::nullopt;
    std::vector<std::string> values;
    for (int row = 0; row < result.rows(); ++row)
        values.push_back(result.text(row, 0));
    return values;
}

} // namespace

// Opens nothing: the pool fills on demand, and node is empty until open runs.
TPostgresDatabase::TPostgresDatabase(std::string connectionAddress, std::string nodeIdPath,
                                     int maxConnections)
    : address(std::move(connectionAddress)), maxConnections(maxConnections),
      nodeIdPath(std::move(nodeIdPath)) {}

// Closes the connections sitting idle in the pool.
TPostgresDatabase::~TPostgresDatabase() {
    for (PGconn* connection : idle)
        PQfinish(connection);
}

// Nothing when all maxConnections stay lent out for poolWait (2 seconds) or a new connection
// cannot be made; callers read either as a database that does not answer.
std::unique_ptr<TPostgresDatabase::TConnection> TPostgresDatabase::connect() {
    const std::optional<PGconn*> pooled = takeIdleOrRoom();
    if (!pooled) {
        std::fprintf(stderr, "quarvel-service: all %d database connections stayed busy\n", maxConnections);
        return nullptr;
    }
    // A reused idle connection is tested first, so a server restart shows up here as a fresh
    // connection rather than as a failed request.
    if (*pooled && stillOpen(*pooled))
        return std::make_unique<TConnection>(*this, *pooled);
    // A new connection, in the room a closed one leaves or in free room.
    if (*pooled)
        PQfinish(*pooled);
    PGconn* connection = PQconnectdb(address.c_str());
    if (PQstatus(connection) != CONNECTION_OK) {
        serviceMetrics().databaseErrors.with().add();
        writeLog(TLogLevel::Error,
                 std::string("can't connect to the database: ") + PQerrorMessage(connection));
        PQfinish(connection);
        // The slot that takeIdleOrRoom reserved, or that the closed connection left, is freed so
        // that a waiting request can try.
        freeRoom();
        return nullptr;
    }
    return std::make_unique<TConnection>(*this, connection);
}

// Gives one of three answers. nullopt means neither an idle connection nor room appeared within
// poolWait. A null pointer means room was reserved, and openConnections already counts the
// connection the caller will make. Otherwise it is an idle connection taken off the back of the
// list. Example: with maxConnections 4, four open and none idle, it waits up to 2 seconds for
// giveBack or freeRoom.
std::optional<PGconn*> TPostgresDatabase::takeIdleOrRoom() {
    std::unique_lock lock(poolMutex);
    if (!connectionFreed.wait_for(lock, poolWait,
                                  [this] { return !idle.empty() || openConnections < maxConnections; }))
        return std::nullopt;
    if (idle.empty()) {
        ++openConnections;
        return nullptr;
    }
    PGconn* connection = idle.back();
    idle.pop_back();
    return connection;
}

// Lowers the count of open connections and wakes one waiter in takeIdleOrRoom; the notify comes
// after the mutex is released.
void TPostgresDatabase::freeRoom() {
    {
        std::lock_guard lock(poolMutex);
        --openConnections;
    }
    connectionFreed.notify_one();
}

// A connection still inside a transaction is closed as well. Closing frees its slot; a healthy
// connection joins idle and wakes one waiting request.
void TPostgresDatabase::giveBack(PGconn* connection) {
    // A broken connection (the server restarted or failed over) is not reused.
    if (PQstatus(connection) != CONNECTION_OK || PQtransactionStatus(connection) != PQTRANS_IDLE) {
        PQfinish(connection);
        freeRoom();
        return;
    }
    {
        std::lock_guard lock(poolMutex);
        idle.push_back(connection);
    }
    connectionFreed.notify_one();
}

// Creates the tables on a probe connection that then stays in the pool, reads or makes the node
// name, and drops holds of any node whose time ran out.
bool TPostgresDatabase::open(std::string& error) {
    PGconn* probe = PQconnectdb(address.c_str());
    if (PQstatus(probe) != CONNECTION_OK) {
        error = std::string("can't connect to the database: ") + PQerrorMessage(probe);
        PQfinish(probe);
        return false;
    }
    {
        std::lock_guard lock(poolMutex);
        ++openConnections; // the probe stays in the pool
    }
    TConnection connection(*this, probe);
    // Keeps notices below warning level out of the client's output, such as those IF NOT EXISTS
    // raises for existing objects.
    connection.run("SET client_min_messages = warning");
    // The transaction-scoped advisory lock makes nodes that start together run the schema one
    // after another, and COMMIT releases it. On each error return, the connection's destructor
    // rolls the transaction back.
    if (!connection.begin() || !connection.run("SELECT pg_advisory_xact_lock($1)", schemaLockKey).ok() ||
        !connection.run(schema).ok() || !connection.commit()) {
        error = "can't prepare the database's tables";
        return false;
    }
    // The node keeps its name across restarts (in its data folder), so that it can tell the
    // holds of its earlier run.
    if (readWholeFile(nodeIdPath, node) != TWholeFileRead::read)
        node.clear();
    // A missing, unreadable or malformed name (not 16 lowercase hex characters) is replaced by a
    // new random one and written durably. A node that cannot keep its name does not open.
    if (node.size() != 16 || node.find_first_not_of("0123456789abcdef") != std::string::npos) {
        node = randomHex(8);
        if (!writeFileDurably(nodeIdPath, node)) {
            error = "can't write " + nodeIdPath;
            return false;
        }
    }
    // Holds whose until has passed belong to downloads that can no longer settle; deleting them
    // frees the amounts they kept from spending. The statement's result is not checked.
    connection.run("DELETE FROM download_holds WHERE until <= now()");
    return true;
}

// Removes every hold that carries this node's name, whatever its until. Nothing happens when no
// connection can be had.
void TPostgresDatabase::forgetEarlierRun() {
    if (auto connection = connect())
        connection->run("DELETE FROM download_holds WHERE node = $1", node);
}

// Matches the address without regard to case, as the accounts_email index is built. A failed query
// gives temporarilyUnavailable and no row gives unknownUserId.
TServiceError TPostgresDatabase::findAccount(const std::string& email, TAccount& account) {
    auto connection = connect();
    if (!connection)
        return TServiceError::temporarilyUnavailable;
    const TResult row = connection->run("SELECT id, email, password_hash, password_salt, iterations, "
                                        "confirmed, balance_cents, password_mailed "
                                        "FROM accounts WHERE lower(email) = lower($1)",
                                        email);
    if (!row.ok())
        return TServiceError::temporarilyUnavailable;
    if (row.rows() != 1)
        return TServiceError::unknownUserId;
    account.id = row.integer(0, 0);
    account.email = row.text(0, 1);
    account.passwordHash = row.text(0, 2);
    account.passwordSalt = row.text(0, 3);
    account.iterations = static_cast<int>(row.integer(0, 4));
    account.confirmed = row.boolean(0, 5);
    account.balanceCents = row.integer(0, 6);
    account.passwordMailed = row.boolean(0, 7);
    return TServiceError::none;
}

// Inserts the account with balance 0 and then adds the demo credit as a ledger entry, so the
// balance and its ledger lines agree from the start.
bool TPostgresDatabase::createAccount(const std::string& email, const std::string& hash,
                                      const std::string& salt, int iterations, long long balanceCents) {
    auto connection = connect();
    if (!connection || !connection->begin())
        return false;
    // ON CONFLICT DO NOTHING turns an address already taken, in any letter case, into zero
    // returned rows. That is reported as false, and the destructor rolls the transaction back; two
    // sign-ups racing for one address meet the same way.
    const TResult created = connection->run(
        "INSERT INTO accounts(email, password_hash, password_salt, iterations, balance_cents, "
        "password_mailed) VALUES($1, $2, $3, $4, 0, false) ON CONFLICT DO NOTHING RETURNING id",
        email, hash, salt, iterations);
    if (created.rows() != 1)
        return false;
    // A zero credit writes no ledger line.
    if (balanceCents != 0 && !ledgerEntry(*connection, created.integer(0, 0), balanceCents, demoCreditReason))
        return false;
    return connection->commit();
}

// Matches the row by address, by the hash it was created with and by being unconfirmed, and locks
// it so that a confirmation or password change in progress waits. The account's ledger lines are
// deleted before the account, in the same transaction.
bool TPostgresDatabase::removeUnconfirmedAccount(const std::string& email, const std::string& hash) {
    auto connection = connect();
    if (!connection || !connection->begin())
        return false;
    const TResult row = connection->run("SELECT id FROM accounts WHERE lower(email) = lower($1) AND "
                                        "password_hash = $2 AND NOT confirmed FOR UPDATE",
                                        email, hash);
    if (row.rows() != 1)
        return false;
    const long long id = row.integer(0, 0);
    return connection->run("DELETE FROM ledger WHERE account_id = $1", id).ok() &&
           connection->run("DELETE FROM accounts WHERE id = $1", id).ok() && connection->commit();
}

// True only when exactly one account row changed; password_mailed is set in the same statement.
bool TPostgresDatabase::setPassword(long long accountId, const std::string& hash, const std::string& salt,
                                    int iterations) {
    auto connection = connect();
    return connection &&
           connection
                   ->run("UPDATE accounts SET password_hash = $1, password_salt = $2, iterations = $3, "
                         "password_mailed = true WHERE id = $4",
                         hash, salt, iterations, accountId)
                   .affected() == 1;
}

// True whenever the statement ran, including when no account has this id.
bool TPostgresDatabase::markPasswordMailed(long long accountId) {
    auto connection = connect();
    return connection &&
           connection->run("UPDATE accounts SET password_mailed = true WHERE id = $1", accountId).ok();
}

// True whenever the statement ran, including when no account has this id.
bool TPostgresDatabase::confirmAccount(long long accountId) {
    auto connection = connect();
    return connection &&
           connection->run("UPDATE accounts SET confirmed = true WHERE id = $1", accountId).ok();
}

// Nothing for an unknown account and for a failed query alike.
std::optional<long long> TPostgresDatabase::balance(long long accountId) {
    auto connection = connect();
    if (!connection)
        return std::nullopt;
    const TResult row = connection->run("SELECT balance_cents FROM accounts WHERE id = $1", accountId);
    if (row.rows() != 1)
        return std::nullopt;
    return row.integer(0, 0);
}

// Locks the account row before the ledger entry. lockAccount's result tests whether the account
// exists, so false comes from an unknown account, never from a zero balance. Negative cents take
// money off the same way.
bool TPostgresDatabase::addFunds(long long accountId, long long cents, const std::string& reason) {
    auto connection = connect();
    return connection && connection->begin() && lockAccount(*connection, accountId) &&
           ledgerEntry(*connection, accountId, cents, reason) && connection->commit();
}

// Download fees held by running downloads of any node.
long long TPostgresDatabase::heldFor(TConnection& connection, long long accountId) {
    // Only holds whose until is still ahead count, so holds of a node that died lapse after
    // holdSeconds without anyone deleting them. A failed query counts as 0 held.
    const TResult row = connection.run(
        "SELECT COALESCE(SUM(cents), 0) FROM download_holds WHERE account_id = $1 AND until > now()",
        accountId);
    return row.rows() == 1 ? row.integer(0, 0) : 0;
}

// Uses no transaction or row lock: the balance, the counts and the holds are read by separate
// statements.
TServiceError TPostgresDatabase::precheckSubmit(long long accountId, const std::string& name,
                                                long long minimumFeeCents, int maxWaitingFiles) {
    auto connection = connect();
    if (!connection)
        return TServiceError::temporarilyUnavailable;
    const TResult row = connection->run("SELECT balance_cents FROM accounts WHERE id = $1", accountId);
    // row.ok() with no row means the account does not exist, which leaves balance unset and gives
    // unknownUserId. A failed query means the database did not answer.
    const std::optional<long long> balance =
        row.rows() == 1 ? std::optional<long long>(row.integer(0, 0)) : std::nullopt;
    return uploadRefusal(
        uploadStanding(*connection, row.ok(), balance, accountId, name, heldFor(*connection, accountId)),
        minimumFeeCents, maxWaitingFiles);
}

TServiceError TPostgresDatabase::submitMidi(const TMidiRecord& record, long long feeCents,
                                            int maxWaitingFiles, const std::function<bool()>& placeFile,
                                            long long& recordId) {
    auto connection = connect();
    if (!connection || !connection->begin())
        return TServiceError::temporarilyUnavailable;
    // The account's row lock makes concurrent uploads of one account check the cap and the
    // balance one after the other.
    bool accountRead = false;
    const auto balance = lockAccount(*connection, record.accountId, accountRead);
    const TUploadStanding standing = uploadStanding(*connection, accountRead, balance, record.accountId,
                                                    record.name, heldFor(*connection, record.accountId));
    if (const TServiceError code = uploadRefusal(standing, feeCents, maxWaitingFiles);
        code != TServiceError::none)
        return code;
    // Every return before the commit leaves the connection's destructor to roll back the insert
    // and the charge together.
    const TResult inserted = connection->run("INSERT INTO midi(account_id, name, param, size, stored_name, "
                                             "fee_cents) VALUES($1, $2, $3, $4, $5, $6) "
                                             "RETURNING id",
                                             record.accountId, record.name, record.param, record.size,
                                             record.storedName, feeCents);
    if (inserted.rows() != 1)
        return TServiceError::temporarilyUnavailable;
    // recordId is set before the charge and the placement, so it holds the new id even when a
    // later step fails and the insert is rolled back.
    recordId = inserted.integer(0, 0);
    // The fee is charged as a negative ledger entry; a free upload writes none.
    if (feeCents != 0 && !ledgerEntry(*connection, record.accountId, -feeCents, uploadFeeReason(record.name)))
        return TServiceError::temporarilyUnavailable;
    // placeFile runs only after the record is inserted and charged, and before the notify and the
    // commit, while the account's row is still locked.
    if (!placeFile())
        return TServiceError::temporarilyUnavailable;
    // Sent with the commit: idle renderers of every node take the job at once.
    if (!connection->run(announceJob.c_str()).ok())
        return TServiceError::temporarilyUnavailable;
    return connection->commit() ? TServiceError::none : TServiceError::temporarilyUnavailable;
}

// Lists only waiting records, oldest first; records taken for rendering are left out.
std::optional<std::vector<TMidiRecord>> TPostgresDatabase::waitingMidi(long long accountId) {
    auto connection = connect();
    if (!connection)
        return std::nullopt;
    const TResult rows =
        connection->run("SELECT id, name, param, size, stored_name FROM midi WHERE account_id = "
                        "$1 AND state = 'waiting' ORDER BY id",
                        accountId);
    if (!rows.ok())
        return std::nullopt;
    std::vector<TMidiRecord> records;
    for (int row = 0; row < rows.rows(); ++row)
        records.push_back({rows.integer(row, 0), accountId, rows.text(row, 1), rows.text(row, 2),
                           rows.integer(row, 3), rows.text(row, 4)});
    return records;
}

// Locking the record keeps a claim and this delete apart: claimJob skips a row locked here, and a
// delete after a claim finds 'taken'. Only a waiting record is deleted, and storedName is filled
// only then, so the caller can remove the file.
TServiceError TPostgresDatabase::deleteMidi(long long accountId, long long recordId,
                                            std::string& storedName) {
    auto connection = connect();
    if (!connection || !connection->begin())
        return TServiceError::temporarilyUnavailable;
    const TResult row =
        connection->run("SELECT state, stored_name FROM midi WHERE id = $1 AND account_id = $2 FOR UPDATE",
                        recordId, accountId);
    if (!row.ok())
        return TServiceError::temporarilyUnavailable;
    if (row.rows() != 1)
        return TServiceError::noSuchMidiRecord;
    if (row.text(0, 0) != "waiting")
        return TServiceError::midiRecordTaken;
    storedName = row.text(0, 1);
    if (!connection->run("DELETE FROM midi WHERE id = $1", recordId).ok() || !connection->commit())
        return TServiceError::temporarilyUnavailable;
    return TServiceError::none;
}

// Finds the lowest-id record of any state and any account that names this stored file;
// noSuchMidiRecord when none does.
TServiceError TPostgresDatabase::midiNamingStored(const std::string& storedName, TMidiRecord& record) {
    auto connection = connect();
    if (!connection)
        return TServiceError::temporarilyUnavailable;
    const TResult row = connection->run(
        "SELECT id, account_id, name, param, size FROM midi WHERE stored_name = $1 ORDER BY id LIMIT 1",
        storedName);
    if (!row.ok())
        return TServiceError::temporarilyUnavailable;
    if (row.rows() != 1)
        return TServiceError::noSuchMidiRecord;
    record = {row.integer(0, 0), row.integer(0, 1), row.text(0, 2),
              row.text(0, 3),    row.integer(0, 4), storedName};
    return TServiceError::none;
}

// Picks and marks the record in one transaction. The row lock from FOR UPDATE lasts until the
// commit, so no other node can take the record between the select and the update. A record still
// waiting out its not_before is left for later.
std::optional<TMidiRecord> TPostgresDatabase::claimJob(const std::string& leaseHolder, int leaseSeconds) {
    auto connection = connect();
    if (!connection || !connection->begin())
        return std::nullopt;
    // Rows other nodes are taking right now are skipped, not waited for. Records whose lease
    // ran out go back to the queue through recoverInterruptedJobs first.
    const TResult row = connection->run(
        "SELECT id, account_id, name, param, size, stored_name FROM midi WHERE state = 'waiting' AND "
        "not_before <= now() ORDER BY id LIMIT 1 FOR UPDATE SKIP LOCKED");
    if (row.rows() != 1)
        return std::nullopt;
    TMidiRecord job{row.integer(0, 0), row.integer(0, 1), row.text(0, 2),
                    row.text(0, 3),    row.integer(0, 4), row.text(0, 5)};
    // Example: leaseSeconds 60 sets lease_until to the database's now() plus 60 seconds, so every
    // node judges leases by the same clock.
    if (connection
                ->run("UPDATE midi SET state = 'taken', lease_owner = $1, lease_until = now() + "
                      "make_interval(secs => $2) WHERE id = $3",
                      leaseHolder, leaseSeconds, job.id)
                .affected() != 1 ||
        !connection->commit())
        return std::nullopt;
    return job;
}

// lease_until >= now() keeps a lease that already ran out from being revived, because once it is
// out, recoverInterruptedJobs on any node may put the record back or fail it. Example: a renewal
// at 59 s of a 60 s lease extends it; a renewal at 61 s returns false.
bool TPostgresDatabase::renewLease(long long recordId, const std::string& leaseHolder, int leaseSeconds) {
    auto connection = connect();
    return connection &&
           connection
                   ->run("UPDATE midi SET lease_until = now() + make_interval(secs => $3) WHERE id = $1 AND "
                         "state = 'taken' AND lease_owner = $2 AND lease_until >= now()",
                         recordId, leaseHolder, leaseSeconds)
                   .affected() == 1;
}

// Leaves returns and not_before unchanged, so the next claim may take the record at once, and the
// crash and interruption counts stay as they were.
bool TPostgresDatabase::releaseJob(long long recordId, const std::string& leaseHolder) {
    // Back in the queue at once, for any node.
    auto connection = connect();
    if (!connection ||
        connection
                ->run("UPDATE midi SET state = 'waiting', lease_owner = '', lease_until = NULL WHERE id = $1 "
                      "AND state = 'taken' AND lease_owner = $2",
                      recordId, leaseHolder)
                .affected() != 1)
        return false;
    // Outside a transaction the notify goes out at once. A failed notify does not undo the
    // release.
    connection->run(announceJob.c_str());
    return true;
}

namespace {

// The wait of a record's next return, in seconds for make_interval.
std::string delaySeconds(long long delayMs) {
    // Three decimals keep the milliseconds: 1500 gives "1.500". The text is passed as a value and
    // cast to double precision in the statement.
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(delayMs) / 1000.0);
    return text;
}

} // namespace

// Reads the record's returns so far, then puts the record back only if this holder still has it.
// The update repeats the holder test because the two statements run outside a transaction. Example
// with the default rules: a record returned twice before waits 20000 ms, not_before becomes now()
// plus "20.000" seconds, and returns becomes 3.
std::optional<long long> TPostgresDatabase::requeueJob(long long recordId, const std::string& leaseHolder,
                                                       const TRetryRules& rules) {
    auto connection = connect();
    if (!connection)
        return std::nullopt;
    const TResult row =
        connection->run("SELECT returns FROM midi WHERE id = $1 AND state = 'taken' AND lease_owner = $2",
                        recordId, leaseHolder);
    if (row.rows() != 1)
        return std::nullopt;
    const long long delay = retryDelayMs(rules, row.integer(0, 0));
    if (connection
            ->run("UPDATE midi SET state = 'waiting', lease_owner = '', lease_until = NULL, returns = "
                  "returns + 1, not_before = now() + make_interval(secs => $3::double precision) WHERE id = "
                  "$1 AND state = 'taken' AND lease_owner = $2",
                  recordId, leaseHolder, delaySeconds(delay))
            .affected() != 1)
        return std::nullopt;
    return delay;
}

// Raises attempts, which counts crashes only; done and failed records are left alone. True
// whenever the statement ran, even when no row matched.
bool TPostgresDatabase::countCrashedRender(long long recordId) {
    auto connection = connect();
    return connection &&
           connection
               ->run(
                   "UPDATE midi SET attempts = attempts + 1 WHERE id = $1 AND state IN ('waiting', 'taken')",
                   recordId)
               .ok();
}

// MIN over no delayed waiting rows is NULL, which reads as empty text and gives nothing. CEIL
// rounds up: 1200.4 ms left gives 1201, so a waiter that sleeps that long finds the wait over.
std::optional<long long> TPostgresDatabase::nextRetryInMs() {
    auto connection = connect();
    if (!connection)
        return std::nullopt;
    const TResult row =
        connection->run("SELECT CEIL(EXTRACT(EPOCH FROM MIN(not_before) - now()) * 1000) FROM "
                        "midi WHERE state = 'waiting' AND not_before > now()");
    if (row.rows() != 1 || row.text(0, 0).empty())
        return std::nullopt;
    return row.integer(0, 0);
}

// Stops any earlier listener before starting a new one for the same address; an empty function
// leaves none running.
void TPostgresDatabase::watchQueuedJobs(std::function<void()> onQueued) {
    jobListener.reset();
    if (onQueued)
        jobListener = std::make_unique<TPostgresJobListener>(address, std::move(onQueued));
}

// leaseHolder is not used: recovery goes by lease expiry, not by holder. Each record is handled on
// its own, and a record that another node changed meanwhile drops out of the result.
std::vector<TInterruptedJob> TPostgresDatabase::recoverInterruptedJobs(const std::string&,
                                                                       const TRetryRules& rules) {
    std::vector<TInterruptedJob> outcomes;
    auto connection = connect();
    if (!connection)
        return outcomes;
    // Taken under a lease that ran out (its node died or hung); waiting ones whose crashes were
    // counted after another node had put them back.
    const TResult rows = connection->run(
        "SELECT id, attempts, interruptions, returns, state = 'taken' FROM midi WHERE (state = 'taken' AND "
        "lease_until < now()) OR (state = 'waiting' AND attempts >= $1) ORDER BY id",
        rules.maxCrashes);
    // Fails a record on crashes first, then on interruptions counting this one. With
    // maxInterruptions 10, a record interrupted 9 times before fails now (9 + 1 >= 10), while one
    // interrupted 8 times goes back to the queue. Waiting rows were selected only for attempts >=
    // maxCrashes, so each of them fails here.
    for (int row = 0; row < rows.rows(); ++row) {
        TInterruptedJob outcome;
        outcome.id = rows.integer(row, 0);
        const long long attempts = rows.integer(row, 1);
        const long long interruptions = rows.integer(row, 2);
        const bool taken = rows.boolean(row, 4);
        if (attempts >= rules.maxCrashes)
            outcome.reason = "its render brought the service down " + std::to_string(attempts) + " times";
        else if (taken && interruptions + 1 >= rules.maxInterruptions)
            outcome.reason = "rendering was interrupted " + std::to_string(interruptions + 1) + " times";
        if (!outcome.reason.empty()) {
            outcome.failed = true;
            // failTaken runs with no holder, which accepts an expired taken record or a waiting
            // one, and refunds the fee in its own transaction. A record it could not fail is left
            // out of the result.
            if (failTaken(*connection, outcome.id, outcome.reason, ""))
                outcomes.push_back(outcome);
            continue;
        }
        if (!taken)
            continue;
        // The wait grows with returns, which counts every trip back to the queue, whatever its
        // cause.
        outcome.delayMs = retryDelayMs(rules, rows.integer(row, 3));
        // Another node may recover the same record at once: only one update finds it taken.
        if (connection
                ->run("UPDATE midi SET state = 'waiting', lease_owner = '', lease_until = NULL, "
                      "interruptions = "
                      "interruptions + 1, returns = returns + 1, not_before = now() + make_interval(secs => "
                      "$2::double precision) WHERE id = $1 AND state = 'taken' AND lease_until < now()",
                      outcome.id, delaySeconds(outcome.delayMs))
                .affected() == 1)
            outcomes.push_back(outcome);
    }
    return outcomes;
}

// Works in one transaction: marking the record done, choosing the name and listing the audio
// commit together. A failure at any step therefore leaves the record taken, as it was.
std::optional<std::string> TPostgresDatabase::finishJob(const TMidiRecord& job, const std::string& extension,
                                                        long long size, const std::string& storedName,
                                                        const std::string& leaseHolder) {
    auto connection = connect();
    if (!connection || !connection->begin())
        return std::nullopt;
    // Finishes of one account pick their free names one after the other.
    if (!lockAccount(*connection, job.accountId))
        return std::nullopt;
    // Requires a current lease. An expired lease finishes nothing, even for this holder, because
    // the record may already be back in the queue. lease_owner is cleared with the new state.
    if (connection
            ->run("UPDATE midi SET state = 'done', lease_owner = '' WHERE id = $1 AND state = 'taken' AND "
                  "lease_owner = $2 AND lease_until >= now()",
                  job.id, leaseHolder)
            .affected() != 1)
        return std::nullopt;
    const std::optional<std::string> name =
        freeAudioName(job.name, extension, [&](const std::string& candidate) -> std::optional<bool> {
            const TResult same = connection->run(
                "SELECT COUNT(*) FROM audio WHERE account_id = $1 AND lower(name) = lower($2)", job.accountId,
                candidate);
            if (same.rows() != 1)
                return std::nullopt;
            return same.integer(0, 0) > 0;
        });
    // If the unique index still refuses the name freeAudioName chose, the insert fails and the
    // whole finish is rolled back.
    if (!name ||
        !connection
             ->run("INSERT INTO audio(account_id, name, size, stored_name) VALUES($1, $2, $3, $4)",
                   job.accountId, *name, size, storedName)
             .ok() ||
        !connection->commit())
        return std::nullopt;
    return name;
}

bool TPostgresDatabase::failJob(long long recordId, const std::string& reason,
                                const std::string& leaseHolder) {
    auto connection = connect();
    return connection && failTaken(*connection, recordId, reason, leaseHolder);
}

// Works for any state, so a done or failed record still names its owner. Nothing for an unknown
// record or a failed query.
std::optional<TJobAccount> TPostgresDatabase::jobAccount(long long recordId) {
    auto connection = connect();
    if (!connection)
        return std::nullopt;
    const TResult row =
        connection->run("SELECT accounts.email, midi.name, midi.fee_cents FROM midi JOIN accounts "
                        "ON accounts.id = midi.account_id WHERE midi.id = $1",
                        recordId);
    if (row.rows() != 1)
        return std::nullopt;
    return TJobAccount{row.text(0, 0), row.text(0, 1), row.integer(0, 2)};
}

// Reads the record's account outside the transaction, then locks the account before the record,
// the order finishJob and submitMidi also use. The record's state and lease are checked only once
// both are locked.
bool TPostgresDatabase::failTaken(TConnection& connection, long long recordId, const std::string& reason,
                                  const std::string& leaseHolder) {
    const TResult account = connection.run("SELECT account_id FROM midi WHERE id = $1", recordId);
    if (account.rows() != 1 || !connection.begin())
        return false;
    if (!lockAccount(connection, account.integer(0, 0)))
        return false;
    // The lease holder fails its own job; without a lease holder, only a job whose lease ran out
    // or a waiting one (over its crashes).
    const TResult row = connection.run(
        "SELECT account_id, name, fee_cents FROM midi WHERE id = $1 AND CASE WHEN $2 = '' THEN "
        "(state = 'taken' AND lease_until < now()) OR state = 'waiting' ELSE state = 'taken' AND "
        "lease_owner = $2 AND lease_until >= now() END FOR UPDATE",
        recordId, leaseHolder);
    if (row.rows() != 1)
        return false;
    // The reason is kept in note, and lease_owner is cleared.
    if (!connection
             .run("UPDATE midi SET state = 'failed', note = $1, lease_owner = '' WHERE id = $2", reason,
                  recordId)
             .ok())
        return false;
    // The user paid for a conversion that produced nothing: the upload fee goes back.
    const long long fee = row.integer(0, 2);
    // A fee of 0 refunds nothing and writes no ledger line; the refund's reason names the MIDI
    // file.
    if (fee != 0 && !ledgerEntry(connection, row.integer(0, 0), fee, refundReason(row.text(0, 1))))
        return false;
    return connection.commit();
}

// Lists all audio of the account, oldest first; nothing only when the query failed.
std::optional<std::vector<TAudioRecord>> TPostgresDatabase::audio(long long accountId) {
    auto connection = connect();
    if (!connection)
        return std::nullopt;
    const TResult rows = connection->run(
        "SELECT id, name, size, stored_name FROM audio WHERE account_id = $1 ORDER BY id", accountId);
    if (!rows.ok())
        return std::nullopt;
    std::vector<TAudioRecord> records;
    for (int row = 0; row < rows.rows(); ++row)
        records.push_back({rows.integer(row, 0), rows.text(row, 1), rows.integer(row, 2), rows.text(row, 3)});
    return records;
}

namespace {

// One audio record of a query's first row: none, or noSuchAudioFile / temporarilyUnavailable.
TServiceError audioRecordOf(const TResult& row, TAudioRecord& record) {
    if (!row.ok())
        return TServiceError::temporarilyUnavailable;
    if (row.rows() != 1)
        return TServiceError::noSuchAudioFile;
    record = {row.integer(0, 0), row.text(0, 1), row.integer(0, 2), row.text(0, 3)};
    return TServiceError::none;
}

} // namespace

// Matches the name without regard to case, as the audio_name index does.
TServiceError TPostgresDatabase::findAudio(long long accountId, const std::string& name,
                                           TAudioRecord& record) {
    auto connection = connect();
    if (!connection)
        return TServiceError::temporarilyUnavailable;
    return audioRecordOf(connection->run("SELECT id, name, size, stored_name FROM audio WHERE account_id = "
                                         "$1 AND lower(name) = lower($2)",
                                         accountId, name),
                         record);
}

// Finds any account's record that names this stored file: the first row the database returns.
TServiceError TPostgresDatabase::audioNamingStored(const std::string& storedName, TAudioRecord& record) {
    auto connection = connect();
    if (!connection)
        return TServiceError::temporarilyUnavailable;
    return audioRecordOf(
        connection->run("SELECT id, name, size, stored_name FROM audio WHERE stored_name = $1 LIMIT 1",
                        storedName),
        record);
}

// Locks the account first, so a concurrent upload or download of the same account waits until this
// one has decided and, when there is a fee, has committed its hold.
TServiceError
TPostgresDatabase::reserveDownload(long long accountId, const std::string& name,
                                   const std::function<long long(long long)>& feeCents,
                                   const std::function<TServiceError(const TAudioRecord&)>& openFile,
                                   TAudioRecord& record, long long& held) {
    held = 0;
    auto connection = connect();
    if (!connection || !connection->begin())
        return TServiceError::temporarilyUnavailable;
    // A failed lock and an unknown account both leave current empty, which downloadRefusal reports
    // as temporarilyUnavailable.
    const auto current = lockAccount(*connection, accountId);
    const TResult row =
        connection->run("SELECT id, name, size, stored_name, paid FROM audio WHERE account_id = "
                        "$1 AND lower(name) = lower($2)",
                        accountId, name);
    if (!row.ok())
        return TServiceError::temporarilyUnavailable;
    if (row.rows() != 1)
        return TServiceError::noSuchAudioFile;
    record = {row.integer(0, 0), row.text(0, 1), row.integer(0, 2), row.text(0, 3)};
    // A file marked paid is free; any other file is priced by feeCents from its size.
    const long long fee = row.boolean(0, 4) ? 0 : feeCents(record.size);
    // Holds of all nodes count: balance 1000 with 700 held can afford a fee of 300 but not 301.
    if (const TServiceError refusal = downloadRefusal(current, heldFor(*connection, accountId), fee);
        refusal != TServiceError::none)
        return refusal;
    // openFile runs while the account is still locked, and a refusal from it is returned before
    // any hold exists.
    if (const TServiceError opened = openFile(record); opened != TServiceError::none)
        return opened;
    // Only a paid download leaves a hold, committed with this node's name and an until holdSeconds
    // (one hour) ahead. A free download commits nothing; its transaction is rolled back when the
    // connection goes back, which releases the lock.
    if (fee != 0 &&
        (!connection
              ->run("INSERT INTO download_holds(account_id, cents, node, until) VALUES($1, $2, $3, "
                    "now() + make_interval(secs => $4))",
                    accountId, fee, node, holdSeconds)
              .ok() ||
         !connection->commit()))
        return TServiceError::temporarilyUnavailable; // the caller closes the opened file
    // held is set only on success; every refusal above leaves it 0.
    held = fee;
    return TServiceError::none;
}

namespace {

// Ends one hold of this node of that amount.
bool endHold(TConnection& connection, long long accountId, long long cents, const std::string& node) {
    // A zero amount had no hold, so none is ended. Of several equal holds of this node the oldest
    // goes, and they are interchangeable. True whenever the statement ran, even when no hold
    // matched, such as one that lapsed and was deleted.
    return cents == 0 ||
           connection
               .run("DELETE FROM download_holds WHERE id = (SELECT id FROM download_holds WHERE "
                    "account_id = $1 AND node = $2 AND cents = $3 ORDER BY id LIMIT 1)",
                    accountId, node, cents)
               .ok();
}

} // namespace

bool TPostgresDatabase::settleDownload(long long accountId, const TAudioRecord& record, long long held) {
    auto connection = connect();
    // Without the lock nothing can be charged, so the hold is released instead, on a connection of
    // its own.
    if (!connection || !connection->begin() || !lockAccount(*connection, accountId)) {
        releaseDownload(accountId, held);
        return false;
    }
    // The hold ends in the transaction of the charge: a download checked meanwhile waits for
    // the account's lock and then sees the charge in place of the hold, never neither.
    if (!endHold(*connection, accountId, held, node))
        return false;
    // paid is read under the account lock. Of two downloads of one unpaid file that settle
    // together, the second finds it paid and charges nothing.
    const TResult row =
        connection->run("SELECT paid FROM audio WHERE id = $1 AND account_id = $2", record.id, accountId);
    if (row.rows() == 1 && row.boolean(0, 0))
        return connection->commit(); // a download that ran alongside paid for it
    // A file deleted while it was downloaded was still delivered: it is charged all the same.
    if (!connection->run("UPDATE audio SET paid = true WHERE id = $1", record.id).ok() ||
        (held != 0 && !ledgerEntry(*connection, accountId, -held, downloadFeeReason(record.name))))
        return false;
    return connection->commit();
}

// Ends the hold in a single statement outside a transaction. When no connection can be had, the
// hold stays until its until passes.
void TPostgresDatabase::releaseDownload(long long accountId, long long held) {
    auto connection = connect();
    if (connection)
        endHold(*connection, accountId, held, node);
}

// The row lock makes a settle that marks this file paid wait for the delete. A missing name gives
// cannotDeleteAudioFile, and storedName is filled for the caller to remove the file.
TServiceError TPostgresDatabase::deleteAudio(long long accountId, const std::string& name,
                                             std::string& storedName) {
    auto connection = connect();
    if (!connection || !connection->begin())
        return TServiceError::temporarilyUnavailable;
    const TResult row = connection->run(
        "SELECT id, stored_name FROM audio WHERE account_id = $1 AND lower(name) = lower($2) FOR UPDATE",
        accountId, name);
    if (!row.ok())
        return TServiceError::temporarilyUnavailable;
    if (row.rows() != 1)
        return TServiceError::cannotDeleteAudioFile;
    storedName = row.text(0, 1);
    if (!connection->run("DELETE FROM audio WHERE id = $1", row.integer(0, 0)).ok() || !connection->commit())
        return TServiceError::temporarilyUnavailable;
    return TServiceError::none;
}

// Runs one trivial query on a pooled connection. The problem text tells a failure to get a
// connection from a failing query.
bool TPostgresDatabase::answers(std::string& problem) {
    auto connection = connect();
    if (connection && connection->run("SELECT 1").ok())
        return true;
    problem = connection ? "a query failed" : "can't connect";
    return false;
}

// Counts waiting records of every account, including those still waiting out a not_before. The
// count arrives as text in the first column; -1 for no connection or a failed query.
long long TPostgresDatabase::waitingJobs() {
    auto connection = connect();
    if (!connection)
        return -1;
    const auto count = firstColumn(connection->run("SELECT count(*) FROM midi WHERE state = 'waiting'"));
    return count && count->size() == 1 ? std::atoll((*count)[0].c_str()) : -1;
}

// Lists only records still waiting or taken. Files of done or failed records are not listed, so a
// sweep may remove them.
std::optional<std::vector<std::string>> TPostgresDatabase::storedMidiNames() {
    auto connection = connect();
    if (!connection)
        return std::nullopt;
    return firstColumn(connection->run("SELECT stored_name FROM midi WHERE state IN ('waiting', 'taken')"));
}

// Lists the file of every audio record, across all accounts.
std::optional<std::vector<std::string>> TPostgresDatabase::storedAudioNames() {
    auto connection = connect();
    if (!connection)
        return std::nullopt;
    return firstColumn(connection->run("SELECT stored_name FROM audio"));
}

namespace {

// Sweeps of the stored files: one service at a time.
constexpr long long sweepLockKey = 0x71767377656570;

// A session of its own that holds the sweep's advisory lock; the lock ends with the session,
// also when the service dies.
class TPostgresSweepTurn : public TDatabase::TSweepTurn {
public:
    explicit TPostgresSweepTurn(PGconn* session) : session(session) {}
    // Closing the session ends the advisory lock with it, so another node can sweep.
    ~TPostgresSweepTurn() override { PQfinish(session); }
    TPostgresSweepTurn(const TPostgresSweepTurn&) = delete;
    TPostgresSweepTurn& operator=(const TPostgresSweepTurn&) = delete;

private:
    PGconn* session;
};

} // namespace

// Opens a session outside the pool, so holding the turn uses no pooled connection.
// pg_try_advisory_lock answers at once: true takes the session-level lock, false means another
// session holds it. Returns nothing when the lock is held elsewhere or no session could be made,
// and closes the session on that path.
std::unique_ptr<TDatabase::TSweepTurn> TPostgresDatabase::takeSweepTurn() {
    PGconn* session = PQconnectdb(address.c_str());
    if (PQstatus(session) == CONNECTION_OK) {
        // The key goes as decimal text and is cast to bigint in the statement.
        const std::string key = std::to_string(sweepLockKey);
        const char* values[] = {key.c_str()};
        TResult taken(PQexecParams(session, "SELECT pg_try_advisory_lock($1::bigint)", 1, nullptr, values,
                                   nullptr, nullptr, 0));
        if (taken.rows() == 1 && taken.boolean(0, 0))
            return std::make_unique<TPostgresSweepTurn>(session);
    }
    PQfinish(session);
    return nullptr;
}
