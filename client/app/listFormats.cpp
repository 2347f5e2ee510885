/*
 * Text for list views: sizes grouped in threes, play times as minutes and seconds, and how a
 * signed sort state maps to a sort rule. In a sort state the magnitude picks the column and a
 * negative sign means descending.
 */
#include "app/listFormats.h"

#include <cmath>
#include <cstdio>

std::string sizeText(int64_t size) {
    const bool negative = size < 0;
    // Work on the unsigned magnitude so the smallest 64-bit value has no overflow.
    uint64_t magnitude = negative ? uint64_t(0) - uint64_t(size) : uint64_t(size);
    std::string digits = std::to_string(magnitude);
    std::string text;
    text.reserve(digits.size() + digits.size() / 3 + 1);
    // Puts a space before a digit when the count of digits left, including that one, is a multiple
    // of three: "1234567" gets spaces before the 2 and before the 5, giving "1 234 567".
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            text.push_back(' ');
        }
        text.push_back(digits[i]);
    }
    return negative ? "-" + text : text;
}

std::string playTimeText(long double seconds) {
    // Far beyond any song, and safely inside the range of a 64-bit whole number.
    constexpr long double longestTime = 1e15L;
    if (!std::isfinite(seconds) || seconds < 0 || seconds > longestTime) {
        return noPlayTimeText;
    }
    // Nearest whole second, halves to the even one.
    long double whole = std::floor(seconds);
    const long double fraction = seconds - whole;
    // 2.5 stays 2 because 2 is even, while 3.5 becomes 4; 2.6 becomes 3.
    if (fraction > 0.5L || (fraction == 0.5L && std::fmod(whole, 2.0L) != 0)) {
        whole += 1;
    }
    const long long total = static_cast<long long>(whole);
    char text[32];
    // Minutes are not wrapped into hours: 3725 seconds print as "62:05".
    std::snprintf(text, sizeof text, "%02lld:%02lld", total / 60, total % 60);
    return text;
}

std::vector<std::string> playTimeTexts(const std::vector<std::optional<long double>>& times) {
    std::vector<std::string> texts;
    texts.reserve(times.size());
    for (const std::optional<long double>& time : times) {
        texts.push_back(time ? playTimeText(*time) : noPlayTimeText);
    }
    return texts;
}

TSortRule midiListSortRule(int sortState) {
    switch (sortState) {
    case 1:
    case -1:
        // Columns 1 and 2 sort by caption and by the first sub-item; the sign of the state gives
        // the direction.
        return {TSortRule::caption, 0, sortState < 0};
    case 2:
    case -2:
        return {TSortRule::subItem, 0, sortState < 0};
    case 3:
    case -3:
        return {TSortRule::subItem, 1, sortState < 0, false};
    case -4:
        return {TSortRule::number, 0, true};
    // Any other state, 0 included, sorts by number ascending; only -4 sorts it descending.
    default:
        return {TSortRule::number, 0, false};
    }
}

TSortRule listSortRule(int sortState) {
    switch (sortState) {
    case 1:
    case -1:
        return {TSortRule::caption, 0, sortState < 0};
    case 2:
    case -2:
        return {TSortRule::subItem, 0, sortState < 0};
    // In this list, column 3 is the number sort, so -3 gives the descending number order and other
    // states fall back to ascending.
    case -3:
        return {TSortRule::number, 0, true};
    default:
        return {TSortRule::number, 0, false};
    }
}

int sortStateAfterColumnClick(int sortState, int clickedColumn) {
    // Clicking the sorted column again flips its direction: 2 becomes -2, and -2 then becomes 2,
    // since -2 differs from the clicked 2. Clicking another column sorts it ascending.
    return sortState == clickedColumn ? -sortState : clickedColumn;
}
