/*
 * Tests how cached MIDI and audio list texts become TOnlineList values. The first line of a cache
 * is the fetch time, followed by the service's list in one of two layouts. The MIDI layout has one
 * count header followed by record-number lines, while the audio layout has a header with a count
 * for each file type. Each case compares the items and the info text. That text combines the file
 * count with the fetch time as formatted by the caller's TListTextFormats, or is "No data" when
 * the list as a whole cannot be read.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/listCache.h"
#include "service/onlineListReaders.h"
#include "tests/support/temporaryFolder.h"

namespace {

// 1 January 2025, 18:00.
const std::string fetchLine = "45658.75\n";
// The default TListTextFormats render the fetch line above as this stamp, so every successful case
// with default formats ends with it.
const std::string fetchStamp = " [2025-01-01 18:00:00]";

// sizeText is filled only for audio lists, with digits grouped by blanks.
struct TExpectedItem {
    std::string name;
    std::string type;
    long long number;
    std::string sizeText;
};

struct TReaderCase {
    const char* label;
    std::string cachedText;
    std::vector<TExpectedItem> items;
    std::string infoText; // "No data" when the list has no data
};

void expectList(const TOnlineList& list, const TReaderCase& c) {
    EXPECT_EQ(list.infoText, c.infoText) << c.label;
    // hasData is checked through infoText: any text other than "No data" means the list was read.
    EXPECT_EQ(list.hasData, c.infoText != "No data") << c.label;
    ASSERT_EQ(list.items.size(), c.items.size()) << c.label;
    for (std::size_t i = 0; i < c.items.size(); ++i) {
        EXPECT_EQ(list.items[i].name, c.items[i].name) << c.label << " item " << i;
        EXPECT_EQ(list.items[i].type, c.items[i].type) << c.label << " item " << i;
        EXPECT_EQ(list.items[i].number, c.items[i].number) << c.label << " item " << i;
        EXPECT_EQ(list.items[i].sizeText, c.items[i].sizeText) << c.label << " item " << i;
    }
}

TEST(OnlineListReaders, MidiListTable) {
    // MIDI lines hold a record number, TAB, name.type, TAB and a rest, and the type is uppercased,
    // so "B.rmi" gives RMI. A malformed line, a missing TAB or too few lines spoils the whole
    // list. A name with a slash, a backslash or a control byte only drops its own line. "!ERR"
    // lines use up the count but add no item, and lines past the count are not read.
    const TReaderCase cases[] = {
        {"no files", fetchLine + "!VAL 0\n", {}, "No files" + fetchStamp},
        {"one file",
         fetchLine + "!VAL 1\n7\tSong.mid\tpreset\t1000\n",
         {{"Song", "MID", 7, ""}},
         "1 file" + fetchStamp},
        {"error lines count but do not show",
         fetchLine + "!VAL 3\n1\tA.MID\tx\n!ERR 1042\tgone\n22\tB.rmi\t\n",
         {{"A", "MID", 1, ""}, {"B", "RMI", 22, ""}},
         "2 files" + fetchStamp},
        {"blank lines and CR LF between lines",
         "45658.75\r\n\r\n!VAL 1\r\n\r\n5\tA b.mid\tx\r\n",
         {{"A b", "MID", 5, ""}},
         "1 file" + fetchStamp},
        {"lines after the counted ones are not read",
         fetchLine + "!VAL 1\n5\tA.MID\tx\nnonsense\n",
         {{"A", "MID", 5, ""}},
         "1 file" + fetchStamp},
        {"one-letter name, plus sign on the record",
         fetchLine + "!VAL 1\n+3\tx.MID\t\n",
         {{"x", "MID", 3, ""}},
         "1 file" + fetchStamp},
        // One bad entry line spoils the whole list.
        {"name without a dot", fetchLine + "!VAL 2\n1\tA.MID\tx\n2\tSong\tx\n", {}, "No data"},
        {"four-letter type", fetchLine + "!VAL 2\n1\tA.MID\tx\n2\tSong.MIDI\tx\n", {}, "No data"},
        {"dot inside the name", fetchLine + "!VAL 1\n2\tMy.Song.MID\tx\n", {}, "No data"},
        {"no TAB after the type", fetchLine + "!VAL 1\n2\tSong.MID\n", {}, "No data"},
        {"empty name", fetchLine + "!VAL 1\n2\t.MID\tx\n", {}, "No data"},
        {"negative record number", fetchLine + "!VAL 1\n-2\tA.MID\tx\n", {}, "No data"},
        {"no record number", fetchLine + "!VAL 1\n\tA.MID\tx\n", {}, "No data"},
        {"record number with a blank", fetchLine + "!VAL 1\n2 \tA.MID\tx\n", {}, "No data"},
        {"count beyond the lines", fetchLine + "!VAL 2\n1\tA.MID\tx\n", {}, "No data"},
        {"anything after the count", fetchLine + "!VAL 1\tx\n1\tA.MID\tx\n", {}, "No data"},
        {"negative count: no lines to read",
         fetchLine + "!VAL -1\n5\tA.MID\tx\n",
         {},
         "No files" + fetchStamp},
        {"no value marker", fetchLine + "!val 0\n", {}, "No data"},
        {"service error instead of a list", fetchLine + "!ERR 1019\t\t\t\n", {}, "No data"},
        {"unreadable fetch time", "yesterday\n!VAL 0\n", {}, "No data"},
        {"fetch time beyond the year 9999", "2958466\n!VAL 0\n", {}, "No data"},
        {"empty file", "", {}, "No data"},
        // A name from the network never becomes a path: only its line is left out.
        {"slash in the name",
         fetchLine + "!VAL 2\n1\ta/b.MID\tx\n2\tOk.MID\tx\n",
         {{"Ok", "MID", 2, ""}},
         "1 file" + fetchStamp},
        {"backslash in the name", fetchLine + "!VAL 1\n1\ta\\b.MID\tx\n", {}, "No files" + fetchStamp},
        {"control byte in the name",
         fetchLine + "!VAL 2\n3\tOk.MID\tx\n1\ta\x01"
                     "b.MID\tx\n",
         {{"Ok", "MID", 3, ""}},
         "1 file" + fetchStamp},
        {"DEL in the type", fetchLine + "!VAL 1\n1\tab.MI\x7F\tx\n", {}, "No files" + fetchStamp},
        {"slash in the type", fetchLine + "!VAL 1\n1\tab.M/D\tx\n", {}, "No files" + fetchStamp},
        {"unsafe name and a bad line", fetchLine + "!VAL 2\n1\ta/b.MID\tx\n2\tSong\tx\n", {}, "No data"},
    };
    for (const TReaderCase& c : cases)
        expectList(readOnlineMidiList(c.cachedText, TListTextFormats()), c);
}

TEST(OnlineListReaders, AudioListTable) {
    // Audio groups start with "!VAL type TAB count" and hold name.type TAB size lines. The type
    // must be three characters and the size a plain number from 0 to 2147483647. Unlike MIDI
    // lists, a line that does not fit is skipped but still uses up the group's count. Lines
    // outside a group are ignored, and a header inside a group is read as an entry. A body with no
    // group reads as no files, so only an unreadable fetch time gives "No data".
    const TReaderCase cases[] = {
        {"two groups",
         fetchLine + "!VAL MP3\t2\nA.mp3\t5\nB.MP3\t1234567\n!VAL OGG\t1\nC.ogg\t0\n",
         {{"A", "MP3", 5, "5"}, {"B", "MP3", 1234567, "1 234 567"}, {"C", "OGG", 0, "0"}},
         "3 files" + fetchStamp},
        {"sizes",
         fetchLine +
             "!VAL WAV\t5\na.wav\t999\nb.wav\t1000\nc.wav\t2147483647\nd.wav\t2147483648\ne.wav\t-1\n",
         {{"a", "WAV", 999, "999"}, {"b", "WAV", 1000, "1 000"}, {"c", "WAV", 2147483647, "2 147 483 647"}},
         "3 files" + fetchStamp},
        {"empty account", fetchLine + "!VAL 0\n", {}, "No files" + fetchStamp},
        {"lines that do not fit still count",
         fetchLine + "!VAL MP3\t2\nbad\nA.MP3\t1\nB.MP3\t2\n",
         {{"A", "MP3", 1, "1"}},
         "1 file" + fetchStamp},
        {"lines outside groups are skipped",
         fetchLine + "junk\n!VAL x\t0\nA.MP3\t1\n!VAL WMA\t1\nB.wma\t7\n",
         {{"B", "WMA", 7, "7"}},
         "1 file" + fetchStamp},
        {"entries that do not fit",
         fetchLine +
             "!VAL MP3\t7\nA.MP3\t1\tx\nA.MP3x\t1\nAB.MP\t1\n.MP3\t1\nA.B.MP3\t1\nA.MP3\t\nok.mp3\t 3\n",
         {},
         "No files" + fetchStamp},
        {"names that could be paths are skipped",
         fetchLine + "!VAL MP3\t4\na/b.MP3\t1\na\\b.MP3\t2\na\x1F"
                     "b.MP3\t3\nfine.MP3\t4\n",
         {{"fine", "MP3", 4, "4"}},
         "1 file" + fetchStamp},
        {"a count far beyond the text",
         fetchLine + "!VAL MP3\t999999999999\nA.MP3\t1\n",
         {{"A", "MP3", 1, "1"}},
         "1 file" + fetchStamp},
        {"a header inside a group is an entry line",
         fetchLine + "!VAL MP3\t1\n!VAL OGG\t1\nA.OGG\t1\n",
         {},
         "No files" + fetchStamp},
        {"malformed body", fetchLine + "<html>gateway timeout</html>", {}, "No files" + fetchStamp},
        {"bad fetch time", "\n!VAL MP3\t1\nA.MP3\t1\n", {}, "No data"},
        {"empty file", "", {}, "No data"},
    };
    for (const TReaderCase& c : cases)
        expectList(readOnlineAudioList(c.cachedText, TListTextFormats()), c);
}

TEST(OnlineListReaders, FetchTimeAndInfoFollowTheUsersFormats) {
    TListTextFormats formats;
    formats.decimalSeparator = ",";
    // Custom formatters replace the default date and time rendering, and the comma is also the
    // separator the fetch line must use.
    formats.shortDate = [](const TCalendarTime& t) {
        return std::to_string(t.day) + "." + std::to_string(t.month) + "." + std::to_string(t.year);
    };
    formats.longTime = [](const TCalendarTime& t) {
        return std::to_string(t.hour) + "h" + std::to_string(t.minute) + "m" + std::to_string(t.second) + "s";
    };
    const std::string body = "!VAL MP3\t1\nA.MP3\t1\n";
    const TOnlineList list = readOnlineAudioList("45658,5104166667\n" + body, formats);
    // 0.5104166667 of a day is 12.25 hours, 12:15:00, which the custom formatters write as
    // 12h15m0s.
    EXPECT_EQ(list.infoText, "1 file [1.1.2025 12h15m0s]");
    EXPECT_DOUBLE_EQ(list.fetchTime, 45658.5104166667);

    // A cache written under the other separator cannot be read back until the next refresh.
    EXPECT_EQ(readOnlineAudioList("45658.5\n" + body, formats).infoText, "No data");
    EXPECT_EQ(readOnlineMidiList("45658.5\n!VAL 0\n", formats).infoText, "No data");
}

TEST(OnlineListReaders, LinesEndAtAnyRunOfLineBreaks) {
    // Any run of CR and LF characters ends a line, so blank lines vanish. At the end, the position
    // stays at the text size and each further call returns an empty string.
    const std::string text = "a\r\n\r\nb\rc\n\n";
    std::size_t position = 0;
    EXPECT_EQ(readNextLine(text, position), "a");
    EXPECT_EQ(readNextLine(text, position), "b");
    EXPECT_EQ(readNextLine(text, position), "c");
    EXPECT_EQ(position, text.size());
    EXPECT_EQ(readNextLine(text, position), "");
    EXPECT_EQ(readNextLine(text, position), "");
}

TEST(OnlineListReaders, ListsComeFromTheCacheFilesOfTheTempFolder) {
    TemporaryFolder temp;
    // Without cache files both loaders report "No data"; after saving, each one reads its own file
    // under the fixed name.
    EXPECT_EQ(loadOnlineMidiList(temp.folder(), TListTextFormats()).infoText, "No data");
    EXPECT_EQ(loadOnlineAudioList(temp.folder(), TListTextFormats()).infoText, "No data");

    ASSERT_TRUE(saveListCache(midiListCachePath(temp.folder()), 45658.75, ".", "!VAL 1\n4\tA.MID\tx\n"));
    ASSERT_TRUE(saveListCache(audioListCachePath(temp.folder()), 45658.75, ".", "!VAL MP3\t1\nB.MP3\t9\n"));
    EXPECT_EQ(temp.read("MidiList.TXT"), "45658.75\n!VAL 1\n4\tA.MID\tx\n");
    EXPECT_EQ(temp.read("AudioList.TXT"), "45658.75\n!VAL MP3\t1\nB.MP3\t9\n");
    EXPECT_EQ(loadOnlineMidiList(temp.folder(), TListTextFormats()).infoText, "1 file" + fetchStamp);
    EXPECT_EQ(loadOnlineAudioList(temp.folder(), TListTextFormats()).items.at(0).name, "B");
}

} // namespace
