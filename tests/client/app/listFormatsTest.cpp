/*
 * Tests the pure formatting and ordering helpers behind the file lists. sizeText groups digits,
 * and playTimeText and playTimeTexts turn seconds into minutes and seconds. compareMidiListItems
 * and compareListItems order items by a signed sort state through a TSortAccess, and
 * sortStateAfterColumnClick advances that state after a click. The local file name helpers are
 * covered too: which names a pane lists, how a name splits into name and type, how copy names and
 * renamed names are built, and how names that are not UTF-8 are shown. TestItem and testAccess
 * model list rows, so the comparisons run without a view.
 */
#include "app/listFormats.h"
#include "app/localFileNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <set>

namespace {

TEST(ListFormatsTest, SizeTextGroupsDigitsByThree) {
    // Digits are grouped in threes with a space, from a single digit up to INT64_MAX, well beyond
    // 32 bits.
    const std::vector<std::pair<int64_t, std::string>> cases = {
        {0, "0"},
        {999, "999"},
        {1000, "1 000"},
        {12345, "12 345"},
        {1234567, "1 234 567"},
        {2147483648LL, "2 147 483 648"}, // 2 GB and more
        {INT64_MAX, "9 223 372 036 854 775 807"},
    };
    for (const auto& [size, text] : cases) {
        EXPECT_EQ(sizeText(size), text) << size;
    }
}

TEST(ListFormatsTest, PlayTimeTextRoundsHalfToEven) {
    // Halves round to even: 59.5 becomes 60 and shows 01:00, but 58.5 becomes 58 and shows 00:58.
    // Likewise 0.5 gives 0 and 1.5 gives 2. Minutes are not capped at 59, so 3600 s shows 60:00
    // and 6005 s shows 100:05.
    const std::vector<std::pair<long double, std::string>> cases = {
        {0, "00:00"},     {45.4L, "00:45"},   {59.4L, "00:59"}, {59.5L, "01:00"},  {58.5L, "00:58"},
        {59.6L, "01:00"}, {60.5L, "01:00"},   {61.5L, "01:02"}, {119.7L, "02:00"}, {125, "02:05"},
        {3600, "60:00"},  {5999.4L, "99:59"}, {6005, "100:05"}, {0.5L, "00:00"},   {1.5L, "00:02"},
    };
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(playTimeText(seconds), text) << double(seconds);
    }
    // Negative, NaN, infinite and absurdly large values all show "?".
    for (const long double bad : {-1.0L, (long double)NAN, (long double)INFINITY, 1e300L}) {
        EXPECT_EQ(playTimeText(bad), "?");
    }
}

TEST(ListFormatsTest, PlayTimeTextsShowQuestionMarkForFilesWithoutTime) {
    // A missing time (nullopt) and NaN both show "?", while a real 0 shows 00:00. An empty input
    // gives an empty result.
    EXPECT_EQ(playTimeTexts({125.0L, std::nullopt, 0.0L, (long double)NAN}),
              (std::vector<std::string>{"02:05", "?", "00:00", "?"}));
    EXPECT_TRUE(playTimeTexts({}).empty());
}

// A list item as the comparisons read it.
struct TestItem {
    // Text of column 0.
    std::string caption;
    // Texts of columns 1 and on: subItems[0] is column 1.
    std::vector<std::string> subItems;
    // The number the comparisons use for numeric ordering; here it is the size.
    int64_t number = 0;
};

const std::string& textOf(const TestItem& item, int column) {
    // Column n above 0 reads subItems[n - 1]. at() throws for a column past the last sub-item.
    return column == 0 ? item.caption : item.subItems.at(std::size_t(column - 1));
}

// Without regard to case. The collated order puts punctuation before digits before letters, as
// the collation of many languages does; character order puts "?" after the digits.
int compareTestTexts(const std::string& text1, const std::string& text2, bool collated) {
    // When collated, each character is preceded by a class digit: 0 for punctuation, 1 for digits,
    // 2 for letters. The class therefore decides before the character does, so "a1" becomes
    // "2a11". Letters are lower-cased in both modes, which makes "Alpha" and "alpha" equal.
    const auto key = [collated](const std::string& text) {
        std::string folded;
        for (const unsigned char c : text) {
            if (collated) {
                folded.push_back(std::isalpha(c) ? '2' : (std::isdigit(c) ? '1' : '0'));
            }
            folded.push_back(char(std::tolower(c)));
        }
        return folded;
    };
    return key(text1).compare(key(text2));
}

// The first function supplies the item's number and the second its text comparison; the helpers
// under test choose between them by column.
const TSortAccess<TestItem> testAccess = {
    [](const TestItem& item) { return item.number; },
    [](const TestItem& item1, const TestItem& item2, int column, bool collated) {
        return compareTestTexts(textOf(item1, column), textOf(item2, column), collated);
    }};

