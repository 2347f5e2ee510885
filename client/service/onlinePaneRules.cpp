/*
 * Decides for the online panes, without widgets, which items to select again after a refill, which
 * buttons are enabled and what a failed delete says. Remembered names are matched against items in
 * the "name.TYP" form that listedFileName builds and deleteErrorMessage shows.
 */
#include "service/onlinePaneRules.h"

#include <algorithm>

namespace {

char asciiLower(char c) {
    // Only ASCII A to Z are folded, and every other byte compares as it is.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameTextIgnoringCase(const std::string& text1, const std::string& text2) {
    // The four-iterator std::equal also compares lengths, so "ab" and "abc" differ.
    return std::equal(text1.begin(), text1.end(), text2.begin(), text2.end(),
                      [](char c1, char c2) { return asciiLower(c1) == asciiLower(c2); });
}

} // namespace

std::string listedFileName(const TOnlineListItem& item) {
    return item.name + "." + item.type;
}

std::vector<std::size_t> itemsToReselect(const std::vector<TOnlineListItem>& items,
                                         const std::vector<std::string>& rememberedNames) {
    std::vector<std::size_t> selected;
    for (const std::string& remembered : rememberedNames) {
        // Listed names hold no dot, so the first one ends the name.
        const std::size_t dot = remembered.find('.');
        if (dot == std::string::npos)
            continue;
        const std::string name = remembered.substr(0, dot);
        // The type is everything after the first dot and must match exactly, so "Song.mid" does
        // not find type "MID".
        const std::string type = remembered.substr(dot + 1);
        for (std::size_t index = 0; index < items.size(); ++index) {
            if (items[index].type == type && sameTextIgnoringCase(items[index].name, name)) {
                // Two remembered names that match the same item add its index only once. The break
                // stops at the first matching item.
                if (std::find(selected.begin(), selected.end(), index) == selected.end())
                    selected.push_back(index);
                break;
            }
        }
    }
    return selected;
}

TOnlinePaneButtons onlinePaneButtons(bool accountComplete, bool anySelected) {
    TOnlinePaneButtons buttons;
    buttons.refresh = accountComplete;
    buttons.remove = accountComplete && anySelected;
    // Download follows delete: both need a complete account and a selection, while refresh needs
    // only the account.
    buttons.download = buttons.remove;
    return buttons;
}

std::string deleteErrorMessage(TOnlineListKind kind, const TOnlineListItem& item,
                               const std::string& message) {
    const std::string what = kind == TOnlineListKind::midi ? "MIDI file" : "audio file";
    return "Error encountered while deleting " + what + "\n\n" + listedFileName(item) + "\n\n" + message;
}
