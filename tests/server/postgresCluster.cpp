/*
 * Starts one throwaway PostgreSQL cluster per test program, only when it is first needed, and
 * gives each data folder its own database on it. The shared instance's start() runs initdb and
 * pg_ctl through the shell once. It then keeps either the socket folder or a failure message, so
 * later calls return at once. postgresDatabaseFor holds a mutex while it starts the cluster,
 * derives a database name from a hash of the data folder, and creates that database the first time
 * the name is seen. runPostgresSql and queryPostgres call it first, so the database exists before
 * execute connects over the unix socket.
 */
#include "tests/server/postgresCluster.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>

namespace {

// PostgreSQL's programs: on the path, or where Debian puts them.
std::string postgresProgram(const std::string& name) {
    // Scans PATH left to right, so the first folder holding an executable of that name wins. An
    // empty entry between two colons gives the candidate "/" plus the name.
    if (const char* path = std::getenv("PATH")) {
        std::string folders = path;
        std::size_t start = 0;
        // The loop runs once more when start equals the size, which covers a trailing empty entry.
        // After the last entry, start becomes size+1 and the loop ends.
        while (start <= folders.size()) {
            const std::size_t end = std::min(folders.find(':', start), folders.size());
            const std::string candidate = folders.substr(start, end - start) + "/" + name;
            if (::access(candidate.c_str(), X_OK) == 0)
                return candidate;
            start = end + 1;
        }
    }
    std::error_code error;
    std::string found;
    // A missing /usr/lib/postgresql sets error instead of throwing, and found stays empty. Among
    // the version folders, the path that is greatest by string comparison wins; for example,
    // .../16/bin/initdb beats .../15/bin/initdb.
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", error)) {
        const std::string candidate = (entry.path() / "bin" / name).string();
        if (::access(candidate.c_str(), X_OK) == 0 && candidate > found)
            found = candidate; // the newest version
    }
    return found;
}

