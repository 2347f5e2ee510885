/*
 * Cuts characters from both ends of text: either every byte from 0 to 32, or any of a given set,
 * working on string views.
 */
#include "text/trimming.h"

#include <algorithm>

std::string trimControls(std::string_view text) {
    // Comparing as unsigned char keeps bytes 128 and up, such as UTF-8 continuation bytes, from
    // counting as controls.
    auto isControlOrBlank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    const auto first = std::find_if_not(text.begin(), text.end(), isControlOrBlank);
    const auto last = std::find_if_not(text.rbegin(), text.rend(), isControlOrBlank).base();
    // When every byte is trimmed, first lands at the end and last at the start, so first is past
    // last and the result is empty.
    return first < last ? std::string(first, last) : std::string();
}

std::string trimBlanksAndTabs(std::string_view text) {
    return std::string(withoutLeading(withoutTrailing(text, " \t"), " \t"));
}

std::string_view withoutLeading(std::string_view text, std::string_view characters) {
    const std::size_t first = text.find_first_not_of(characters);
    // npos means every character is in the set. Returning an empty view avoids substr(npos), which
    // would throw.
    return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

std::string_view withoutTrailing(std::string_view text, std::string_view characters) {
    const std::size_t last = text.find_last_not_of(characters);
    return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}
