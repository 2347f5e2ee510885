#pragma once
// The online MIDI and audio lists as the panes show them, read from a cache file's text.
//
//   readOnlineMidiList(cachedText, formats)    "No data" unless every entry line reads
//   readOnlineAudioList(cachedText, formats)   groups; lines that do not fit are skipped
//   loadOnlineMidiList / loadOnlineAudioList   the same from the cache file in the Temp folder
//   readNextLine(text, position)               one line; runs of CR and LF end it
//
// A listed name is never taken as a path: a line whose name or type holds "/", "\" or a
// control character is left out, the other lines are listed.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "service/listCache.h"

struct TOnlineListItem {
    std::string name; // before the dot
    std::string type; // the three characters after the dot, upper case
    // MIDI: the record number the service gave the file; audio: the size in bytes.
    long long number = 0;
    // Audio only: the size as shown, digits in groups of three ("1 234 567").
    std::string sizeText;
};

// How the user writes numbers and dates. Without functions the date shows as 2026-12-12
// and the time as 20:35:16.
struct TListTextFormats {
    std::string decimalSeparator = ".";
    std::function<std::string(const TCalendarTime&)> shortDate;
    std::function<std::string(const TCalendarTime&)> longTime;
};

struct TOnlineList {
    bool hasData = false; // false: no items and the info text "No data"
    double fetchTime = 0;
    std::vector<TOnlineListItem> items; // in the order of the response
    std::string infoText = "No data";   // "3 files [date time]" and the like
};

std::string readNextLine(const std::string& text, std::size_t& position);

TOnlineList readOnlineMidiList(const std::string& cachedText, const TListTextFormats& formats);
TOnlineList readOnlineAudioList(const std::string& cachedText, const TListTextFormats& formats);

// From MidiList.TXT / AudioList.TXT in `tempFolder`; a file that cannot be read gives "No data".
TOnlineList loadOnlineMidiList(const std::string& tempFolder, const TListTextFormats& formats);
TOnlineList loadOnlineAudioList(const std::string& tempFolder, const TListTextFormats& formats);

// "No files", "1 file", "2 files"...
std::string fileCountText(std::size_t count);

// False for a name or type that could leave a folder or break a line: "/", "\" or a byte
// below 32 or 127.
bool isSafeListedName(const std::string& text);
