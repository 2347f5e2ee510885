/*
 * Tests the list cache helpers. Calendar times convert to and from fetch times counted in days,
 * with the time of day as the fraction. That number is written and read with the user's decimal
 * separator. Cache paths lie in the temp folder, and a saved cache file holds the fetch time line
 * followed by the raw list text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "service/listCache.h"
#include "tests/support/temporaryFolder.h"

namespace {

TEST(ListCache, FetchTimeIsDaysSinceTheEndOf1899) {
    struct TCase {
        TCalendarTime time;
        double days;
    };
    // Day 0 is 30 December 1899, so noon on 1 January 1900 is 2.5. The range runs from year 1 to
    // year 9999 at millisecond resolution, and every case must convert back to the same calendar
    // fields.
    const TCase cases[] = {
        {{1899, 12, 30, 0, 0, 0, 0}, 0},
        {{1900, 1, 1, 12, 0, 0, 0}, 2.5},
        {{2025, 1, 1, 18, 0, 0, 0}, 45658.75},
        {{2000, 2, 29, 6, 0, 0, 0}, 36585.25},
        {{1899, 12, 29, 6, 0, 0, 0}, -1.25}, // before the epoch the fraction counts away from zero
        {{1, 1, 1, 0, 0, 0, 0}, -693593},
        {{9999, 12, 31, 23, 59, 59, 999}, 2958465 + 86399999.0 / 86400000},
    };
    for (const TCase& c : cases) {
        EXPECT_DOUBLE_EQ(fetchTimeOf(c.time), c.days) << c.days;
        TCalendarTime back;
        ASSERT_TRUE(calendarTimeOf(c.days, back)) << c.days;
        EXPECT_EQ(back.year, c.time.year);
        EXPECT_EQ(back.month, c.time.month);
        EXPECT_EQ(back.day, c.time.day);
        EXPECT_EQ(back.hour, c.time.hour);
        EXPECT_EQ(back.minute, c.time.minute);
        EXPECT_EQ(back.second, c.time.second);
        EXPECT_EQ(back.millisecond, c.time.millisecond);
    }
    TCalendarTime unused;
    // One day below year 1, one day above year 9999, NaN and huge values are all refused rather
    // than clamped.
    EXPECT_FALSE(calendarTimeOf(-693594, unused));
    EXPECT_FALSE(calendarTimeOf(2958466, unused));
    EXPECT_FALSE(calendarTimeOf(NAN, unused));
    EXPECT_FALSE(calendarTimeOf(1e300, unused));
}

TEST(ListCache, FetchTimeTextTakesTheUsersSeparator) {
    EXPECT_EQ(fetchTimeText(45658.75, "."), "45658.75");
    EXPECT_EQ(fetchTimeText(45658.75, ","), "45658,75");
    EXPECT_EQ(fetchTimeText(45658, ","), "45658");
    // Fractions are written with up to 15 significant digits and no trailing zeros, and a whole
    // number gets no separator at all.
    EXPECT_EQ(fetchTimeText(46003.8578240741, "."), "46003.8578240741");
    EXPECT_EQ(fetchTimeText(1.0 / 3, "."), "0.333333333333333");

    double days = 0;
    EXPECT_TRUE(readFetchTime("45658,75", ",", days));
    EXPECT_DOUBLE_EQ(days, 45658.75);
    EXPECT_TRUE(readFetchTime(" 45658.75 ", ".", days));
    // Reading needs the given separator and allows blanks around the number but not a TAB. 9999999
    // fails because it lies beyond the last day of year 9999.
    EXPECT_FALSE(readFetchTime("45658.75", ",", days));
    EXPECT_FALSE(readFetchTime("45658.75\t", ".", days));
    EXPECT_FALSE(readFetchTime("9999999", ".", days));
    EXPECT_FALSE(readFetchTime("", ".", days));
}

TEST(ListCache, NowReadsBackAsTodaysDate) {
    const double now = currentFetchTime();
    TCalendarTime time;
    ASSERT_TRUE(calendarTimeOf(now, time));
    EXPECT_GE(time.year, 2024);
    double read = 0;
    ASSERT_TRUE(readFetchTime(fetchTimeText(now, ","), ",", read));
    EXPECT_NEAR(read, now, 1e-9);
}

TEST(ListCache, CacheFilesLieInTheTempFolder) {
    TemporaryFolder temp;
    const std::string path = midiListCachePath(temp.folder());
    EXPECT_EQ(path, temp.folder() + "MidiList.TXT");
    EXPECT_EQ(audioListCachePath(temp.folder()), temp.folder() + "AudioList.TXT");
    ASSERT_TRUE(saveListCache(path, 45658.75, ",", "!VAL 0\n"));
    EXPECT_EQ(temp.read("MidiList.TXT"), "45658,75\n!VAL 0\n");

    // Saving fails when the folder does not exist; it is not created.
    EXPECT_FALSE(saveListCache(temp.folder() + "missing/MidiList.TXT", 45659, ",", "x"));
}

} // namespace
