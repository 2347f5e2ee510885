/*
 * Holds the table of service options: each row gives the name, the value's placeholder, the
 * default text, the help and a reader that parses a value into its TServiceConfig member. The
 * reader factories bind a member pointer and a range or rule into a function that returns false on
 * text it refuses. The same readers take both the table defaults, from the TServiceConfig
 * constructor, and the values given on the command line, so a default has to pass its own reader.
 */
#include "server/config/serviceOptions.h"

#include "server/files/fileStore.h"

#include <charconv>

namespace {

using TReader = std::function<bool(TServiceConfig&, const std::string&)>;

// The whole text must be a number: an empty text, "12x" or " 12" are refused, and a value outside
// long long gives an error instead of wrapping; a leading minus sign is read, a leading plus is
// not.
bool readNumber(const std::string& text, long long& value) {
    const char* end = text.data() + text.size();
    auto [ptr, error] = std::from_chars(text.data(), end, value);
    return !text.empty() && error == std::errc() && ptr == end;
}

// A whole number from lowest to highest.
template <typename TMember>
TReader whole(TMember TServiceConfig::*member, long long lowest, long long highest) {
    // The bounds are checked on the long long before it is converted to the member's type, so a
    // narrower member only gets values inside them; for the optional worker count the conversion
    // yields a set value, so any value given replaces "one per core".
    return [=](TServiceConfig& config, const std::string& text) {
        long long number = 0;
        if (!readNumber(text, number) || number < lowest || number > highest)
            return false;
        config.*member = TMember(number);
        return true;
    };
}

// A decimal number from lowest to highest ("2", "0.5").
TReader decimal(double TServiceConfig::*member, double lowest, double highest) {
    // The fixed format takes "2" or "0.5" but stops at the "e" of "1e3", which then fails the end
    // check; the negated range test also refuses a NaN, whose comparisons are all false.
    return [=](TServiceConfig& config, const std::string& text) {
        double number = 0;
        const char* end = text.data() + text.size();
        auto [ptr, error] = std::from_chars(text.data(), end, number, std::chars_format::fixed);
        if (text.empty() || error != std::errc() || ptr != end || !(number >= lowest && number <= highest))
            return false;
        config.*member = number;
        return true;
    };
}

// Any text; with a rule, only text the rule accepts.
TReader text(std::string TServiceConfig::*member, bool (*accepted)(const std::string&) = nullptr) {
    // The member takes the value before the rule is asked, so it holds even text the rule refuses;
    // parsing then stops with an error.
    return [=](TServiceConfig& config, const std::string& value) {
        config.*member = value;
        return !accepted || accepted(value);
    };
}

// The range and format of an amount are left to parseAmount; this reader adds no bounds of its
// own.
TReader amount(long long TServiceConfig::*member) {
    return
        [=](TServiceConfig& config, const std::string& value) { return parseAmount(value, config.*member); };
}

// BASE+PER_MB, two amounts.
TReader fee(TFee TServiceConfig::*member) {
    // The text is split at its first plus sign: "0.05+0.02" gives a base of 0.05 and 0.02 per
    // megabyte; without a plus the value is refused, and the base may be set while the second part
    // fails.
    return [=](TServiceConfig& config, const std::string& value) {
        const std::size_t plus = value.find('+');
        TFee& target = config.*member;
        return plus != std::string::npos && parseAmount(value.substr(0, plus), target.baseCents) &&
               parseAmount(value.substr(plus + 1), target.centsPerMegabyte);
    };
}

TReader turnedOn(bool TServiceConfig::*member) {
    // A switch: the value is ignored and the member is turned on; nothing on the command line
    // turns it off again.
    return [=](TServiceConfig& config, const std::string&) {
        config.*member = true;
        return true;
    };
}

// HOST:PORT
bool readListenAddress(TServiceConfig& config, const std::string& value) {
    const std::size_t colon = value.rfind(':');
    long long port = 0;
    if (colon == std::string::npos || colon == 0 || !readNumber(value.substr(colon + 1), port) || port < 0 ||
        port > 65535)
        return false;
    config.host = value.substr(0, colon);
    config.port = static_cast<int>(port);
    return true;
}

// Only the prefix of a database address is checked here; the rest is left to the database when it
// opens.
bool isDatabaseAddress(const std::string& value) {
    return value == "sqlite" || value.rfind("postgresql://", 0) == 0 || value.rfind("postgres://", 0) == 0;
}

// A storage address is accepted when a file store can be made from it; the store is built with an
// empty data folder only for this test, and the problem text is dropped.
bool isStorageAddress(const std::string& value) {
    std::string problem;
    return makeFileStore(value, "", problem) != nullptr;
}

// The address is read into a scratch config so that checking --metrics-listen never changes the
// host and port of --listen; that row has no default, so the TServiceConfig constructor never
// reaches this probe, which builds a TServiceConfig of its own.
bool isListenAddress(const std::string& value) {
    TServiceConfig probe;
    return readListenAddress(probe, value);
}

bool isLogFormat(const std::string& value) {
    return value == "text" || value == "json";
}

bool isRole(const std::string& value) {
    return value == "all" || value == "http" || value == "render";
}

using C = TServiceConfig;

} // namespace

