#pragma once
// How the list panes write sizes and play times and how their items sort: plain data,
// so that every rule is testable without a window.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Digits grouped by three from the right with one blank between groups: 1234567 -> "1 234 567".
std::string sizeText(int64_t size);

// The play time shown for a file that could not be analysed.
inline const std::string noPlayTimeText = "?";

// Minutes (at least two digits) ":" seconds (two digits), the seconds rounded half to even:
// 125 -> "02:05", 119.7 -> "02:00", 6005 -> "100:05". A time that is negative, not finite or
// beyond any real song gives noPlayTimeText.
std::string playTimeText(long double seconds);

// The texts of play times as the MIDI analysis gives them: noPlayTimeText for a file that has
// none (it could not be loaded or analysed). Reader messages are never shown in the list.
std::vector<std::string> playTimeTexts(const std::vector<std::optional<long double>>& times);

// What decides the order of two items for a signed sort state (+k ascending on column k
// counted from 1, -k descending): a text column compared without regard to case, or the
// number kept with the item.
struct TSortRule {
    enum Field { caption, subItem, number };
    Field field = number;
    int subItemIndex = 0; // for subItem: 0 is the first sub-item (the column after the caption)
    bool descending = false;
    // Names and types follow the platform's collation; play time texts compare by their
    // characters, so "?" goes after every time whatever the language.
    bool collated = true;
};

// The local MIDI pane: 1 name, 2 type, 3 play time text; -4 size descending; anything else size ascending.
TSortRule midiListSortRule(int sortState);
// The local audio pane and the online panes: 1 name, 2 first sub-item; -3 number descending;
// anything else number ascending.
TSortRule listSortRule(int sortState);

// How a list reads its items for the sort: the number kept with an item, and how the texts of
// one column of two items compare without regard to case (column 0 is the caption, 1 the first
// sub-item; negative when item1's text goes first). With `collated` the texts follow the order
// of the current language, otherwise they compare character by character.
template <typename Item> struct TSortAccess {
    std::function<int64_t(const Item&)> number;
    std::function<int(const Item& item1, const Item& item2, int column, bool collated)> compareTexts;
};

// Negative when item1 goes first, positive when item2 goes first, 0 when they are equal.
template <typename Item>
int compareBySortRule(const Item& item1, const Item& item2, const TSortRule& rule,
                      const TSortAccess<Item>& access) {
    int result = 0;
    if (rule.field == TSortRule::number) {
        // A sign, not a difference: sizes of 2 GB and more must not overflow.
        const int64_t number1 = access.number(item1);
        const int64_t number2 = access.number(item2);
        result = number1 < number2 ? -1 : (number1 > number2 ? 1 : 0);
    } else {
        const int column = rule.field == TSortRule::caption ? 0 : 1 + rule.subItemIndex;
        const int order = access.compareTexts(item1, item2, column, rule.collated);
        result = order < 0 ? -1 : (order > 0 ? 1 : 0);
    }
    return rule.descending ? -result : result;
}

template <typename Item>
int compareMidiListItems(const Item& item1, const Item& item2, int sortState,
                         const TSortAccess<Item>& access) {
    return compareBySortRule(item1, item2, midiListSortRule(sortState), access);
}

template <typename Item>
int compareListItems(const Item& item1, const Item& item2, int sortState, const TSortAccess<Item>& access) {
    return compareBySortRule(item1, item2, listSortRule(sortState), access);
}

// The sort state after a click on column k (from 1): the same column again reverses it.
int sortStateAfterColumnClick(int sortState, int clickedColumn);