TestItem midiItem(const std::string& name, const std::string& type, const std::string& time, int64_t size) {
    // The size is kept both as grouped text in column 3 and as the number, so the order of the
    // size column can be seen to come from the number.
    return {name, {type, time, sizeText(size)}, size};
}

// Sorts a copy of the items with a comparison and returns their captions in order.
template <typename Compare> std::string sortedCaptions(std::vector<TestItem> items, Compare compare) {
    // stable_sort keeps equal items in input order, and the expectations depend on that for ties
    // such as "MID" and "mid".
    std::stable_sort(items.begin(), items.end(),
                     [&](const TestItem& a, const TestItem& b) { return compare(a, b) < 0; });
    std::string captions;
    for (const TestItem& item : items) {
        captions += item.caption + " ";
    }
    return captions;
}

// Sizes are gamma 5, Alpha 20, Delta 2147483648 and beta 3000000000. Play times as text are
// "02:05", "?", "100:00" and "09:59".
TEST(ListFormatsTest, MidiListOrderForEverySortState) {
    const std::vector<TestItem> items = {
        midiItem("beta", "RMI", "02:05", 3000000000LL), midiItem("Alpha", "MID", "?", 20),
        midiItem("gamma", "mid", "100:00", 5), midiItem("Delta", "MID", "09:59", 2147483648LL)};
    const std::vector<std::pair<int, std::string>> cases = {
        {1, "Alpha beta Delta gamma "},
        {-1, "gamma Delta beta Alpha "},
        {2, "Alpha gamma Delta beta "}, // MID == mid, stable
        {-2, "beta Alpha gamma Delta "},
        {3, "beta Delta gamma Alpha "}, // as text: "100:00" before "?" and after "09:59"
        {-3, "Alpha gamma Delta beta "},
        {4, "gamma Alpha Delta beta "},
        {0, "gamma Alpha Delta beta "},
        {7, "gamma Alpha Delta beta "},
        {-4, "beta Delta Alpha gamma "},
    };
    // States 0 and 7 name no column and give the ascending numeric order of state 4. A descending
    // state reverses only unequal items: with -2, the MID ties Alpha, gamma and Delta keep their
    // input order.
    for (const auto& [state, order] : cases) {
        EXPECT_EQ(sortedCaptions(items,
                                 [state = state](const TestItem& a, const TestItem& b) {
                                     return compareMidiListItems(a, b, state, testAccess);
                                 }),
                  order)
            << "sort state " << state;
    }
}

// Numbers are b 9, A 1 and c 4. Column 3 yields 1, 4, 9, and states 0 and -4 fall back to that
// ascending numeric order whatever their sign.
TEST(ListFormatsTest, AudioAndOnlineListOrderForEverySortState) {
    const std::vector<TestItem> items = {
        {"b", {"WAV", "9"}, 9}, {"A", {"mp3", "1"}, 1}, {"c", {"OGG", "4"}, 4}};
    const std::vector<std::pair<int, std::string>> cases = {
        {1, "A b c "}, {-1, "c b A "}, {2, "A c b "},  {-2, "b c A "},
        {3, "A c b "}, {0, "A c b "},  {-3, "b c A "}, {-4, "A c b "},
    };
    for (const auto& [state, order] : cases) {
        EXPECT_EQ(sortedCaptions(items,
                                 [state = state](const TestItem& a, const TestItem& b) {
                                     return compareListItems(a, b, state, testAccess);
                                 }),
                  order)
            << "sort state " << state;
    }
}

// Clicking the sorted column flips the sign of the state, while a different column starts
// ascending. That is why 4 follows 2 even though column 4 was last descending.
TEST(ListFormatsTest, ColumnClicksCycleTheSortState) {
    int state = 0;
    const std::vector<std::pair<int, int>> clicks = {{1, 1},  {1, -1}, {1, 1}, {4, 4},
                                                     {4, -4}, {2, 2},  {4, 4}};
    for (const auto& [column, expected] : clicks) {
        state = sortStateAfterColumnClick(state, column);
        EXPECT_EQ(state, expected);
    }
}

// The type is the upper-cased extension cut to three letters, so "x.midi" gives MID and "t.wave"
// gives WAV. Only exact extensions are listed, though: .midi and .wave are left out. A name
// without a dot has an empty type.
TEST(LocalFileNamesTest, ListedFilesNamesAndTypes) {
    struct Case {
        std::string fileName;
        bool midi;
        bool audio;
        std::string name;
        std::string type;
    };
    const std::vector<Case> cases = {
        {"A.mid", true, false, "A", "MID"},
        {"b.RMI", true, false, "b", "RMI"},
        {"my.song.Mid", true, false, "my.song", "MID"},
        {"c.txt", false, false, "c", "TXT"},
        {"midi", false, false, "midi", ""},
        {"x.midi", false, false, "x", "MID"},
        {"t.mp3", false, true, "t", "MP3"},
        {"t.Ogg", false, true, "t", "OGG"},
        {"t.WMA", false, true, "t", "WMA"},
        {"t.wav", false, true, "t", "WAV"},
        {"t.wave", false, false, "t", "WAV"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isListedFileName(c.fileName, TLocalPaneKind::midi), c.midi) << c.fileName;
        EXPECT_EQ(isListedFileName(c.fileName, TLocalPaneKind::audio), c.audio) << c.fileName;
        const TListedName split = splitListedName(c.fileName);
        EXPECT_EQ(split.name, c.name) << c.fileName;
        EXPECT_EQ(split.type, c.type) << c.fileName;
    }
}