// Wraps text in single quotes for the shell that std::system runs. Each embedded quote becomes
// '\'' (close, escaped quote, reopen), so a path with blanks or quotes reaches the program as one
// argument.
std::string shellQuoted(const std::string& text) {
    std::string result = "'";
    for (char c : text)
        result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

// Owns the cluster's temporary folder and its server. started and failure make start() do its work
// at most once, whether that work succeeded or failed.
class TCluster {
public:
    ~TCluster() { stop(); }

    // The socket folder, "" when the cluster could not start (the test has failed then).
    const std::string& start() {
        // A previous failure is kept. Every later caller gets the empty socket folder and the same
        // why() text, with no retry.
        if (started || !failure.empty())
            return socketFolder;
        const std::string initdb = postgresProgram("initdb");
        pgCtl = postgresProgram("pg_ctl");
        if (initdb.empty() || pgCtl.empty()) {
            failure = "PostgreSQL's initdb and pg_ctl are missing: scripts/setup --test installs them";
            return socketFolder;
        }
        // mkdtemp replaces the trailing XXXXXX in place, so afterwards pattern holds the created
        // folder's path. Writing through data() relies on std::string::data being non-const since
        // C++17.
        std::string pattern = (std::filesystem::temp_directory_path() / "quarvel-pg-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            failure = "mkdtemp failed";
            return socketFolder;
        }
        folder = pattern;
        // initdb will not run as root: the cluster belongs to "nobody" then.
        if (::geteuid() == 0) {
            const passwd* nobody = ::getpwnam("nobody");
            if (!nobody || ::chown(folder.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
                failure = "can't hand " + folder + " to the user nobody";
                return socketFolder;
            }
            asUser = "runuser -u nobody -- ";
        }
        const std::string data = folder + "/data";
        // Trust authentication for the user postgres means no password is needed over the socket,
        // and --no-sync skips flushing the new cluster. Output goes to initdb.log in the folder,
        // which the failure message names.
        const std::string made = asUser + shellQuoted(initdb) + " -D " + shellQuoted(data) +
                                 " -A trust -U postgres -E UTF8 --locale=C --no-sync >" +
                                 shellQuoted(folder + "/initdb.log") + " 2>&1";
        if (std::system(made.c_str()) != 0) {
            failure = "initdb failed; see " + folder + "/initdb.log";
            return socketFolder;
        }
        if (!runServer()) {
            failure = "pg_ctl start failed; see " + folder + "/server.log";
            return socketFolder;
        }
        // Services in namespaces of their own reach the socket too.
        ::chmod(folder.c_str(), 0711);
        // socketFolder is set only here, so it stays empty after every failed start.
        started = true;
        socketFolder = folder;
        return socketFolder;
    }

    // The server dies as after a crash (its clients' connections break) and starts again.
    bool restart(const std::function<void()>& whileDown) {
        // restart is refused unless start succeeded. whileDown runs while clients see the server
        // gone. The result is runServer's exit status, and started stays true either way.
        if (!started)
            return false;
        stopServer();
        whileDown();
        return runServer();
    }

    // The static instance's destructor calls this at program exit. It stops the server only if it
    // started, and it removes the folder even after a failed start.
    void stop() {
        if (started) {
            stopServer();
            started = false;
        }
        if (!folder.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
            folder.clear();
        }
    }

    const std::string& why() const { return failure; }

private:
    // -w makes pg_ctl wait until the server accepts connections, so a zero exit means the socket
    // is ready. -k puts that socket in folder, which is the host that connection strings name.
    // max_connections is raised to 300.
    bool runServer() {
        // No TCP, no flushes to the disk: a test cluster that lives as long as its tests. Commits
        // are written before they are acknowledged, so that a crash of the server (restart)
        // keeps them, as a real server does.
        const std::string run =
            asUser + shellQuoted(pgCtl) + " -D " + shellQuoted(folder + "/data") + " -l " +
            shellQuoted(folder + "/server.log") + " -w -o " +
            shellQuoted("-k " + folder +
                        " -c listen_addresses= -c fsync=off -c full_page_writes=off -c max_connections=300") +
            " start >/dev/null 2>&1";
        return std::system(run.c_str()) == 0;
    }

    // Immediate mode ends the server without a checkpoint, as a crash would, and -w waits until it
    // is gone. The exit status is ignored, so stopping an already dead server reports nothing.
    void stopServer() {
        const std::string command = asUser + shellQuoted(pgCtl) + " -D " + shellQuoted(folder + "/data") +
                                    " -m immediate -w stop >/dev/null 2>&1";
        std::system(command.c_str());
    }

    std::string folder, socketFolder, pgCtl, asUser, failure;
    bool started = false;
};

// A function-local static is built on the first call and destroyed at exit; its destructor stops
// the server and removes the folder.
TCluster& cluster() {
    static TCluster instance;
    return instance;
}

// The same data folder always gives the same name, so a restarted service finds its database
// again. Reducing the hash modulo 10^12 leaves "quarvel_" followed by at most twelve digits, which
// is a valid unquoted name for CREATE DATABASE.
std::string databaseName(const std::string& dataFolder) {
    return "quarvel_" + std::to_string(std::hash<std::string>{}(dataFolder) % 1000000000000ULL);
}

// Runs sql on the named database; "" or the error. value receives the first row's first column.
std::string execute(const std::string& socketFolder, const std::string& database, const std::string& sql,
                    std::string* value = nullptr) {
    // A host set to a folder makes libpq use the unix socket in that folder. A connection is
    // opened and closed on each call.
    const std::string address = "host=" + socketFolder + " user=postgres dbname=" + database;
    // PQconnectdb returns a connection object even when it fails. PQstatus checks it and PQfinish
    // frees it on both paths.
    PGconn* connection = PQconnectdb(address.c_str());
    std::string error;
    if (PQstatus(connection) != CONNECTION_OK) {
        error = PQerrorMessage(connection);
    } else {
        PGresult* result = PQexec(connection, sql.c_str());
        const ExecStatusType status = PQresultStatus(result);
        // Statements without rows report COMMAND_OK and queries report TUPLES_OK; any other status
        // takes the connection's error message. value is left untouched when there are no rows.
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            error = PQerrorMessage(connection);
        else if (value && PQntuples(result) > 0)
            *value = PQgetvalue(result, 0, 0);
        PQclear(result);
    }
    PQfinish(connection);
    return error;
}

} // namespace

// Any value but exactly "postgresql", including an unset variable, means the tests do not use
// PostgreSQL.
bool testsUsePostgres() {
    const char* value = std::getenv("QUARVEL_TEST_DATABASE");
    return value && std::string(value) == "postgresql";
}

// The mutex covers both the cluster's start and the map. Concurrent first uses therefore start one
// cluster and issue at most one CREATE DATABASE per name.
std::string postgresDatabaseFor(const std::string& dataFolder) {
    static std::mutex mutex;
    static std::map<std::string, std::string> made;
    std::lock_guard lock(mutex);
    const std::string& socketFolder = cluster().start();
    if (socketFolder.empty()) {
        // ADD_FAILURE records a nonfatal failure and lets the test go on, so callers must handle
        // the empty return.
        ADD_FAILURE() << cluster().why();
        return "";
    }
    const std::string name = databaseName(dataFolder);
    // made remembers names across all tests in the program. The address is recorded even when
    // creation failed, so such a failure is reported only on the first call.
    if (!made.count(name)) {
        const std::string error = execute(socketFolder, "postgres", "CREATE DATABASE " + name);
        EXPECT_EQ(error, "") << "CREATE DATABASE " << name;
        made[name] = "postgresql:///" + name + "?host=" + socketFolder + "&user=postgres";
    }
    return made[name];
}

bool runPostgresSql(const std::string& dataFolder, const std::string& sql) {
    if (postgresDatabaseFor(dataFolder).empty())
        return false;
    // Here start() returns the remembered socket folder at once, because postgresDatabaseFor has
    // just succeeded.
    const std::string error = execute(cluster().start(), databaseName(dataFolder), sql);
    EXPECT_EQ(error, "") << sql;
    return error.empty();
}

std::string queryPostgres(const std::string& dataFolder, const std::string& sql) {
    std::string value;
    if (postgresDatabaseFor(dataFolder).empty())
        return value;
    // An empty value means one of three things: no row, an empty or NULL first column, or an error
    // that EXPECT_EQ has already recorded.
    const std::string error = execute(cluster().start(), databaseName(dataFolder), sql, &value);
    EXPECT_EQ(error, "") << sql;
    return value;
}

bool restartPostgres(const std::function<void()>& whileDown) {
    return cluster().restart(whileDown);
}
