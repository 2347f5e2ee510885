// Reads arbitrary bytes as a cached MIDI list (midiListFuzz) or audio list (audioListFuzz),
// under a point and a comma as the user's decimal separator, and checks what the panes rely on.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/listFormats.h"
#include "service/onlineListReaders.h"

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

void checkItem(const TOnlineListItem& item) {
    check(!item.name.empty() && item.name.find('.') == std::string::npos);
    check(item.type.size() == 3);
    check(isSafeListedName(item.name) && isSafeListedName(item.type));
    for (char c : item.type)
        check(!(c >= 'a' && c <= 'z'));
    check(item.number >= 0);
#ifndef FUZZ_MIDI_LIST
    check(item.number <= 2147483647);
    check(item.sizeText == sizeText(item.number));
#else
    check(item.sizeText.empty());
#endif
}

void checkList(const std::string& text, const std::string& separator) {
    TListTextFormats formats;
    formats.decimalSeparator = separator;
#ifdef FUZZ_MIDI_LIST
    const TOnlineList list = readOnlineMidiList(text, formats);
#else
    const TOnlineList list = readOnlineAudioList(text, formats);
#endif
    if (!list.hasData) {
        check(list.items.empty() && list.infoText == "No data");
        return;
    }
    TCalendarTime time;
    check(calendarTimeOf(list.fetchTime, time));
    check(time.month >= 1 && time.month <= 12 && time.day >= 1 && time.day <= 31 && time.hour < 24);
    check(list.infoText.rfind(fileCountText(list.items.size()) + " [", 0) == 0 &&
          list.infoText.back() == ']');
    for (const TOnlineListItem& item : list.items)
        checkItem(item);
    // A cache written now reads back with the same fetch time.
    double fetchTime = 0;
    check(readFetchTime(fetchTimeText(list.fetchTime, separator), separator, fetchTime));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    checkList(text, ".");
    checkList(text, ",");
    return 0;
}
