/*
 * Runs a background thread that holds its own database connection, LISTENs on the job channel and
 * calls onQueued on every batch of notifications. listen() reconnects in a loop and hands each
 * good connection to listenOn(), which polls the socket until it breaks or stopping is set.
 * onQueued runs on that thread, never on the caller's.
 */
#include "server/database/postgresJobListener.h"

#include <libpq-fe.h>

#include <poll.h>

#include <chrono>
#include <cstdio>

namespace {

// How often a waiting listener looks at its stop flag.
constexpr int stopCheckMs = 100;
// The wait before a lost connection is opened again.
constexpr auto reconnectDelay = std::chrono::seconds(1);

} // namespace

TPostgresJobListener::TPostgresJobListener(std::string connectionAddress, std::function<void()> onQueued)
    : address(std::move(connectionAddress)), onQueued(std::move(onQueued)) {
    // The thread starts last in the constructor, after address and onQueued are set, since
    // listen() reads both at once.
    thread = std::thread([this] { listen(); });
}

TPostgresJobListener::~TPostgresJobListener() {
    stopping = true;
    // The thread notices the flag at its next 100 ms check, so joining waits about that long, or
    // for any connect or callback already running.
    thread.join();
}

void TPostgresJobListener::listen() {
    while (!stopping) {
        PGconn* connection = PQconnectdb(address.c_str());
        if (PQstatus(connection) == CONNECTION_OK) {
            PGresult* listening = PQexec(connection, (std::string("LISTEN ") + channel).c_str());
            const bool ok = PQresultStatus(listening) == PGRES_COMMAND_OK;
            PQclear(listening);
            if (ok) {
                // Jobs queued while no one listened are found by this look.
                onQueued();
                listenOn(connection);
            }
        }
        // Runs for failed connects too, because PQconnectdb hands back a connection object even
        // when it could not connect.
        PQfinish(connection);
        const auto retryAt = std::chrono::steady_clock::now() + reconnectDelay;
        while (!stopping && std::chrono::steady_clock::now() < retryAt)
            std::this_thread::sleep_for(std::chrono::milliseconds(stopCheckMs));
    }
}

void TPostgresJobListener::listenOn(PGconn* connection) {
    while (!stopping) {
        pollfd waiting{PQsocket(connection), POLLIN, 0};
        if (waiting.fd < 0 || ::poll(&waiting, 1, stopCheckMs) < 0)
            return;
        // The poll timed out: the loop goes back to check stopping.
        if (waiting.revents == 0)
            continue;
        if (!PQconsumeInput(connection))
            return; // the server went away
        bool queued = false;
        // Every pending notification is drained, so a burst of several queued jobs becomes one
        // callback.
        while (PGnotify* notification = PQnotifies(connection)) {
            queued = true;
            PQfreemem(notification);
        }
        if (queued)
            onQueued();
    }
}
