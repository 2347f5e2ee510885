#pragma once
// Command-line settings of quarvel-service. The options, their ranges and defaults are one table
// (serviceOptions.h); a new TServiceConfig holds the defaults.

#include "server/base/money.h"

#include <optional>
#include <string>

// FluidR3_GM (Debian's fluid-soundfont-gm) where installed, else the small TimGM6mb.
std::string defaultSoundFont();

struct TServiceConfig {
    TServiceConfig();

    std::string host;
    int port = 0;
    std::string dataFolder;
    std::string soundFont;
    std::optional<int> workers; // empty: one per core; 0: take uploads, render nothing
    std::string supportEmail;
    long long demoCreditCents = 0;
    bool testPayments = false; // the add-funds page adds funds without a payment (trial systems)
    // --credit ADDRESS AMOUNT: the operator adds funds to one account, then the program exits.
    std::string creditAddress;
    long long creditCents = 0;
    long long maxMidiBytes = 0;
    int maxMidiFiles = 0;
    std::string minClientVersion; // empty: every version is served
    std::string upgradeUrl;
    std::string sendmail; // empty: outbox folder only
    int passwordIterations = 0;
    TFee uploadFee;
    TFee downloadFee;
    double tailSeconds = 0; // longest tail kept after the last event
    // A render may take this many processor seconds (all its threads) per second of the song,
    // tail included, and the allowance besides; over that it stops and the job fails.
    double renderCpuFactor = 0;
    double renderCpuAllowance = 0;
    // Connections: a request head must be complete this long after it began; a connection
    // without traffic this long is closed; one address may hold this many connections.
    int headTimeoutMs = 0;
    int idleTimeoutSeconds = 0;
    // A request body must bring this many bytes per second, counted over each window.
    int bodyMinRate = 0;
    int bodyRateWindowMs = 0;
    int connectionsPerAddress = 0;
    // Password guessing: after 5 wrong passwords for a user ID, its checks wait this long,
    // doubling with every further wrong one up to the maximum.
    int guessDelayMs = 0;
    int guessDelayMaxMs = 0;
    std::string database; // "sqlite", or a PostgreSQL address shared by several services
    std::string storage;  // "folder", or "s3://BUCKET?endpoint=http://HOST:PORT"
    std::string role;     // "all"; "http": answers requests only; "render": renders only
    int leaseSeconds = 0; // a render job's lease (PostgreSQL)
    int pollMs = 0;       // idle workers look for jobs queued by other services this often
    // A job put back in the queue for a fault not its own waits this long, doubling with every
    // return up to the longest.
    long long retryDelayMs = 0;
    long long retryDelayMaxMs = 0;
    // After SIGTERM, transfers in progress get this long to end.
    int stopGraceMs = 0;
    int databaseConnections = 0; // open PostgreSQL connections of this service at most
    // The stored files no record names are swept at start and then this often (0: at start only);
    // only those at least sweepMinimumAgeSeconds old, as younger ones may be committing now.
    int sweepSeconds = 0;
    int sweepMinimumAgeSeconds = 0;
    // GET /readyz: the database and the file store must answer within this.
    int readyTimeoutMs = 0;
    std::string logFormat; // "text", or "json": one object per line for log shippers
    // GET /metrics on this address ("HOST:PORT") instead of the one clients use.
    std::string metricsListen;
};

enum class TParseOutcome { Run, Help, Error };

TParseOutcome parseServiceArguments(int argc, const char* const* argv, TServiceConfig& config,
                                    std::string& error);
std::string serviceUsage();

// The render workers the service runs: none on an http node, one per core unless set.
int renderWorkers(const TServiceConfig& config);

// Why the client would not offer this upgrade address to its user (it opens only an http or
// ftp address whose host has a dot and a last label of two or more characters); empty when
// it would.
std::string upgradeUrlProblem(const std::string& url);