// The table is built once, on the first call, and its order sets both the order of the usage text
// and the order in which the constructor applies defaults. A row whose default is null leaves its
// member at its in-class value until the command line sets it; line breaks in a help text are
// re-indented by the usage.
const std::vector<TServiceOption>& serviceOptions() {
    // clang-format off
    static const std::vector<TServiceOption> options = {
        {"--listen", "HOST:PORT", "127.0.0.10:8417", "address to serve", readListenAddress},
        {"--data", "DIR", nullptr, "database, stored files and mail outbox (required)", text(&C::dataFolder)},
        {"--soundfont", "FILE", nullptr, "SoundFont for rendering (default FluidR3_GM where installed, else TimGM6mb)",
         text(&C::soundFont)},
        {"--workers", "N", nullptr, "render workers (default one per core; 0 renders nothing)",
         whole(&C::workers, 0, 256)},
        {"--support-email", "ADDR", "support@quarvel.test", "support address named in server errors",
         text(&C::supportEmail)},
        {"--demo-credit", "AMOUNT", "0.00", "funds of a new account", amount(&C::demoCreditCents)},
        {"--test-payments", nullptr, nullptr, "the add-funds page adds funds without payment (trial systems)",
         turnedOn(&C::testPayments)},
        {"--max-midi-bytes", "N", "1048576", "largest accepted MIDI file", whole(&C::maxMidiBytes, 14, 1LL << 32)},
        {"--max-midi-files", "N", "20", "MIDI files an account may have waiting", whole(&C::maxMidiFiles, 1, 100000)},
        {"--min-client-version", "V", nullptr, "refuse older clients with an upgrade notice...",
         text(&C::minClientVersion)},
        {"--upgrade-url", "URL", nullptr, "...pointing to this address", text(&C::upgradeUrl)},
        {"--upload-fee", "BASE+PER_MB", "0.05+0.02", "fee of a MIDI upload", fee(&C::uploadFee)},
        {"--download-fee", "BASE+PER_MB", "0.10+0.05", "fee of an audio download", fee(&C::downloadFee)},
        {"--sendmail", "PROGRAM", nullptr, "also hand mails to this sendmail program", text(&C::sendmail)},
        {"--password-iterations", "N", "100000", "PBKDF2 iterations for new hashes",
         whole(&C::passwordIterations, 1, 10000000)},
        {"--tail-seconds", "S", "5", "longest release tail after the last note", whole(&C::tailSeconds, 0, 60)},
        {"--render-cpu-factor", "F", "1",
         "a render may take F processor seconds per second of its song (tail\n"
         "included), and --render-cpu-allowance besides; over that it stops\n"
         "and the job fails with its upload fee refunded",
         decimal(&C::renderCpuFactor, 0, 1000)},
        {"--render-cpu-allowance", "S", "5", "processor seconds every render may take besides",
         decimal(&C::renderCpuAllowance, 0, 3600)},
        {"--head-timeout-ms", "N", "10000", "time to send a request head", whole(&C::headTimeoutMs, 10, 3600000)},
        {"--idle-timeout", "S", "60", "closes connections silent this long", whole(&C::idleTimeoutSeconds, 1, 86400)},
        {"--body-min-rate", "BYTES", "256", "bytes per second a request body must bring, over each window",
         whole(&C::bodyMinRate, 0, 100000000)},
        {"--body-rate-window-ms", "N", "60000", "window over which a body's rate is counted",
         whole(&C::bodyRateWindowMs, 100, 3600000)},
        {"--connections-per-address", "N", "256", "connections one address may hold",
         whole(&C::connectionsPerAddress, 1, 100000)},
        {"--guess-delay-ms", "N", "1000", "wait of password checks after 5 wrong passwords",
         whole(&C::guessDelayMs, 0, 3600000)},
        {"--guess-delay-max-ms", "N", "60000", "longest such wait; it doubles up to it",
         whole(&C::guessDelayMaxMs, 0, 86400000)},
        {"--database", "sqlite|postgresql://...", "sqlite",
         "records, funds and queue: a SQLite file in DIR (sqlite), or a\n"
         "PostgreSQL database that several services share",
         text(&C::database, isDatabaseAddress)},
        {"--storage", "folder|s3://BUCKET?endpoint=http://HOST:PORT", "folder",
         "MIDI and audio files: folders in DIR (folder), or an S3 bucket\n"
         "(AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY, AWS_REGION); add\n"
         "&stall-seconds=N (15) and &request-seconds=N (10) to bound it",
         text(&C::storage, isStorageAddress)},
        {"--role", "all|http|render", "all",
         "all: answer requests and render; http: only answer requests;\n"
         "render: only render",
         text(&C::role, isRole)},
        {"--lease-seconds", "N", "30",
         "a render holds its job this long between renewals; a node gone\n"
         "longer loses it to another, on PostgreSQL",
         whole(&C::leaseSeconds, 1, 86400)},
        {"--database-connections", "N", "20",
         "PostgreSQL connections this service keeps open at most; a request\n"
         "waits up to 2 s for one, then gets 1005 (temporarily unavailable)",
         whole(&C::databaseConnections, 1, 1000)},
        {"--poll-ms", "N", "2000",
         "idle render workers look for jobs this often; on PostgreSQL they\n"
         "are also woken as soon as a job is queued",
         whole(&C::pollMs, 10, 600000)},
        {"--retry-delay-ms", "N", "5000",
         "a job put back in the queue for a fault not its own (a store or\n"
         "database that does not answer, a full disk, a renderer that is gone)\n"
         "waits this long, doubling with every return",
         whole(&C::retryDelayMs, 0, 3600000)},
        {"--retry-delay-max-ms", "N", "300000", "the longest wait of a job put back in the queue",
         whole(&C::retryDelayMaxMs, 0, 86400000)},
        {"--stop-grace-ms", "N", "3000",
         "after SIGTERM, transfers in progress get this long to end; renders\n"
         "stop at once and their jobs go back to the queue",
         whole(&C::stopGraceMs, 0, 3500)},
        {"--sweep-seconds", "N", "3600",
         "sweep the stored files that no record names this often, besides at\n"
         "start (0: at start only)",
         whole(&C::sweepSeconds, 0, 86400 * 365)},
        {"--sweep-min-age-seconds", "N", "3600",
         "the sweep leaves files younger than this: an upload's or a render's\n"
         "file is stored before its record commits",
         whole(&C::sweepMinimumAgeSeconds, 0, 86400 * 365)},
        {"--ready-timeout-ms", "N", "2000", "GET /readyz: the database and file store answer within this",
         whole(&C::readyTimeoutMs, 10, 600000)},
        {"--metrics-listen", "HOST:PORT", nullptr, "serve GET /metrics here instead of at --listen",
         text(&C::metricsListen, isListenAddress)},
        {"--log-format", "text|json", "text", "log lines on standard error: text, or one JSON object each",
         text(&C::logFormat, isLogFormat)},
    };
    // clang-format on
    return options;
}
