// The rules of an order: which files go, their play time, the request fields, the progress,
// the sort keys of the options list and the dialog's stored settings.
#include "order/uploadOrder.h"

#include <gtest/gtest.h>

#include "formats/formatCatalogue.h"
#include "storage/portableIniFiles.h"
#include "tests/support/temporaryFolder.h"

// Minutes and seconds are split at the first colon, and a part that is not a number counts as
// zero. So "x:07" gives 7 and "02:y" gives 2 × 60 = 120. "3:4:5" gives 180 because its seconds
// part "4:5" is not a number. A text without a colon has no play time at all.
TEST(UploadOrder, PlayTimeTexts) {
    // The last case counts as zero although 9999999999999 × 60 = 599999999999999940 would still
    // fit in a long long. The cap on minutes therefore lies below what the type can hold.
    const std::vector<std::pair<std::string, std::optional<long long>>> cases = {
        {"01:30", 90},
        {"00:45", 45},
        {"100:05", 6005},
        {"?", std::nullopt},
        {"", std::nullopt},
        {"x:07", 7},
        {"02:y", 120},
        {"3:4:5", 180},
        {":", 0},
        // A hand-made text of absurd size neither overflows nor counts.
        {"99999999999999999999:00", 0},
        {"9999999999999:00", 0}};
    for (const auto& [text, seconds] : cases)
        EXPECT_EQ(playTimeSeconds(text), seconds) << text;
}

TEST(UploadOrder, SelectionLeavesOutFilesWithoutPlayTimeAndSumsTheRest) {
    // Each entry holds the file name, the shown name, the type and the play time. The path joins
    // the folder and the file name, while the announced name joins the shown name and the type
    // with a dot.
    const TUploadSelection selection =
        uploadSelection("/music/MIDI/", {{"song.mid", "song", "MID", "01:30"},
                                         {"broken.mid", "broken", "MID", "?"},
                                         {"Other Tune.RMI", "Other Tune", "RMI", "00:45"}});
    ASSERT_EQ(selection.files.size(), 2u);
    // Read from the file as the folder holds it, announced under the name the pane shows.
    EXPECT_EQ(selection.files[0].path, "/music/MIDI/song.mid");
    EXPECT_EQ(selection.files[0].name, "song.MID");
    EXPECT_EQ(selection.files[1].path, "/music/MIDI/Other Tune.RMI");
    EXPECT_EQ(selection.files[1].name, "Other Tune.RMI");
    // 90 + 45 = 135; the file whose play time is "?" adds nothing.
    EXPECT_EQ(selection.playSeconds, 135);
    // A name that is not UTF-8 shows as Latin-1 and is announced by its own bytes.
    EXPECT_EQ(uploadSelection("/m/", {{"K\xF6ln.mid", "K\xC3\xB6ln", "MID", "00:10"}}).files[0].name,
              "K\xF6ln.MID");
    // Standard VBR stereo, 128 kbit/s, over 01:30 + 00:45.
    EXPECT_EQ(sizeEstimate(formatPresets(0)[20].bitrate, selection.playSeconds), "2160");
    // A selection whose only file lacks a play time is empty rather than an error.
    EXPECT_TRUE(uploadSelection("/m/", {{"a.mid", "a", "MID", "?"}}).files.empty());
}

TEST(UploadOrder, FormFieldsAndErrorText) {
    // The fields come in the order UID, PWD, LNG, VER, CMD and hold raw values: the space and
    // ampersand of the password are left as typed.
    EXPECT_EQ(
        uploadFormFields("me@example.org", "p w&"),
        (std::vector<std::string>{"UID=me@example.org", "PWD=p w&", "LNG=us", "VER=1.0", "CMD=submitmidi"}));
    EXPECT_EQ(uploadErrorText("song.MID", "Wrong password."),
              "An error occurred while uploading the file\n\nsong.MID\n\nWrong password.");
    // The error text turns a Latin-1 name into UTF-8, while the selection keeps the name's own
    // bytes.
    EXPECT_EQ(uploadErrorText("K\xF6ln.MID", "x"),
              "An error occurred while uploading the file\n\nK\xC3\xB6ln.MID\n\nx");
}

TEST(UploadOrder, ProgressOverAllFiles) {
    // The position is range × (file index + fraction of the current file) / file count: 1000 × (1
    // + 0.5) / 3 = 500.
    EXPECT_EQ(uploadProgressPosition(1000, 1, 0.5, 3), 500);
    EXPECT_EQ(uploadProgressPosition(1000, 0, 0.0, 3), 0);
    EXPECT_EQ(uploadProgressPosition(1000, 2, 1.0, 3), 1000);
    EXPECT_EQ(uploadProgressPosition(1000, 0, 0.9999, 3), 333); // truncated, never rounded up
    // With no files the position stays 0 instead of dividing by zero.
    EXPECT_EQ(uploadProgressPosition(1000, 0, 0.5, 0), 0);
}

