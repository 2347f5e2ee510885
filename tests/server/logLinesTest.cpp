// The service's log lines, read back by an independent JSON parser (Python's json module): any
// message, whatever bytes it holds, stays one line that parses to the same text.

#include "server/base/logLines.h"
#include "tests/server/serviceHarness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace {

// 2026-12-13 12:09:07.042 UTC
const auto fixedTime = std::chrono::system_clock::time_point(std::chrono::milliseconds(1797163747042LL));

// One message and what each format must make of it; every case goes through both the JSON test and
// the text test.
struct TMessageCase {
    std::string message;
    std::string readAs; // the text a reader of the JSON line gets, as UTF-8
    std::string asText; // the message in a text line
};

// The Latin-1 byte is not valid UTF-8, so the reader gets its UTF-8 form, E9 becoming C3 A9. In
// text lines each control character, including newline, CR, tab and 0x7f, becomes one space, while
// high bytes pass unchanged.
const TMessageCase messageCases[] = {
    {"listening on http://127.0.0.1:8417/", "listening on http://127.0.0.1:8417/",
     "listening on http://127.0.0.1:8417/"},
    {"quote \" and backslash \\", "quote \" and backslash \\", "quote \" and backslash \\"},
    {"two\nlines\r\tand\x01 a bell\x7f", "two\nlines\r\tand\x01 a bell\x7f", "two lines  and  a bell "},
    {"Caf\xe9.mid (Latin-1)", "Caf\xc3\xa9.mid (Latin-1)", "Caf\xe9.mid (Latin-1)"},
    {"Caf\xc3\xa9 \xe2\x99\xab.mid", "Caf\xc3\xa9 \xe2\x99\xab.mid", "Caf\xc3\xa9 \xe2\x99\xab.mid"},
    {"", "", ""},
};

} // namespace

TEST(LogLines, JsonLinesParseBackToTheirEvent) {
    const std::string path = makeTemporaryFolder("quarvel-log-lines") + "/lines.json";
    {
        // Binary mode keeps the bytes exactly as formatLogLine returns them, with '\n' as the only
        // line end the Python reader splits on.
        std::ofstream lines(path, std::ios::binary);
        for (const TMessageCase& one : messageCases)
            lines << formatLogLine({fixedTime, TLogLevel::Warning, "0123456789abcdef", one.message},
                                   TLogFormat::Json)
                  << '\n';
        // An empty node must come out as JSON null, which Python prints as None.
        lines << formatLogLine({fixedTime, TLogLevel::Error, "", "before the node is known"},
                               TLogFormat::Json)
              << '\n';
    }
    // Each line parsed on its own; its fields printed back as hex of their UTF-8.
    const std::string parsed =
        runCommand("python3 -c 'import json, sys\n"
                   "for line in open(sys.argv[1], \"rb\").read().decode(\"utf-8\").split(\"\\n\")[:-1]:\n"
                   "    event = json.loads(line)\n"
                   "    print(sorted(event), event[\"time\"], event[\"level\"], event[\"node\"], "
                   "event[\"message\"].encode(\"utf-8\").hex())' " +
                   path);
    std::string expected;
    // Each byte goes through unsigned char so a high byte prints as two lowercase digits, like
    // Python's bytes.hex(), and not as a sign-extended value.
    const auto hex = [](const std::string& bytes) {
        std::string text;
        char digits[3];
        for (const char c : bytes) {
            std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(c));
            text += digits;
        }
        return text;
    };
    // Python prints sorted(event) as the list of keys, so every line must hold exactly these four
    // keys; the time is the fixed instant in ISO form with milliseconds and Z.
    for (const TMessageCase& one : messageCases)
        expected +=
            "['level', 'message', 'node', 'time'] 2026-12-13T12:09:07.042Z warning 0123456789abcdef " +
            hex(one.readAs) + "\n";
    expected += "['level', 'message', 'node', 'time'] 2026-12-13T12:09:07.042Z error None " +
                hex("before the node is known") + "\n";
    EXPECT_EQ(parsed, expected);
}

// A text line is time, level, node=, the service name, then the message with its control
// characters turned into spaces.
TEST(LogLines, TextLinesCarryTimeLevelAndNode) {
    for (const TMessageCase& one : messageCases)
        EXPECT_EQ(
            formatLogLine({fixedTime, TLogLevel::Info, "0123456789abcdef", one.message}, TLogFormat::Text),
            "2026-12-13T12:09:07.042Z info node=0123456789abcdef quarvel-service: " + one.asText);
    // An empty node prints as a dash in text lines.
    EXPECT_EQ(formatLogLine({fixedTime, TLogLevel::Error, "", "no data folder"}, TLogFormat::Text),
              "2026-12-13T12:09:07.042Z error node=- quarvel-service: no data folder");
}
