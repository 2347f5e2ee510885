/*
 * Checks when the watch looks at the online lists again after uploads. known gives the lists at
 * start and uploaded adds files still owed. Each call to looked reports a fresh pair of lists and
 * returns the audio names that are new. nextDelayMs gives the pause before the next look, doubling
 * up to the cap while nothing arrives, or nothing when no look is needed.
 */
#include <gtest/gtest.h>

#include "service/onlineWatch.h"

namespace {

using Names = std::vector<std::string>;

TEST(OnlineWatch, LooksWhileAudioIsOwedBacksOffAndStopsWhenNothingWaits) {
    // Shortest pause 1000 ms, longest 4000 ms.
    TOnlineWatch watch(1000, 4000);
    watch.known({}, {"Old.MP3"});
    EXPECT_EQ(watch.nextDelayMs(), std::nullopt) << "nothing uploaded, nothing waiting";

    watch.uploaded(2);
    EXPECT_EQ(watch.nextDelayMs(), 1000);
    // Rendering: the MIDI list is empty already, the audio not there yet.
    EXPECT_EQ(watch.looked({}, {"Old.MP3"}), Names{});
    // A look with nothing new doubles the pause, and a failed look doubles it too: 1000, 2000,
    // then 4000, where it stays.
    EXPECT_EQ(watch.nextDelayMs(), 2000);
    watch.lookFailed();
    EXPECT_EQ(watch.nextDelayMs(), 4000);
    EXPECT_EQ(watch.looked({}, {"Old.MP3"}), Names{});
    EXPECT_EQ(watch.nextDelayMs(), 4000) << "the longest pause";
    // A newly arrived audio file is returned and brings the pause back to the shortest.
    EXPECT_EQ(watch.looked({}, {"First.MP3", "Old.MP3"}), Names{"First.MP3"});
    EXPECT_EQ(watch.nextDelayMs(), 1000) << "one more owed, looked for soon again";
    EXPECT_EQ(watch.looked({}, {"First.MP3", "Old.MP3", "Second.OGG"}), Names{"Second.OGG"});
    EXPECT_EQ(watch.nextDelayMs(), std::nullopt) << "all arrived";
}

TEST(OnlineWatch, WaitingMidiFilesKeepItLookingUntilItGivesUp) {
    TOnlineWatch watch(10, 20);
    watch.known({"Song.MID"}, {});
    // A MIDI file still listed means rendering is pending, even when no upload was counted in this
    // run.
    ASSERT_EQ(watch.nextDelayMs(), 10) << "files from the last run still wait";
    EXPECT_EQ(watch.looked({}, {"Song.MP3"}), Names{"Song.MP3"});
    EXPECT_EQ(watch.nextDelayMs(), std::nullopt);

    watch.known({"Stuck.MID"}, {});
    int looks = 0;
    // Capped at 1000 looks so that a watch which never gives up fails the test instead of hanging.
    while (watch.nextDelayMs() && looks < 1000) {
        watch.looked({"Stuck.MID"}, {"Song.MP3"});
        ++looks;
    }
    EXPECT_EQ(looks, TOnlineWatch::quietLooksBeforeGivingUp) << "a song never rendered stops the asking";
}

} // namespace
