#include "server/config/serviceConfig.h"

#include "net/urlsUnit.h"
#include "server/files/fileStore.h"

#include <algorithm>
#include <charconv>
#include <filesystem>

namespace {

bool readNumber(const std::string& text, long long& value) {
    const char* end = text.data() + text.size();
    auto [ptr, error] = std::from_chars(text.data(), end, value);
    return !text.empty() && error == std::errc() && ptr == end;
}

bool readFee(const std::string& text, TFee& fee) {
    const std::size_t plus = text.find('+');
    if (plus == std::string::npos)
        return false;
    return parseAmount(text.substr(0, plus), fee.baseCents) &&
           parseAmount(text.substr(plus + 1), fee.centsPerMegabyte);
}

} // namespace

std::string defaultSoundFont() {
    const char* const fullSet = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
    std::error_code unknown;
    return std::filesystem::is_regular_file(fullSet, unknown) ? fullSet
                                                              : "/usr/share/sounds/sf2/TimGM6mb.sf2";
}

std::string serviceUsage() {
    return "Usage: quarvel-service --data DIR [options]\n"
           "Converts MIDI files to audio for the Quarvel client at /cgi-bin/wmn.pl.\n\n"
           "  --listen HOST:PORT           address to serve (default 127.0.0.10:8417)\n"
           "  --data DIR                   database, stored files and mail outbox (required)\n"
           "  --soundfont FILE             SoundFont for rendering (default FluidR3_GM, else TimGM6mb)\n"
           "  --workers N                  render workers (default one per core; 0 renders nothing)\n"
           "  --support-email ADDR         support address named in server errors\n"
           "  --demo-credit AMOUNT         funds of a new account (default 0.00)\n"
           "  --test-payments              the add-funds page adds funds without payment (trial systems)\n"
           "  --max-midi-bytes N           largest accepted MIDI file (default 1048576)\n"
           "  --max-midi-files N           MIDI files an account may have waiting (default 20)\n"
           "  --min-client-version V       refuse older clients with an upgrade notice...\n"
           "  --upgrade-url URL            ...pointing to this address\n"
           "  --upload-fee BASE+PER_MB     fee of a MIDI upload (default 0.05+0.02)\n"
           "  --download-fee BASE+PER_MB   fee of an audio download (default 0.10+0.05)\n"
           "  --sendmail PROGRAM           also hand mails to this sendmail program\n"
           "  --password-iterations N      PBKDF2 iterations for new hashes (default 100000)\n"
           "  --tail-seconds S             longest release tail after the last note (default 5)\n"
           "  --head-timeout-ms N          time to send a request head (default 10000)\n"
           "  --idle-timeout S             closes connections silent this long (default 60)\n"
           "  --connections-per-address N  connections one address may hold (default 256)\n"
           "  --guess-delay-ms N           wait of password checks after 5 wrong passwords (default 1000)\n"
           "  --guess-delay-max-ms N       longest such wait; it doubles up to it (default 60000)\n"
           "  --database sqlite|postgresql://...\n"
           "                               records, funds and queue: a SQLite file in DIR (default), or a\n"
           "                               PostgreSQL database that several services share\n"
           "  --storage folder|s3://BUCKET?endpoint=http://HOST:PORT\n"
           "                               MIDI and audio files: folders in DIR (default), or an S3 bucket\n"
           "                               (AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY, AWS_REGION); add\n"
           "                               &stall-seconds=N (15) and &request-seconds=N (10) to bound it\n"
           "  --role all|http|render       answer requests and render (default), only answer requests,\n"
           "                               or only render\n"
           "  --lease-seconds N            a render holds its job this long between renewals; a node gone\n"
           "                               longer loses it to another (PostgreSQL; default 30)\n"
           "  --poll-ms N                  idle render workers look for new jobs this often (default 2000)\n"
           "  --help                       this text\n\n"
           "Usage: quarvel-service --data DIR [--database ...] --credit ADDRESS AMOUNT\n"
           "Adds AMOUNT (for example 10.00) to the funds of the account ADDRESS, logs it and exits.\n";
}

