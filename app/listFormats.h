#pragma once
// How the list panes write sizes and play times and how their items sort: plain data,
// so that every rule is testable without a window.

#include <cstdint>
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

// The play time text of a MIDI file: "?" when the reader cannot load it or its analysis fails
// in any way (such as a zero tick divisor). Reader messages are never shown in the list.
std::string midiFilePlayTimeText(const std::string& path);

// The play time texts of many files, in the order of `paths`. The files are analysed on
// several threads at once (at most `threads`, 0 for one per processor core); the call returns
// when every text is there.
std::vector<std::string> midiFilePlayTimeTexts(const std::vector<std::string>& paths, unsigned threads = 0);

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

struct TListItemFields {
    std::string caption;
    std::vector<std::string> subItems;
    int64_t number = 0;
};

// Case-insensitive order of texts (letters folded, then the bytes of the UTF-8 text).
int compareTextIgnoringCase(const std::string& text1, const std::string& text2);

// Negative when item1 goes first, positive when item2 goes first, 0 when they are equal.
int compareBySortRule(const TListItemFields& item1, const TListItemFields& item2, const TSortRule& rule);
int compareMidiListItems(const TListItemFields& item1, const TListItemFields& item2, int sortState);
int compareListItems(const TListItemFields& item1, const TListItemFields& item2, int sortState);

// The sort state after a click on column k (from 1): the same column again reverses it.
int sortStateAfterColumnClick(int sortState, int clickedColumn);
