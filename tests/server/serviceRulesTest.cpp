/*
 * Checks the service's rule functions directly, with no running service, each test building its
 * own objects and inputs. Money, names, versions, loudness margins and command-line options come
 * first. Form fields, upgrade addresses, titles, library-message summaries, refusal order, crash
 * marks, retry delays, audio names, password-guess delays and request sources follow. The
 * crash-mark and mail tests write under the system temp directory with the process ID in the name
 * and delete what they wrote. The mail test also runs python3 to read each mail back.
 */
#include "server/accounts/guessGuard.h"
#include "server/accounts/requestSource.h"
#include "server/base/libraryMessages.h"
#include "server/base/money.h"
#include "server/base/requestRules.h"
#include "server/config/serviceConfig.h"
#include "server/config/serviceOptions.h"
#include "server/database/databaseRules.h"
#include "server/http/formFields.h"
#include "server/node/crashMarks.h"
#include "server/node/mailOutbox.h"
#include "server/render/loudness.h"
#include "server/render/titleText.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <optional>
#include <set>
#include <vector>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

// parseAmount takes whole digits with at most two decimals and stores cents, so "12.5" gives 1250
// and "0.07" gives 7. It refuses a sign, an empty side of the point, a third decimal, an exponent,
// a comma, a trailing space and a ten-digit whole amount.
TEST(ServiceRules, Amounts) {
    long long cents = 0;
    for (const auto& [text, expected] : std::vector<std::pair<std::string, long long>>{
             {"12.5", 1250}, {"12.50", 1250}, {"3", 300}, {"0.07", 7}, {"0", 0}}) {
        ASSERT_TRUE(parseAmount(text, cents)) << text;
        EXPECT_EQ(cents, expected) << text;
    }
    for (const char* bad : {"", "-1", "+1", "1.", ".5", "1.234", "1e3", "1,50", "12 ", "9999999999"})
        EXPECT_FALSE(parseAmount(bad, cents)) << bad;
    EXPECT_EQ(formatAmount(1250), "12.50");
    EXPECT_EQ(formatAmount(-5), "-0.05");
    EXPECT_EQ(formatAmount(0), "0.00");
    // The per-MB part is rounded up on the byte count: 1048577 bytes give 5 + ceil(2 × 1048577 /
    // 1048576) = 5 + 3 = 8, while exactly 1048576 gives 5 + 2 = 7.
    const TFee fee{5, 2};
    EXPECT_EQ(fee.forBytes(0), 5);
    EXPECT_EQ(fee.forBytes(1), 6);      // a started MB costs its share, rounded up
    EXPECT_EQ(fee.forBytes(524288), 6); // half a MB at 2 per MB
    EXPECT_EQ(fee.forBytes(1048576), 7);
    EXPECT_EQ(fee.forBytes(1048577), 8);
}