TParseOutcome parseServiceArguments(int argc, const char* const* argv, TServiceConfig& config,
                                    std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h")
            return TParseOutcome::Help;
        if (option == "--test-payments") {
            config.testPayments = true;
            continue;
        }
        if (option == "--credit") {
            if (i + 2 >= argc) {
                error = "--credit needs an address and an amount";
                return TParseOutcome::Error;
            }
            config.creditAddress = argv[++i];
            const std::string amount = argv[++i];
            if (config.creditAddress.empty() || !parseAmount(amount, config.creditCents) ||
                config.creditCents <= 0) {
                error = "bad amount for --credit: " + amount;
                return TParseOutcome::Error;
            }
            continue;
        }
        if (i + 1 >= argc) {
            error = "missing value after " + option;
            return TParseOutcome::Error;
        }
        const std::string value = argv[++i];
        long long number = 0;
        bool good = true;
        if (option == "--listen") {
            const std::size_t colon = value.rfind(':');
            good = colon != std::string::npos && colon > 0 && readNumber(value.substr(colon + 1), number) &&
                   number >= 0 && number <= 65535;
            if (good) {
                config.host = value.substr(0, colon);
                config.port = static_cast<int>(number);
            }
        } else if (option == "--data") {
            config.dataFolder = value;
        } else if (option == "--soundfont") {
            config.soundFont = value;
        } else if (option == "--workers") {
            good = readNumber(value, number) && number >= 0 && number <= 256;
            config.workers = static_cast<int>(number);
        } else if (option == "--support-email") {
            config.supportEmail = value;
        } else if (option == "--demo-credit") {
            good = parseAmount(value, config.demoCreditCents);
        } else if (option == "--max-midi-bytes") {
            good = readNumber(value, number) && number >= 14 && number <= (1LL << 32);
            config.maxMidiBytes = number;
        } else if (option == "--max-midi-files") {
            good = readNumber(value, number) && number >= 1 && number <= 100000;
            config.maxMidiFiles = static_cast<int>(number);
        } else if (option == "--min-client-version") {
            config.minClientVersion = value;
        } else if (option == "--upgrade-url") {
            config.upgradeUrl = value;
        } else if (option == "--upload-fee") {
            good = readFee(value, config.uploadFee);
        } else if (option == "--download-fee") {
            good = readFee(value, config.downloadFee);
        } else if (option == "--sendmail") {
            config.sendmail = value;
        } else if (option == "--password-iterations") {
            good = readNumber(value, number) && number >= 1 && number <= 10000000;
            config.passwordIterations = static_cast<int>(number);
        } else if (option == "--tail-seconds") {
            good = readNumber(value, number) && number >= 0 && number <= 60;
            config.tailSeconds = static_cast<double>(number);
        } else if (option == "--head-timeout-ms") {
            good = readNumber(value, number) && number >= 10 && number <= 3600000;
            config.headTimeoutMs = static_cast<int>(number);
        } else if (option == "--idle-timeout") {
            good = readNumber(value, number) && number >= 1 && number <= 86400;
            config.idleTimeoutSeconds = static_cast<int>(number);
        } else if (option == "--connections-per-address") {
            good = readNumber(value, number) && number >= 1 && number <= 100000;
            config.connectionsPerAddress = static_cast<int>(number);
        } else if (option == "--guess-delay-ms") {
            good = readNumber(value, number) && number >= 0 && number <= 3600000;
            config.guessDelayMs = static_cast<int>(number);
        } else if (option == "--guess-delay-max-ms") {
            good = readNumber(value, number) && number >= 0 && number <= 86400000;
            config.guessDelayMaxMs = static_cast<int>(number);
        } else if (option == "--database") {
            good = value == "sqlite" || value.rfind("postgresql://", 0) == 0 ||
                   value.rfind("postgres://", 0) == 0;
            config.database = value;
        } else if (option == "--storage") {
            std::string problem;
            good = makeFileStore(value, config.dataFolder, problem) != nullptr;
            config.storage = value;
        } else if (option == "--role") {
            good = value == "all" || value == "http" || value == "render";
            config.role = value;
        } else if (option == "--lease-seconds") {
            good = readNumber(value, number) && number >= 1 && number <= 86400;
            config.leaseSeconds = static_cast<int>(number);
        } else if (option == "--poll-ms") {
            good = readNumber(value, number) && number >= 10 && number <= 600000;
            config.pollMs = static_cast<int>(number);
        } else {
            error = "unknown option " + option;
            return TParseOutcome::Error;
        }
        if (!good) {
            error = "bad value for " + option + ": " + value;
            return TParseOutcome::Error;
        }
    }
    if (config.dataFolder.empty()) {
        error = "--data DIR is required";
        return TParseOutcome::Error;
    }
    // Nodes that only answer or only render need each other, through a shared database.
    if (config.role != "all" && config.database == "sqlite") {
        error = "--role " + config.role + " needs a --database postgresql://... that other services share";
        return TParseOutcome::Error;
    }
    if (!config.minClientVersion.empty() && config.upgradeUrl.empty()) {
        error = "--min-client-version needs --upgrade-url";
        return TParseOutcome::Error;
    }
    return TParseOutcome::Run;
}

std::string upgradeUrlProblem(const std::string& url) {
    if (std::any_of(url.begin(), url.end(), [](unsigned char c) { return c <= 32 || c == 127; }))
        return "it holds blanks or control characters";
    std::string scheme, host, path, port;
    if (!splitUrl(url, scheme, host, path, port))
        return "the client opens only http:// or ftp:// addresses whose host name has a dot and ends in "
               "a label of two or more characters, with a port up to 65535";
    return "";
}
