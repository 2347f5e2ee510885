/*
 * Tests the static format catalogue: four format entries, each with preset rows of bitrate, sample
 * rate, channels, VBR flag and quality label. paramString joins a format's text and a preset into
 * a comma-separated code, which findPresetByParam maps back to settings. formatEntryOfCode finds
 * an entry by its code, and sizeEstimate turns a bitrate text and a duration into a size text.
 */
#include "formats/formatCatalogue.h"

#include <gtest/gtest.h>

#include <set>

TEST(FormatCatalogue, FormatEntriesAndRowCounts) {
    ASSERT_EQ(formatEntries().size(), 4u);
    // Entry text carries a trailing space after the format name.
    EXPECT_EQ(formatEntries()[1].text, "OGG Vorbis ");
    EXPECT_EQ(formatEntries()[1].text.substr(0, 3), "OGG");
    EXPECT_EQ(formatPresets(0).size(), 44u);
    EXPECT_EQ(formatPresets(1).size(), 40u);
    EXPECT_EQ(formatPresets(2).size(), 22u);
    EXPECT_EQ(formatPresets(3).size(), 6u);
    // Indices outside 0 to 3 give an empty list rather than an error.
    EXPECT_TRUE(formatPresets(-1).empty());
    EXPECT_TRUE(formatPresets(7).empty());
}

TEST(FormatCatalogue, FirstAndLastRowsOfEachFormat) {
    const auto& mp3 = formatPresets(0);
    EXPECT_EQ(mp3.front().bitrate, "320");
    EXPECT_EQ(mp3.front().hz, "44 100");
    EXPECT_EQ(mp3.front().channels, "2");
    EXPECT_EQ(mp3.front().vbr, "Y");
    EXPECT_EQ(mp3.front().quality, "Insane VBR stereo");
    EXPECT_EQ(mp3.back().quality, "Lowest CBR mono");
    EXPECT_EQ(mp3.back().vbr, "N");
    EXPECT_EQ(mp3.back().channels, "1");
    EXPECT_EQ(formatPresets(1).front().quality, "10 (highest) - VBR stereo");
    EXPECT_EQ(formatPresets(1)[31].quality, "3 (standard) - CBR mono");
    EXPECT_EQ(formatPresets(2).back().quality, "Lowest - mono");
    // WMA rows carry no VBR flag, and paramString writes that as C, as in "WMA,20,32000,C,1"
    // below.
    for (const auto& preset : formatPresets(2))
        EXPECT_EQ(preset.vbr, "");
    EXPECT_EQ(formatPresets(3)[4].hz, "22 500");
}

TEST(FormatCatalogue, ParameterStrings) {
    struct Case {
        int format;
        std::string quality;
        std::string expected;
    };
    // The fields are the code, the bitrate, the sample rate with its space removed ("44 100"
    // becomes 44100), V for a "Y" flag and C otherwise, and the channel count.
    const std::vector<Case> cases = {
        {0, "Insane VBR stereo", "MP3,320,44100,V,2"},    {1, "3 (standard) - CBR mono", "OGG,112,44100,C,1"},
        {2, "Low (FM radio) - mono", "WMA,20,32000,C,1"}, {3, "CD - stereo", "WAV,1378,44100,C,2"},
        {3, "FM - stereo", "WAV,703,22500,C,2"},          {2, "Highest (DAT-like)", "WMA,192,48000,C,2"},
    };
    for (const Case& c : cases) {
        bool found = false;
        for (const auto& preset : formatPresets(c.format)) {
            if (preset.quality != c.quality)
                continue;
            found = true;
            EXPECT_EQ(paramString(formatEntries()[c.format].text, preset), c.expected);
        }
        EXPECT_TRUE(found) << c.quality;
    }
}

TEST(FormatCatalogue, EveryParameterStringIsUniqueAndFoundAgain) {
    std::set<std::string> seen;
    for (int format = 0; format < 4; ++format) {
        for (const auto& preset : formatPresets(format)) {
            const std::string param = paramString(formatEntries()[format].text, preset);
            // insert reports false for a repeat, so a duplicate code fails here.
            EXPECT_TRUE(seen.insert(param).second) << param;
            TPresetSettings settings;
            ASSERT_TRUE(findPresetByParam(param, settings)) << param;
            EXPECT_EQ(settings.format, formatEntries()[format].code);
            // The encoder, the loudness margin and the download's content type look the format up.
            EXPECT_EQ(formatEntryOfCode(settings.format), &formatEntries()[format]) << param;
            EXPECT_EQ(settings.channels, preset.channels == "2" ? 2 : 1);
        }
    }
    // 44 + 40 + 22 + 6 = 112, so every row yields its own code.
    EXPECT_EQ(seen.size(), 112u);
    TPresetSettings settings;
    EXPECT_TRUE(findPresetByParam("WAV,352,22500,C,1", settings));
    EXPECT_EQ(settings.sampleRate, 22500);
    EXPECT_EQ(settings.bitrateKbps, 352);
    // These are rejected: a channel count no preset has, a V flag for WMA whose rows have none,
    // empty text, and a code in lower case.
    EXPECT_FALSE(findPresetByParam("MP3,320,44100,C,3", settings));
    EXPECT_FALSE(findPresetByParam("WMA,20,32000,V,1", settings));
    EXPECT_FALSE(findPresetByParam("", settings));
    EXPECT_FALSE(findPresetByParam("mp3,320,44100,V,2", settings));
}

TEST(FormatCatalogue, SizeEstimate) {
    // The estimate is bitrate times seconds over eight: 128 × 200 / 8 = 3200. "1 378" with its
    // space dropped gives 1378 × 61 / 8 = 10507.25, shown as 10507.
    EXPECT_EQ(sizeEstimate("128", 200), "3200");
    EXPECT_EQ(sizeEstimate("1 378", 61), "10507");
    EXPECT_EQ(sizeEstimate("128", 135), "2160");
    EXPECT_EQ(sizeEstimate("128", 0), "0");
    EXPECT_EQ(sizeEstimate("100", 1), "12"); // 12.5 to the even neighbour
    EXPECT_EQ(sizeEstimate("108", 1), "14"); // 13.5
    // Empty, non-numeric or overlong bitrate text gives "?" instead of a number.
    EXPECT_EQ(sizeEstimate("", 10), "?");
    EXPECT_EQ(sizeEstimate("12a", 10), "?");
    EXPECT_EQ(sizeEstimate("99999999999", 10), "?");
}

TEST(FormatCatalogue, FormatsAreLookedUpByTheirUpperCaseCodeOnly) {
    // The lookup is exact: lower case, a prefix, a trailing space or an unknown code find nothing.
    for (const char* code : {"mp3", "MP", "MP3 ", "MID", ""})
        EXPECT_EQ(formatEntryOfCode(code), nullptr) << code;
}
