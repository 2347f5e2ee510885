#pragma once
// The cache files of the online lists: the fetch time, one line feed, then the service's
// response as received. The panes are always filled from these files.
//
//   midiListCachePath(tempFolder), audioListCachePath(tempFolder)
//   currentFetchTime()                         local now as days since 30 December 1899
//   fetchTimeText(days, separator)             the first line of a cache file
//   readFetchTime(line, separator, days)       that line read back
//   calendarTimeOf(days, calendar)             the fetch time as date and time of day
//   saveListCache(path, days, separator, body) written by way of a new file and a rename

#include <string>

inline const std::string midiListCacheName = "MidiList.TXT";
inline const std::string audioListCacheName = "AudioList.TXT";

// `tempFolder` ends in the folder separator.
std::string midiListCachePath(const std::string& tempFolder);
std::string audioListCachePath(const std::string& tempFolder);

// A local date and time of day, each part in its usual range (month and day from 1).
struct TCalendarTime {
    int year = 1899;
    int month = 12;
    int day = 30;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

// Days since 30 December 1899 0:00, the fraction being the time of day.
double fetchTimeOf(const TCalendarTime& time);
// False for times outside the years 1 to 9999 (which no date format can show).
bool calendarTimeOf(double days, TCalendarTime& time);
// The local date and time now.
double currentFetchTime();

// Up to 15 significant digits, no trailing zeros, the user's decimal separator for ".".
std::string fetchTimeText(double days, const std::string& decimalSeparator);
// False when the line is no number in the user's format or no date of the years 1 to 9999.
bool readFetchTime(const std::string& line, const std::string& decimalSeparator, double& days);

// What a cache file holds after a fetch at `days`.
std::string listCacheText(double days, const std::string& decimalSeparator, const std::string& responseBody);
// Replaces the cache file; on failure the old file stays as it was.
bool saveListCache(const std::string& path, double days, const std::string& decimalSeparator,
                   const std::string& responseBody);
