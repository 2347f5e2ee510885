/*
 * Turns the command line into a TServiceConfig. The constructor applies every table default
 * through the option's own reader, then parseServiceArguments reads argv over it, so a value given
 * overrides its default. --help and --credit are handled apart from the table; every other
 * argument must name a table option. After all arguments are read, the rules between options are
 * checked, so their order on the line doesn't matter.
 */
#include "server/config/serviceConfig.h"

#include "net/urlsUnit.h"
#include "protocol/protocolNames.h"
#include "server/config/serviceOptions.h"

#include <algorithm>
#include <filesystem>
#include <thread>

namespace {

// Where the help texts begin in the usage.
constexpr std::size_t helpColumn = 31;

// A linear search of the table for an exact name; an abbreviated or unknown name gives nullptr.
const TServiceOption* optionNamed(const std::string& name) {
    for (const TServiceOption& option : serviceOptions())
        if (name == option.name)
            return &option;
    return nullptr;
}

// With "  --data DIR" (12 characters) the help is padded to column 31; a head of 30 or more
// characters puts the help on the next line, indented to column 31, so at least two blanks always
// separate them.
std::string usageLines(const TServiceOption& option) {
    std::string head =
        std::string("  ") + option.name + (option.valueName ? std::string(" ") + option.valueName : "");
    head += head.size() < helpColumn - 1 ? std::string(helpColumn - head.size(), ' ')
                                         : "\n" + std::string(helpColumn, ' ');
    std::string help = option.help;
    if (option.defaultValue)
        help += std::string(" (default ") + option.defaultValue + ")";
    std::string lines = head;
    // A line break inside a help text restarts at the help column, so multi-line texts in the
    // table stay aligned.
    for (const char c : help)
        lines += c == '\n' ? "\n" + std::string(helpColumn, ' ') : std::string(1, c);
    return lines + "\n";
}

// --credit ADDRESS AMOUNT; false, with the reason, when either is missing or bad.
bool readCredit(int argc, const char* const* argv, int& i, TServiceConfig& config, std::string& error) {
    // i points at --credit, so the address and amount are argv[i+1] and argv[i+2]; with argc 4 and
    // i 1 both exist. i is left on the amount, and the caller's loop resumes after it.
    if (i + 2 >= argc) {
        error = "--credit needs an address and an amount";
        return false;
    }
    config.creditAddress = argv[++i];
    const std::string amount = argv[++i];
    if (config.creditAddress.empty() || !parseAmount(amount, config.creditCents) || config.creditCents <= 0) {
        error = "bad amount for --credit: " + amount;
        return false;
    }
    return true;
}

// The rules between options; empty when they hold.
std::string combinationProblem(const TServiceConfig& config) {
    // The first failing rule is the one reported.
    if (config.dataFolder.empty())
        return "--data DIR is required";
    // Nodes that only answer or only render need each other, through a shared database.
    if (config.role != "all" && config.database == "sqlite")
        return "--role " + config.role + " needs a --database postgresql://... that other services share";
    if (!config.minClientVersion.empty() && config.upgradeUrl.empty())
        return "--min-client-version needs --upgrade-url";
    return "";
}

} // namespace

std::string defaultSoundFont() {
    const char* const fullSet = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
    // The error_code overload makes a missing or unreadable file return false instead of throwing.
    std::error_code unknown;
    return std::filesystem::is_regular_file(fullSet, unknown) ? fullSet
                                                              : "/usr/share/sounds/sf2/TimGM6mb.sf2";
}

TServiceConfig::TServiceConfig() {
    for (const TServiceOption& option : serviceOptions())
        if (option.defaultValue)
            option.read(*this, option.defaultValue);
    // The SoundFont default is set after the table defaults, since its table row has none.
    soundFont = defaultSoundFont();
}

std::string serviceUsage() {
    std::string usage = "Usage: quarvel-service --data DIR [options]\n"
                        "Converts MIDI files to audio for the Quarvel client at " +
                        std::string(protocol::scriptPath) + ".\n\n";
    for (const TServiceOption& option : serviceOptions())
        usage += usageLines(option);
    // The --help row has no reader; it is only printed, as parseServiceArguments catches --help
    // before the table lookup.
    usage += usageLines({"--help", nullptr, nullptr, "this text", {}});
    return usage +
           "\n"
           "Usage: quarvel-service --data DIR [--database ...] --credit ADDRESS AMOUNT\n"
           "Adds AMOUNT (for example 10.00) to the funds of the account ADDRESS, logs it and exits.\n";
}

// --help returns at once wherever it stands, without checking the arguments after it; the first
// bad argument ends parsing with its reason in error. A repeated option keeps its last value.
TParseOutcome parseServiceArguments(int argc, const char* const* argv, TServiceConfig& config,
                                    std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--help" || name == "-h")
            return TParseOutcome::Help;
        if (name == "--credit") {
            if (!readCredit(argc, argv, i, config, error))
                return TParseOutcome::Error;
            continue;
        }
        const TServiceOption* option = optionNamed(name);
        if (!option) {
            error = "unknown option " + name;
            return TParseOutcome::Error;
        }
        // An option without a value name is a switch: it takes no argument, and its reader gets an
        // empty string.
        if (option->valueName && i + 1 >= argc) {
            error = "missing value after " + name;
            return TParseOutcome::Error;
        }
        const std::string value = option->valueName ? argv[++i] : "";
        if (!option->read(config, value)) {
            error = "bad value for " + name + ": " + value;
            return TParseOutcome::Error;
        }
    }
    error = combinationProblem(config);
    return error.empty() ? TParseOutcome::Run : TParseOutcome::Error;
}

// An http node renders nothing whatever --workers says; otherwise an unset count uses the core
// count, taken as at least 1 since hardware_concurrency may report 0.
int renderWorkers(const TServiceConfig& config) {
    if (config.role == "http")
        return 0;
    return config.workers.value_or(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
}

std::string upgradeUrlProblem(const std::string& url) {
    // Any byte up to 32, which covers the space and control characters, or 127 refuses the address
    // before it is split.
    if (std::any_of(url.begin(), url.end(), [](unsigned char c) { return c <= 32 || c == 127; }))
        return "it holds blanks or control characters";
    std::string scheme, host, path, port;
    if (!splitUrl(url, scheme, host, path, port))
        return "the client opens only http:// or ftp:// addresses whose host name has a dot and ends in "
               "a label of two or more characters, with a port up to 65535";
    return "";
}