// The suffix goes before the last dot and keeps the extension's case. " (2)", " (3)" and so on are
// added once the plain copy name is taken.
TEST(LocalFileNamesTest, FreeCopyNameSkipsTakenNames) {
    std::set<std::string> taken = {"Song.MID"};
    const auto isTaken = [&taken](const std::string& name) {
        return taken.count(name) > 0 ? TNameUse::taken : TNameUse::free;
    };
    EXPECT_EQ(freeCopyName("Song.MID", isTaken), "Song - Copy.MID");
    taken.insert("Song - Copy.MID");
    EXPECT_EQ(freeCopyName("Song.MID", isTaken), "Song - Copy (2).MID");
    taken.insert("Song - Copy (2).MID");
    EXPECT_EQ(freeCopyName("Song.MID", isTaken), "Song - Copy (3).MID");
    EXPECT_EQ(freeCopyName("my.song.mid", isTaken), "my.song - Copy.mid");
}

// freeCopyName returns "" as soon as a candidate is unusable, counting that check, or after
// copyNameAttempts names are all taken. In the second case, "Song - Copy.MID" and " (2)" are taken
// and " (3)" is unusable, so there are three checks.
TEST(LocalFileNamesTest, FreeCopyNameGivesUp) {
    struct Case {
        const char* what;
        std::function<TNameUse(const std::string&)> nameUse;
        int checks; // names looked at before giving up
    };
    const std::vector<Case> cases = {
        {"the first name cannot be checked", [](const std::string&) { return TNameUse::unusable; }, 1},
        {"names from the third on cannot be checked",
         [](const std::string& name) {
             return name.find("(3)") == std::string::npos ? TNameUse::taken : TNameUse::unusable;
         },
         3},
        {"every name is taken", [](const std::string&) { return TNameUse::taken; }, copyNameAttempts},
    };
    for (const Case& c : cases) {
        int checks = 0;
        const std::string name = freeCopyName("Song.MID", [&](const std::string& candidate) {
            ++checks;
            return c.nameUse(candidate);
        });
        EXPECT_EQ(name, "") << c.what;
        EXPECT_EQ(checks, c.checks) << c.what;
    }
}

// Only the part after the last dot of the final name is replaced with the type, so "my.new.song"
// becomes "my.new.MID". A dot in the folder part, as in "dir.x/Tune", is not an extension. A name
// with no dot gets the type appended.
TEST(LocalFileNamesTest, RenamedFileNameTakesTheType) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Tune", "Tune.MID"},          {"Tune.mid", "Tune.MID"},         {"Tune.wav", "Tune.MID"},
        {"my.new.song", "my.new.MID"}, {"dir.x/Tune", "dir.x/Tune.MID"}, {"a:b.c", "a:b.MID"},
        {"c:Tune", "c:Tune.MID"},
    };
    for (const auto& [typed, fileName] : cases) {
        EXPECT_EQ(renamedFileName(typed, "MID"), fileName) << typed;
    }
}

} // namespace

// A name that is valid UTF-8 stays as it is. A name with a cut, overlong, surrogate or
// out-of-range sequence is instead shown by reading each of its bytes as one Latin-1 character.
// ASCII bytes therefore come out unchanged.
TEST(LocalFileNamesTest, FileNameForDisplayShowsNonUtf8NamesAsLatin1) {
    const std::pair<std::string, std::string> cases[] = {
        {"Evening Chorale.mid", "Evening Chorale.mid"},
        {"caf\xc3\xa9.mid", "caf\xc3\xa9.mid"},                             // UTF-8 stays
        {"\xe2\x99\xab \xf0\x9f\x8e\xb5", "\xe2\x99\xab \xf0\x9f\x8e\xb5"}, // three and four bytes
        {"caf\xe9.mid", "caf\xc3\xa9.mid"},                                 // Latin-1
        {"\xc3", "\xc3\x83"},                                               // cut sequence
        {"\xc0\xaf", "\xc3\x80\xc2\xaf"},                                   // overlong "/"
        {"\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80"},                       // surrogate
        {"\xf4\x90\x80\x80", "\xc3\xb4\xc2\x90\xc2\x80\xc2\x80"},           // beyond Unicode
    };
    for (const auto& [bytes, shown] : cases)
        EXPECT_EQ(fileNameForDisplay(bytes), shown);
}