TEST(UploadOrder, OptionSortKeysPadNumbersSoTheySortByValue) {
    // States 1 to 4 choose columns 0 to 3 whatever their sign, and every other state, zero
    // included, falls to column 4.
    EXPECT_EQ(optionSortKey(1).column, 0);
    EXPECT_EQ(optionSortKey(-2).column, 1);
    EXPECT_EQ(optionSortKey(3).column, 2);
    EXPECT_EQ(optionSortKey(-4).column, 3);
    EXPECT_EQ(optionSortKey(5).column, 4);
    EXPECT_EQ(optionSortKey(0).column, 4);
    EXPECT_EQ(optionSortKey(9).column, 4);
    // Only the last column compares as collated text; the numeric columns compare padded strings.
    EXPECT_FALSE(optionSortKey(1).collated);
    EXPECT_FALSE(optionSortKey(2).collated);
    EXPECT_TRUE(optionSortKey(5).collated);
    const auto padded = [](int state, const std::string& text) {
        return padLeft(text, std::size_t(optionSortKey(state).padWidth));
    };
    // State 1 pads to width 4, so "96" becomes "  96" and a plain string compare puts it before
    // "256", as its value does.
    EXPECT_EQ(padded(1, "96"), "  96");
    EXPECT_LT(padded(1, "96"), padded(1, "256"));
    // "1 378" is longer than the width and stays as it is; " 750" still sorts first because a
    // space comes before any digit.
    EXPECT_LT(padded(1, "750"), padded(1, "1 378"));
    EXPECT_LT(padded(1, "1 378"), padded(1, "1 500"));
    EXPECT_LT(padded(2, "22 050"), padded(2, "44 100"));
    // State 2 pads to width 7, enough for a grouped five-digit rate.
    EXPECT_EQ(padded(2, "8 000"), "  8 000");
    // A text longer than the width is returned whole, never cut.
    EXPECT_EQ(padLeft("too long", 3), "too long");
}

TEST(UploadOrder, WindowSettingsRoundTripAndDefaults) {
    TemporaryFolder folder;
    const std::string path = folder.file("quarvel.INI");
    TUploadWindowSettings current;
    current.width = 600;
    current.formatIndex = 1;
    {
        const TPortableIniFile ini(path);
        // This read happens before anything is written. Width and format index follow the settings
        // passed in, and the other fields come out as the expected defaults, with no options index
        // chosen.
        const TUploadWindowSettings missing = readUploadWindowSettings(ini, current);
        EXPECT_EQ(missing.width, 600);
        EXPECT_EQ(missing.height, 300);
        EXPECT_EQ(missing.columnWidths[4], 279);
        EXPECT_EQ(missing.formatIndex, 1);
        EXPECT_EQ(missing.optionsIndex, -1);
    }
    // The fields in order are width, height, the five column widths, format index and options
    // index.
    TUploadWindowSettings stored{700, 410, {81, 52, 63, 44, 205}, 2, 5};
    {
        // The writer is scoped so that it is gone before the file's text is compared.
        TPortableIniFile ini(path);
        writeUploadWindowSettings(ini, stored);
    }
    // Keys are written in field order under one section, with CRLF line ends and a blank line
    // closing the section.
    EXPECT_EQ(folder.read("quarvel.INI"), "[UploadWindow]\r\nWidth=700\r\nHeight=410\r\nkbpsWidth=81\r\n"
                                          "hzWidth=52\r\nchannelsWidth=63\r\nvbrWidth=44\r\n"
                                          "qualityWidth=205\r\nformatIndex=2\r\noptionsIndex=5\r\n\r\n");
    const TPortableIniFile ini(path);
    // Stored values replace those of current, so its width 600 and format index 1 no longer show.
    const TUploadWindowSettings read = readUploadWindowSettings(ini, current);
    EXPECT_EQ(read.width, 700);
    EXPECT_EQ(read.height, 410);
    EXPECT_EQ(std::vector<int>(read.columnWidths, read.columnWidths + 5),
              (std::vector<int>{81, 52, 63, 44, 205}));
    EXPECT_EQ(read.formatIndex, 2);
    EXPECT_EQ(read.optionsIndex, 5);
}
