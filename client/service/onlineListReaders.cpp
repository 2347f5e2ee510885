#include "service/onlineListReaders.h"

#include <algorithm>
#include <cstdio>

#include "app/fileStrings.h"
#include "app/listFormats.h"
#include "protocol/protocolNames.h"
#include "service/serviceNumbers.h"
#include "text/asciiCase.h"

namespace {

const std::string valueMarker = protocol::valueMarker;
const std::string errorMarker = protocol::errorMarker;
constexpr long long largestSize = 2147483647;

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::string twoDigits(int value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02d", value);
    return buffer;
}

std::string defaultDate(const TCalendarTime& time) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", time.year, time.month, time.day);
    return buffer;
}

std::string defaultTime(const TCalendarTime& time) {
    return twoDigits(time.hour) + ":" + twoDigits(time.minute) + ":" + twoDigits(time.second);
}

// How an entry line reads: well, with a name that could leave a folder, or not at all.
enum class TEntryReading { good, unsafeName, bad };

// "name.TYP" where the dot is the text's first and `typeEnd` (the TAB after the type) stands
// exactly four characters after it, at the sixth character or later.
TEntryReading readListedName(const std::string& text, std::size_t typeEnd, TOnlineListItem& item) {
    const std::size_t dot = text.find('.');
    if (typeEnd == std::string::npos || typeEnd < 5 || dot == std::string::npos || typeEnd != dot + 4)
        return TEntryReading::bad;
    item.name = text.substr(0, dot);
    item.type = asciiUpperCase(text.substr(dot + 1, 3));
    return isSafeListedName(item.name) && isSafeListedName(item.type) ? TEntryReading::good
                                                                      : TEntryReading::unsafeName;
}

// Record number + TAB + name.TYP + TAB + text that is not read.
TEntryReading readMidiEntry(const std::string& line, TOnlineListItem& item) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos || tab == 0)
        return TEntryReading::bad;
    if (!readDecimalInteger(line.substr(0, tab), item.number) || item.number < 0)
        return TEntryReading::bad;
    const std::string rest = line.substr(tab + 1);
    return readListedName(rest, rest.find('\t'), item);
}

// name.TYP + TAB + size in bytes.
bool readAudioEntry(const std::string& line, TOnlineListItem& item) {
    const std::size_t tab = line.find('\t');
    if (readListedName(line, tab, item) != TEntryReading::good)
        return false;
    if (!readDecimalInteger(line.substr(tab + 1), item.number) || item.number < 0 ||
        item.number > largestSize)
        return false;
    item.sizeText = sizeText(item.number);
    return true;
}

// The number of lines a group header announces, 0 when the line is no group header.
long long groupLineCount(const std::string& line) {
    const std::size_t tab = line.find('\t');
    long long count = 0;
    if (!startsWith(line, valueMarker) || tab == std::string::npos ||
        !readDecimalInteger(line.substr(tab + 1), count) || count < 1)
        return 0;
    return count;
}

void finishList(TOnlineList& list, double fetchTime, const TListTextFormats& formats) {
    TCalendarTime time;
    calendarTimeOf(fetchTime, time);
    list.hasData = true;
    list.fetchTime = fetchTime;
    const std::string date = formats.shortDate ? formats.shortDate(time) : defaultDate(time);
    const std::string clock = formats.longTime ? formats.longTime(time) : defaultTime(time);
    list.infoText = fileCountText(list.items.size()) + " [" + date + " " + clock + "]";
}

TOnlineList loadList(const std::string& path, const TListTextFormats& formats,
                     TOnlineList (*reader)(const std::string&, const TListTextFormats&)) {
    std::string text;
    if (!loadFileToString(path, text))
        return TOnlineList();
    return reader(text, formats);
}

} // namespace

std::string readNextLine(const std::string& text, std::size_t& position) {
    if (position >= text.size())
        return {};
    const std::size_t end = std::min(text.find_first_of("\r\n", position), text.size());
    std::string line = text.substr(position, end - position);
    position = std::min(text.find_first_not_of("\r\n", end), text.size());
    return line;
}

TOnlineList readOnlineMidiList(const std::string& cachedText, const TListTextFormats& formats) {
    std::size_t position = 0;
    double fetchTime = 0;
    if (!readFetchTime(readNextLine(cachedText, position), formats.decimalSeparator, fetchTime))
        return TOnlineList();
    const std::string countLine = readNextLine(cachedText, position);
    long long count = 0;
    if (!startsWith(countLine, valueMarker) ||
        !readDecimalInteger(countLine.substr(valueMarker.size()), count))
        return TOnlineList();
    // One bad entry line spoils the whole list; a name that could leave a folder only its own
    // line (files are deleted by record number, so the others stay usable). Error lines are
    // counted but not shown. A count below 1 reads no lines; one beyond the text ends at its
    // empty last line, which is a bad entry.
    TOnlineList list;
    for (long long index = 0; index < count; ++index) {
        const std::string line = readNextLine(cachedText, position);
        if (startsWith(line, errorMarker))
            continue;
        TOnlineListItem item;
        const TEntryReading reading = readMidiEntry(line, item);
        if (reading == TEntryReading::bad)
            return TOnlineList();
        if (reading == TEntryReading::good)
            list.items.push_back(std::move(item));
    }
    finishList(list, fetchTime, formats);
    return list;
}

TOnlineList readOnlineAudioList(const std::string& cachedText, const TListTextFormats& formats) {
    std::size_t position = 0;
    double fetchTime = 0;
    if (!readFetchTime(readNextLine(cachedText, position), formats.decimalSeparator, fetchTime))
        return TOnlineList();
    TOnlineList list;
    while (position < cachedText.size()) {
        const long long count = groupLineCount(readNextLine(cachedText, position));
        // Past the end of the text only empty lines remain, which fit no group.
        for (long long index = 0; index < count && position < cachedText.size(); ++index) {
            TOnlineListItem item;
            if (readAudioEntry(readNextLine(cachedText, position), item))
                list.items.push_back(std::move(item));
        }
    }
    finishList(list, fetchTime, formats);
    return list;
}

TOnlineList loadOnlineMidiList(const std::string& tempFolder, const TListTextFormats& formats) {
    return loadList(midiListCachePath(tempFolder), formats, readOnlineMidiList);
}

TOnlineList loadOnlineAudioList(const std::string& tempFolder, const TListTextFormats& formats) {
    return loadList(audioListCachePath(tempFolder), formats, readOnlineAudioList);
}

std::string fileCountText(std::size_t count) {
    if (count == 0)
        return "No files";
    if (count == 1)
        return "1 file";
    return std::to_string(count) + " files";
}

bool isSafeListedName(const std::string& text) {
    for (unsigned char c : text)
        if (c < 32 || c == 127 || c == '/' || c == '\\')
            return false;
    return true;
}
