#pragma once
// Command-line settings of quarvel-service.

#include "server/base/money.h"

#include <string>

// FluidR3_GM (Debian's fluid-soundfont-gm) where installed, else the small TimGM6mb.
std::string defaultSoundFont();

struct TServiceConfig {
    std::string host = "127.0.0.10";
    int port = 8417;
    std::string dataFolder;
    std::string soundFont = defaultSoundFont();
    int workers = -1; // -1: one per core; 0: take uploads, render nothing
    std::string supportEmail = "support@quarvel.test";
    long long demoCreditCents = 0;
    bool testPayments = false; // the add-funds page adds funds without a payment (trial systems)
    // --credit ADDRESS AMOUNT: the operator adds funds to one account, then the program exits.
    std::string creditAddress;
    long long creditCents = 0;
    long long maxMidiBytes = 1024 * 1024;
    int maxMidiFiles = 20;
    std::string minClientVersion; // empty: every version is served
    std::string upgradeUrl;
    std::string sendmail; // empty: outbox folder only
    int passwordIterations = 100000;
    TFee uploadFee{5, 2};     // 0.05 + 0.02 per MB
    TFee downloadFee{10, 5};  // 0.10 + 0.05 per MB
    double tailSeconds = 5.0; // longest tail kept after the last event
    // Connections: a request head must be complete this long after it began; a connection
    // without traffic this long is closed; one address may hold this many connections.
    int headTimeoutMs = 10000;
    int idleTimeoutSeconds = 60;
    int connectionsPerAddress = 256;
    // Password guessing: after 5 wrong passwords for a user ID, its checks wait this long,
    // doubling with every further wrong one up to the maximum.
    int guessDelayMs = 1000;
    int guessDelayMaxMs = 60000;
    std::string database = "sqlite"; // or a PostgreSQL address, shared by several services
    std::string storage = "folder";  // or "s3://BUCKET?endpoint=http://HOST:PORT"
    std::string role = "all";        // "http": answers requests only; "render": renders only
    int leaseSeconds = 30;           // a render job's lease (PostgreSQL)
    int pollMs = 2000;               // idle workers look for jobs queued by other services this often
};

enum class TParseOutcome { Run, Help, Error };

TParseOutcome parseServiceArguments(int argc, const char* const* argv, TServiceConfig& config,
                                    std::string& error);
std::string serviceUsage();

// Why the client would not offer this upgrade address to its user (it opens only an http or
// ftp address whose host has a dot and a last label of two or more characters); empty when
// it would.
std::string upgradeUrlProblem(const std::string& url);