TEST(ServiceRules, FileNamesAndVersions) {
    // Each refusal has its own number: a name with no extension 1038, an empty stem 1037, a
    // non-MIDI extension 1039, and an extra dot, a tab or a slash 1040. A lower-case ".rmi" and a
    // space in the stem pass.
    EXPECT_EQ(errorNumber(checkMidiFileName("song.MID")), 0);
    EXPECT_EQ(errorNumber(checkMidiFileName("Song one.rmi")), 0);
    EXPECT_EQ(errorNumber(checkMidiFileName("song")), 1038);
    EXPECT_EQ(errorNumber(checkMidiFileName(".MID")), 1037);
    EXPECT_EQ(errorNumber(checkMidiFileName("song.MP3")), 1039);
    EXPECT_EQ(errorNumber(checkMidiFileName("a.b.MID")), 1040);
    EXPECT_EQ(errorNumber(checkMidiFileName("a\tb.MID")), 1040);
    EXPECT_EQ(errorNumber(checkMidiFileName("dir/b.MID")), 1040);
    // Names that lie about themselves where they are shown; and their honest neighbours.
    for (const auto& [name, code] :
         std::vector<std::pair<std::string, int>>{{"song\u202EDIM.exe.MID", 1040},
                                                  {"a\u202Ab.MID", 1040},
                                                  {"a\u202Db.MID", 1040},
                                                  {"a\u2066b.MID", 1040},
                                                  {"a\u2069b.MID", 1040},
                                                  {"a\u200Fb.MID", 1040},
                                                  {"a\u061Cb.MID", 1040},
                                                  {"one\u2028two.MID", 1040},
                                                  {"one\u2029two.MID", 1040},
                                                  {"one\u0085two.MID", 1040},
                                                  {"a\u009Bb.MID", 1040},
                                                  {"a\x7F.MID", 1040},
                                                  {"Caf\u00E9 \u2013 \u65E5\u672C.MID", 0},
                                                  {"\u05E9\u05D9\u05E8.MID", 0},
                                                  {"a\u2030b.MID", 0},
                                                  {"Lat\xE9n.MID", 0}})
        EXPECT_EQ(errorNumber(checkMidiFileName(name)), code) << name;
    // Versions compare part by part as numbers, so "1.10" is above "1.9". A missing part counts as
    // 0 ("1" equals "1.0"), and an empty string is below "0.1".
    EXPECT_EQ(compareVersions("1.0", "1.1"), -1);
    EXPECT_EQ(compareVersions("1.10", "1.9"), 1);
    EXPECT_EQ(compareVersions("1", "1.0"), 0);
    EXPECT_EQ(compareVersions("", "0.1"), -1);
    // A domain starting with a dot passes checkEmail.
    EXPECT_EQ(errorNumber(checkEmail("a@b.co")), 0);
    EXPECT_EQ(errorNumber(checkEmail("a@.co")), 0);
}

TEST(ServiceRules, NormalisingGainAndLimiterCeiling) {
    // The loudness alone sets the gain, however high the peaks: the limiter holds them.
    EXPECT_NEAR(normalisingGainDb(-26.0), 10.0, 1e-9);
    EXPECT_NEAR(normalisingGainDb(-12.5), -3.5, 1e-9);
    // Silence measured as -HUGE_VAL gives a gain of 0 rather than an infinite one.
    EXPECT_EQ(normalisingGainDb(-HUGE_VAL), 0.0);
    // The limiter's ceiling lies lower the fewer bits each channel of a lossy file gets.
    std::vector<std::pair<double, double>> margins; // kbit/s per channel, margin
    // Every preset row of the four formats is turned into its param string and looked up again, so
    // each listed row must be findable. Its margin must lie in (0, 2] dB.
    for (int format = 0; format < 4; ++format)
        for (const TFormatPreset& row : formatPresets(format)) {
            TPresetSettings preset;
            ASSERT_TRUE(findPresetByParam(paramString(formatEntries()[format].text, row), preset));
            const double margin = truePeakMargin(preset);
            EXPECT_GT(margin, 0.0) << preset.format << preset.bitrateKbps;
            EXPECT_LE(margin, 2.0) << preset.format << preset.bitrateKbps;
            if (preset.format != "WAV")
                margins.push_back({static_cast<double>(preset.bitrateKbps) / preset.channels, margin});
        }
    // Pairs sort by kbit/s per channel and then by margin. So two lossy presets with the same rate
    // per channel pass only if their margins are equal, since the smaller would come first.
    std::sort(margins.begin(), margins.end());
    for (std::size_t i = 1; i < margins.size(); ++i)
        EXPECT_LE(margins[i].second, margins[i - 1].second) << margins[i].first << " kbit/s per channel";
}

