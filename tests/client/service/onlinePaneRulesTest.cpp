/*
 * Checks the rules behind the online list panes without a window: which rows a refill selects
 * again, which buttons an account and a selection turn on, and the text shown when a delete fails.
 * Each test calls a rule with built values and compares the result exactly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/onlinePaneRules.h"

namespace {

// Builds a list item with only its name and type set; the other fields keep their defaults.
TOnlineListItem item(const std::string& name, const std::string& type) {
    TOnlineListItem result;
    result.name = name;
    result.type = type;
    return result;
}

// Worked case: "other.MID" picks row 2, and "song.MID" picks row 0 rather than row 3 because only
// the first match counts. "Song.mid" fails on its lower-case type and "Gone.MID" matches nothing,
// so the result is {2, 0}, in the order of the remembered names.
TEST(OnlinePaneRules, RefillSelectsTheRememberedItemsThatAreStillListed) {
    const std::vector<TOnlineListItem> items = {item("Song", "MID"), item("song", "RMI"),
                                                item("Other", "MID"), item("SONG", "MID")};
    // Name without regard to case, type exactly; the first match only; gone items select nothing.
    EXPECT_EQ(itemsToReselect(items, {"other.MID", "song.MID", "Song.mid", "Gone.MID"}),
              (std::vector<std::size_t>{2, 0}));
    // A repeated remembered name adds no second index, and only the RMI type reaches row 1.
    EXPECT_EQ(itemsToReselect(items, {"Song.RMI", "Song.MID", "Song.MID"}), (std::vector<std::size_t>{1, 0}));
    // An empty list on either side selects nothing.
    EXPECT_TRUE(itemsToReselect(items, {}).empty());
    EXPECT_TRUE(itemsToReselect({}, {"Song.MID"}).empty());
}

TEST(OnlinePaneRules, ButtonsNeedAnAccountAndDeleteASelection) {
    struct TCase {
        bool account, selected, refresh, remove;
    };
    // Refresh follows the account alone; delete, and download with it, needs both an account and a
    // selection.
    const TCase cases[] = {{false, false, false, false},
                           {false, true, false, false},
                           {true, false, true, false},
                           {true, true, true, true}};
    for (const TCase& c : cases) {
        const TOnlinePaneButtons buttons = onlinePaneButtons(c.account, c.selected);
        EXPECT_EQ(buttons.refresh, c.refresh);
        EXPECT_EQ(buttons.remove, c.remove);
        EXPECT_EQ(buttons.download, c.remove);
    }
}

TEST(OnlinePaneRules, DeleteErrorNamesTheFile) {
    // The message is the list's kind word, a blank line, the name and type joined by a dot, a
    // blank line, then the service text.
    EXPECT_EQ(deleteErrorMessage(TOnlineListKind::midi, item("Song", "MID"), "Wrong password."),
              "Error encountered while deleting MIDI file\n\nSong.MID\n\nWrong password.");
    EXPECT_EQ(deleteErrorMessage(TOnlineListKind::audio, item("A b", "MP3"), "Unknown user ID."),
              "Error encountered while deleting audio file\n\nA b.MP3\n\nUnknown user ID.");
}

} // namespace