TEST(ServiceRules, CommandLine) {
    TServiceConfig config;
    std::string error;
    // "--listen" splits at the colon into host and port. "--upload-fee" takes base+per-MB as
    // money: "0.10+0.05" is 10 cents plus 5 cents per MB.
    const char* good[] = {"quarvel-service", "--listen",  "127.0.0.10:8417", "--data", "/tmp/x",
                          "--upload-fee",    "0.10+0.05", "--demo-credit",   "2.5"};
    ASSERT_EQ(parseServiceArguments(9, good, config, error), TParseOutcome::Run) << error;
    EXPECT_EQ(config.host, "127.0.0.10");
    EXPECT_EQ(config.port, 8417);
    EXPECT_EQ(config.uploadFee.baseCents, 10);
    EXPECT_EQ(config.uploadFee.centsPerMegabyte, 5);
    EXPECT_EQ(config.demoCreditCents, 250);
    EXPECT_FALSE(config.testPayments);
    EXPECT_TRUE(config.creditAddress.empty());
    TServiceConfig defaults;
    const char* plain[] = {"quarvel-service", "--data", "x"};
    ASSERT_EQ(parseServiceArguments(3, plain, defaults, error), TParseOutcome::Run);
    EXPECT_EQ(defaults.demoCreditCents, 0) << "no money without payment";
    // defaults is parsed into a second time; "--credit" takes two values, an address and an
    // amount, and 7.5 becomes 750 cents.
    const char* trial[] = {"quarvel-service", "--test-payments", "--data", "x", "--credit", "a@b.org", "7.5"};
    ASSERT_EQ(parseServiceArguments(7, trial, defaults, error), TParseOutcome::Run) << error;
    EXPECT_TRUE(defaults.testPayments);
    EXPECT_EQ(defaults.creditAddress, "a@b.org");
    EXPECT_EQ(defaults.creditCents, 750);
    const char* noData[] = {"quarvel-service"};
    TServiceConfig fresh;
    // Without "--data" parsing fails, and "--min-client-version" on its own is refused too.
    EXPECT_EQ(parseServiceArguments(1, noData, fresh, error), TParseOutcome::Error);
    const char* versionOnly[] = {"quarvel-service", "--data", "x", "--min-client-version", "2.0"};
    EXPECT_EQ(parseServiceArguments(5, versionOnly, fresh, error), TParseOutcome::Error);
    // Several nodes: a shared database, a bucket, roles; a role alone on SQLite makes no service.
    struct Case {
        std::vector<const char*> arguments;
        bool runs;
    };
    const Case nodeCases[] = {
        {{"--database", "postgresql://db1,db2/quarvel?target_session_attrs=read-write", "--role", "render",
          "--storage", "s3://media?endpoint=http://127.0.0.1:9000", "--lease-seconds", "10", "--poll-ms",
          "500"},
         true},
        {{"--role", "http"}, false},
        {{"--database", "mysql://db/quarvel"}, false},
        {{"--storage", "s3://media"}, false},
        {{"--storage", "s3://media?endpoint=ftp://host"}, false},
        {{"--database", "postgres://db/q", "--role", "both"}, false},
        {{"--lease-seconds", "0"}, false},
        {{"--retry-delay-ms", "-1"}, false},
        {{"--stop-grace-ms", "4000"}, false},
    };
    for (const Case& c : nodeCases) {
        std::vector<const char*> argv = {"quarvel-service", "--data", "x"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        TServiceConfig nodeConfig;
        EXPECT_EQ(parseServiceArguments(static_cast<int>(argv.size()), argv.data(), nodeConfig, error),
                  c.runs ? TParseOutcome::Run : TParseOutcome::Error)
            << c.arguments[0] << " " << c.arguments[1] << ": " << error;
        if (c.runs) {
            EXPECT_EQ(nodeConfig.role, "render");
            EXPECT_EQ(nodeConfig.leaseSeconds, 10);
            EXPECT_EQ(nodeConfig.pollMs, 500);
            EXPECT_EQ(nodeConfig.storage, "s3://media?endpoint=http://127.0.0.1:9000");
        }
    }
    const char* help[] = {"quarvel-service", "--help"};
    EXPECT_EQ(parseServiceArguments(2, help, config, error), TParseOutcome::Help);
}

TEST(ServiceRules, EveryOptionsDefaultIsAValueItTakes) {
    // A default its own option refused would leave a new config without it, silently.
    const TServiceConfig defaults;
    const std::string usage = serviceUsage();
    // Every option must appear in the usage as two spaces, its name and a space. An option with a
    // default must accept that very text and show it as "(default …)".
    for (const TServiceOption& option : serviceOptions()) {
        EXPECT_NE(usage.find(std::string("  ") + option.name + " "), std::string::npos) << option.name;
        if (!option.defaultValue)
            continue;
        TServiceConfig config;
        EXPECT_TRUE(option.read(config, option.defaultValue)) << option.name << " " << option.defaultValue;
        EXPECT_NE(usage.find(std::string("(default ") + option.defaultValue + ")"), std::string::npos)
            << option.name;
    }
    // 1048576 bytes is 1 MiB of MIDI; the tail defaults to 5 s.
    EXPECT_EQ(defaults.port, 8417);
    EXPECT_EQ(defaults.maxMidiBytes, 1048576);
    EXPECT_EQ(defaults.uploadFee.baseCents, 5);
    EXPECT_EQ(defaults.downloadFee.centsPerMegabyte, 5);
    EXPECT_EQ(defaults.tailSeconds, 5.0);
    EXPECT_EQ(defaults.role, "all");
    EXPECT_FALSE(defaults.workers) << "one worker per core unless set";
    EXPECT_FALSE(defaults.testPayments);
}

TEST(ServiceRules, FormFields) {
    using TFields = std::map<std::string, std::string>;
    // Percent escapes and '+' decode, and of repeated keys the first wins. A key without '=' gets
    // "", an empty key is kept, and the empty pairs of "&&" are skipped. A malformed or cut-off
    // escape ("%zz", "%4", a trailing "%") stays as typed, while "%4a" decodes with lower-case
    // hex.
    const std::pair<std::string, TFields> cases[] = {
        {"email=a%40b.org&password=x+y&amount=12.50",
         {{"email", "a@b.org"}, {"password", "x y"}, {"amount", "12.50"}}},
        {"a=1&a=2", {{"a", "1"}}},
        {"a&b=&=c", {{"a", ""}, {"b", ""}, {"", "c"}}},
        {"x=%zz%4&y=%4a%", {{"x", "%zz%4"}, {"y", "J%"}}},
        {"", {}},
        {"&&", {}},
    };
    for (const auto& [body, fields] : cases)
        EXPECT_EQ(formFields(body), fields) << body;
}

TEST(ServiceRules, UpgradeAddressesTheClientOffers) {
    // An empty problem string means accepted. A scheme is optional and case-insensitive, http and
    // ftp pass, and so do ports, queries and underscores in host labels.
    for (const char* good : {"http://upgrade.quarvel.test/client", "HTTP://www.example.org:8080/get?x=1",
                             "ftp://files.example.org/", "quarvel.example.org/new", "a.b_c-d.org"})
        EXPECT_EQ(upgradeUrlProblem(good), "") << good;
    // Each of these gives a problem: localhost, https, a one-letter last label, an empty label, a
    // port above 65535, an IP literal, a space, a newline and an empty address.
    for (const char* bad : {"http://localhost/upgrade", "https://www.example.org/", "http://example.o/",
                            "http://www..example.org/", "http://www.example.org:70000/", "http://127.0.0.1/",
                            "http://www.example.org/a b", "http://www.example.org/\nnext", ""})
        EXPECT_NE(upgradeUrlProblem(bad), "") << bad;
}

TEST(ServiceRules, TitleTextIsUtf8) {
    struct Case {
        std::string trackName, title;
    };
    // Valid UTF-8, four-byte sequences included, is kept. Where a sequence is invalid, each of its
    // non-ASCII bytes becomes a two-byte sequence of its own, as the cut-off, overlong and
    // surrogate rows show. Every result must pass isValidUtf8.
    const std::vector<Case> cases = {
        {"Plain song", "Plain song"},
        {"Sp\xc3\xa5r 1", "Sp\xc3\xa5r 1"},                 // UTF-8 already
        {"Sp\xe5r 1", "Sp\xc3\xa5r 1"},                     // Latin-1
        {"\xe9t\xe9", "\xc3\xa9t\xc3\xa9"},                 // Latin-1 that starts like a UTF-8 sequence
        {"Caf\xc3", "Caf\xc3\x83"},                         // cut-off UTF-8 sequence
        {"\xc0\xaf", "\xc3\x80\xc2\xaf"},                   // overlong form of "/"
        {"\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80"},       // surrogate
        {"\xf0\x9f\x8e\xb5 Tune", "\xf0\x9f\x8e\xb5 Tune"}, // four bytes
    };
    for (const Case& c : cases) {
        EXPECT_EQ(titleText(c.trackName), c.title) << c.trackName;
        EXPECT_TRUE(isValidUtf8(titleText(c.trackName))) << c.trackName;
    }
}

TEST(ServiceRules, LibraryMessagesOfAJobMakeOneLine) {
    TJobMessages messages;
    // Nothing added gives an empty summary.
    EXPECT_EQ(messages.summary(), "");
    // The same no-preset text for several channels merges into one entry, its channels sorted and
    // listed once: 9, 3, 9, 12 become "channels 3, 9, 12". Identical texts are counted "(2 times)"
    // with their trailing newline dropped, and libraries appear in the order first seen.
    for (int channel : {9, 3, 9, 12})
        messages.add("FluidSynth",
                     "No preset found on channel " + std::to_string(channel) + " [bank=128 prog=5]");
    messages.add("FFmpeg", "[asf @ 0x1] Invalid UTF8 sequence\n");
    messages.add("FFmpeg", "[asf @ 0x1] Invalid UTF8 sequence\n");
    EXPECT_EQ(messages.summary(), "FluidSynth: no preset found on channels 3, 9, 12; FFmpeg: [asf @ 0x1] "
                                  "Invalid UTF8 sequence (2 times)");
    // oneLine joins lines with single spaces and drops the "\r" of a CRLF ending.
    EXPECT_EQ(oneLine("first\nsecond\r\n"), "first second");
}

// A flooded synthesizer warns millions of times, with a note's channel and key in some texts:
// the job's line names the first few texts with their counts and counts the rest.
TEST(ServiceRules, FloodOfLibraryMessagesStaysOneShortLine) {
    TJobMessages messages;
    // One text a million times, then 128 texts differing only in the key, then one no-preset
    // warning.
    for (int i = 0; i < 1000000; ++i)
        messages.add("FluidSynth", "Ringbuffer full, try increasing synth.polyphony!");
    for (int key = 0; key < 128; ++key)
        messages.add("FluidSynth",
                     "Failed to allocate a synthesis process. (chan=0,key=" + std::to_string(key) + ")");
    messages.add("FluidSynth", "No preset found on channel 4 [bank=0 prog=0]");
    const std::string summary = messages.summary();
    // The summary must start with the no-preset entry, although it came last, followed by the text
    // of key 0.
    EXPECT_EQ(
        summary.rfind("FluidSynth: no preset found on channel 4; FluidSynth: Failed to allocate a synthesis "
                      "process. (chan=0,key=0); ",
                      0),
        0u)
        << summary;
    EXPECT_NE(summary.find("; FluidSynth: Ringbuffer full, try increasing synth.polyphony! (1000000 times)"),
              std::string::npos)
        << summary;
    // keptTexts − 1 of the key texts keep entries of their own. The other 128 minus that many
    // become a single "other messages" count, and the whole line stays under 1000 characters.
    const std::size_t keptKeys = TJobMessages::keptTexts - 1;
    EXPECT_NE(summary.find("; " + std::to_string(128 - keptKeys) + " other messages"), std::string::npos)
        << summary;
    EXPECT_LT(summary.size(), 1000u);
}

TEST(ServiceRules, UploadRefusalsComeInOneOrder) {
    // Each standing fails every rule after the one named, so a rule checked out of order shows.
    struct Case {
        const char* what;
        TUploadStanding standing;
        int expected;
    };
    const long long fee = 10;
    // With a fee of 10 and 20 allowed waiting files, 19 waiting passes that rule and 20 gives
    // 1049. A balance of 15 with 6 held leaves 9 < 10 and gives 1030, while 16 with 6 held leaves
    // exactly 10 and passes. An unread part gives 1005 even where later rules would also refuse.
    const Case cases[] = {
        {"name in use", {1, 99, -5, 0}, 1048},
        {"too many files", {0, 20, -5, 0}, 1049},
        {"unknown account", {0, 19, std::nullopt, 0}, 1018},
        {"negative balance", {0, 0, -1, 0}, 1029},
        {"insufficient funds", {0, 0, 9, 0}, 1030},
        {"funds held by downloads", {0, 0, 15, 6}, 1030},
        {"exactly enough", {0, 0, 16, 6}, 0},
        {"names unread", {std::nullopt, 99, -5, 0}, 1005},
        {"waiting files unread", {0, std::nullopt, -5, 0}, 1005},
        {"account unread", {0, 19, std::nullopt, 0, false}, 1005},
    };
    for (const Case& c : cases)
        EXPECT_EQ(errorNumber(uploadRefusal(c.standing, fee, 20)), c.expected) << c.what;
    // Downloads: an unread balance gives 1005 and a negative one 1029. 10, 5, 5 passes and 10, 5,
    // 6 gives 1030, as 10 − 5 covers 5 but not 6.
    EXPECT_EQ(errorNumber(downloadRefusal(std::nullopt, 0, 0)), 1005);
    EXPECT_EQ(errorNumber(downloadRefusal(-1, 0, 0)), 1029) << "a paid file is refused on a negative balance";
    EXPECT_EQ(errorNumber(downloadRefusal(10, 5, 6)), 1030);
    EXPECT_EQ(errorNumber(downloadRefusal(10, 5, 5)), 0);
}

// The marks a crash left: whole lines of digits only; a line the crash cut short, or one that
// is no record number, is left.
TEST(ServiceRules, CrashMarksAreWholeLinesOfRecordNumbers) {
    const std::string path =
        (std::filesystem::temp_directory_path() / ("quarvel-crash-marks-" + std::to_string(::getpid())))
            .string();
    // Only "12" and "7" count. "3x", the empty line, "0", a number beyond long long, "-4" and "45"
    // without its newline are all left out.
    std::ofstream(path) << "12\n7\n3x\n\n0\n99999999999999999999\n-4\n45";
    TCrashMarks marks;
    std::string error;
    ASSERT_TRUE(marks.open(path, error)) << error;
    EXPECT_EQ(marks.earlier(), (std::vector<long long>{12, 7}));
    // forgetEarlier empties the list that earlier returns.
    marks.forgetEarlier();
    EXPECT_EQ(marks.earlier(), std::vector<long long>{});
    std::filesystem::remove(path);
}

TEST(ServiceRules, RetryDelaysDoubleUpToTheLongest) {
    // Delay is the first field × 2^returns, capped at the second: 5000 × 2^5 = 160000, and 5000 ×
    // 2^6 = 320000 is capped to 300000. A billion returns must give the cap without overflowing.
    const TRetryRules rules{5000, 300000, 3, 10};
    const std::pair<long long, long long> cases[] = {{0, 5000},   {1, 10000},  {2, 20000},
                                                     {5, 160000}, {6, 300000}, {1000000000, 300000}};
    for (const auto& [returns, delay] : cases)
        EXPECT_EQ(retryDelayMs(rules, returns), delay) << returns;
    // A base of 0 stays 0 at any count of returns.
    EXPECT_EQ(retryDelayMs({0, 300000, 3, 10}, 7), 0) << "no wait stays no wait";
}

TEST(ServiceRules, AudioNamesAreFreeAndSafeInAQuery) {
    // The root drops ".MID" and turns each space and each of & + % ; # ? = into "_", so the name
    // can stand unescaped in a query string.
    EXPECT_EQ(audioNameRoot("My song & more+1%;#?=.MID"), "My_song___more_1_____");
    const std::set<std::string> taken = {"song.MP3", "song_2.MP3"};
    std::vector<std::string> asked;
    const auto inUse = [&](const std::string& name) -> std::optional<bool> {
        asked.push_back(name);
        return taken.count(name) > 0;
    };
    // Candidates are asked in order name, name_2, name_3 and the first not in use is taken. A
    // question that fails (nullopt) makes the whole result nullopt.
    EXPECT_EQ(freeAudioName("song.MID", "MP3", inUse), "song_3.MP3");
    EXPECT_EQ(asked, (std::vector<std::string>{"song.MP3", "song_2.MP3", "song_3.MP3"}));
    EXPECT_EQ(freeAudioName("song.MID", "OGG", inUse), "song.OGG");
    EXPECT_EQ(freeAudioName("song.MID", "MP3", [](const std::string&) { return std::optional<bool>(); }),
              std::nullopt)
        << "a failed question names nothing";
}

// Wrong passwords slow the source that sends them, for that user ID only, and a turn given back
// by a client that went away holds back no later turn.
TEST(ServiceRules, GuessTurnsArePerSourceAndGivenBack) {
    using namespace std::chrono;
    const milliseconds delay(60000);
    // Both delays are 60 s; freeGuesses failed checks from one source for one user ID put that
    // pair under delay.
    TGuessGuard guard(delay, delay);
    const std::string owner = "own@example.org";
    for (int i = 0; i < TGuessGuard::freeGuesses; ++i) {
        const auto turn = guard.reserveCheck("10.0.0.1", owner);
        guard.recordFailure("10.0.0.1", owner);
        guard.endCheck("10.0.0.1", owner, turn);
    }
    EXPECT_TRUE(guard.delayed("10.0.0.1", owner));
    struct TCase {
        const char* source;
        const char* userId;
        bool waits;
    };
    // A turn is a time point, and "waits" means it lies more than half a delay ahead. The user ID
    // matches regardless of letter case, while another source or another user ID is not held back.
    for (const TCase& check : std::vector<TCase>{{"10.0.0.1", "own@example.org", true},
                                                 {"10.0.0.1", "OWN@example.org", true},
                                                 {"10.0.0.2", "own@example.org", false},
                                                 {"10.0.0.1", "other@example.org", false}}) {
        const auto before = steady_clock::now();
        const auto turn = guard.reserveCheck(check.source, check.userId);
        EXPECT_EQ(turn > before + delay / 2, check.waits) << check.source << " " << check.userId;
        guard.endCheck(check.source, check.userId, turn);
    }
    // Ten held guesses whose clients hang up: the next guess waits one delay, not eleven.
    std::vector<steady_clock::time_point> abandoned;
    for (int i = 0; i < 10; ++i)
        abandoned.push_back(guard.reserveCheck("10.0.0.1", owner));
    // Ten reserved turns queue a delay apart, so the tenth lies over nine delays ahead. Once all
    // ten are ended, the next turn falls within two delays of now.
    EXPECT_GT(abandoned.back(), steady_clock::now() + delay * 9);
    for (const auto turn : abandoned)
        guard.endCheck("10.0.0.1", owner, turn);
    const auto next = guard.reserveCheck("10.0.0.1", owner);
    EXPECT_LT(next, steady_clock::now() + delay * 2);
    guard.endCheck("10.0.0.1", owner, next);
    // The owner's right password from another address clears nothing of the guesser's count.
    guard.recordSuccess("10.0.0.2", owner);
    EXPECT_TRUE(guard.delayed("10.0.0.1", owner));
}

TEST(ServiceRules, RequestSourcesOfPeerAddresses) {
    sockaddr_in ipv4{};
    ipv4.sin_family = AF_INET;
    ::inet_pton(AF_INET, "192.0.2.7", &ipv4.sin_addr);
    // An IPv4 peer gives its dotted address.
    EXPECT_EQ(requestSourceOf(&ipv4), "192.0.2.7");
    sockaddr_in6 ipv6{};
    // ipv6 is reused across cases; each inet_pton overwrites all 16 address bytes.
    ipv6.sin6_family = AF_INET6;
    // One client's /64 is one source; a mapped IPv4 address is the IPv4 source.
    for (const auto& [address, source] : std::vector<std::pair<const char*, const char*>>{
             {"2001:db8:1:2:aaaa::1", "2001:db8:1:2::/64"},
             {"2001:db8:1:2:bbbb:cccc:dddd:eeee", "2001:db8:1:2::/64"},
             {"::ffff:192.0.2.7", "192.0.2.7"}}) {
        ::inet_pton(AF_INET6, address, &ipv6.sin6_addr);
        EXPECT_EQ(requestSourceOf(&ipv6), source) << address;
    }
    // A null address gives an empty source.
    EXPECT_EQ(requestSourceOf(nullptr), "");
    EXPECT_EQ(TRequestSource::current(), "");
    {
        // TRequestSource sets current() for its lifetime, and it reads "" again once the scope
        // ends.
        const TRequestSource scope("192.0.2.7");
        EXPECT_EQ(TRequestSource::current(), "192.0.2.7");
    }
    EXPECT_EQ(TRequestSource::current(), "");
}

namespace {
// What Python's email package reads in a mail file: the subject and the body, decoded.
std::string readByPythonEmail(const std::string& path) {
    // email.policy.default decodes encoded words in the subject and the body's transfer encoding.
    // The script prints subject, '|' and body as UTF-8 bytes.
    const std::string script =
        "import email, email.policy, sys\n"
        "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)\n"
        "sys.stdout.buffer.write((str(m['subject']) + '|' + m.get_content()).encode('utf-8'))\n";
    // The script sits inside double quotes on the shell line, so it can use single quotes but no
    // double quotes.
    const std::string command = "python3 -c \"" + script + "\" '" + path + "'";
    std::string output;
    // If popen fails the result is "", which no expected text equals.
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t count; (count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            output.append(buffer, count);
        ::pclose(pipe);
    }
    return output;
}
} // namespace

// Subjects and bodies carry users' names: a mail reader must get them back as they were, valid
// UTF-8 as it is, other bytes read as Latin-1.
TEST(ServiceRules, MailsCarryNamesThatMailReadersDecode) {
    const std::string folder =
        std::filesystem::temp_directory_path() / ("quarvel-mail-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    // Mails are written as files under folder, which is removed first in case a run with the same
    // process ID left it behind.
    TMailOutbox outbox(folder, "");
    const std::string longName(40, 'x');
    // The cases are plain ASCII, non-ASCII letters, and a long subject with non-ASCII letters.
    // Then come a byte that isn't UTF-8, which must read back as Latin-1, and text shaped like an
    // encoded word, which must come back literally instead of being decoded.
    for (const auto& [subject, expected] : std::vector<std::pair<std::string, std::string>>{
             {"Your audio file plain.MP3 is ready", "Your audio file plain.MP3 is ready"},
             {"Your audio file Caf\u00E9 \u65E5\u672C.MP3 is ready",
              "Your audio file Caf\u00E9 \u65E5\u672C.MP3 is ready"},
             {"Your file " + longName + "\u00FC" + longName + "\u00FC" + longName + ".OGG is ready",
              "Your file " + longName + "\u00FC" + longName + "\u00FC" + longName + ".OGG is ready"},
             {"Lat\xE9n.MID =?UTF-8?B?eA==?= done", "Lat\u00E9n.MID =?UTF-8?B?eA==?= done"},
             {"Your file =?UTF-8?B?eA==?=.MID", "Your file =?UTF-8?B?eA==?=.MID"}}) {
        const std::string path = outbox.send("a@example.org", subject, "Name: " + subject + "\n");
        ASSERT_FALSE(path.empty());
        EXPECT_EQ(readByPythonEmail(path), expected + "|Name: " + expected + "\n") << subject;
        std::ifstream file(path);
        // Header lines run up to the first empty line and may hold only printable ASCII, so every
        // non-ASCII character of a subject must be encoded.
        for (std::string line; std::getline(file, line) && !line.empty();)
            for (const char c : line)
                EXPECT_TRUE(c >= ' ' && c <= '~') << "a raw byte in the header line: " << line;
    }
    std::filesystem::remove_all(folder);
}
