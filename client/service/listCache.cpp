/*
 * Converts between calendar dates and a day count from 30 December 1899 whose fraction is the time
 * of day, and writes that count as the first line of the list cache files. fetchTimeOf and
 * calendarTimeOf go through days since 1970, using era-based civil calendar arithmetic.
 * currentFetchTime passes the local clock through fetchTimeOf. readFetchTime accepts a line only
 * if it parses in the user's format and maps back to a date in the years 1 to 9999. saveListCache
 * writes the fetch time, a line feed and the response body as one string.
 */
#include "service/listCache.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>

#include "app/fileStrings.h"
#include "service/serviceNumbers.h"

namespace {

constexpr long long millisecondsPerDay = 86400000;
// 30 December 1899 counted from 1 January 1970.
constexpr long long fetchEpochFromUnixEpoch = -25569;
// 1 January of the year 1 and 31 December 9999 + 1 day, counted from 30 December 1899.
constexpr double firstDay = -693593;
constexpr double dayAfterLast = 2958466;

// Days since 1 January 1970 of a date of the proleptic Gregorian calendar.
long long daysFromCivil(long long year, unsigned month, unsigned day) {
    // Years are counted from March so the leap day comes last. January and February therefore
    // belong to the previous year, so 2000-02-29 counts in 1999.
    year -= month <= 2;
    // Floor division for negative years: year -1 gives era -1, not 0.
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    // Day within the March-based year: (153*m+2)/5 gives the month starts 0, 31, 61 and so on, so
    // 1 March is 0 and 1 February (m = 11) is 337.
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // The offset makes 1970-01-01 come out as 0: era 4 and day of era 135080 give 584388 + 135080
    // - 719468.
    return era * 146097 + static_cast<long long>(dayOfEra) - 719468;
}

void civilFromDays(long long days, TCalendarTime& time) {
    days += 719468;
    // Floor division by the era length so that days before the era start land in the previous era.
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
    // The year within the 400-year era, corrected for the leap days that the 4-, 100- and 400-year
    // rules leave out.
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
    time.day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    time.month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    // January and February move to the next calendar year, which undoes the shift made in
    // daysFromCivil.
    time.year = static_cast<int>(static_cast<long long>(yearOfEra) + era * 400 + (time.month <= 2));
}

} // namespace

std::string midiListCachePath(const std::string& tempFolder) {
    return tempFolder + midiListCacheName;
}

std::string audioListCachePath(const std::string& tempFolder) {
    return tempFolder + audioListCacheName;
}

double fetchTimeOf(const TCalendarTime& time) {
    // Example: 1900-01-01 12:00 is -25567 days from 1970, which is 2 days from the epoch, plus
    // 0.5, giving 2.5.
    const long long days =
        daysFromCivil(time.year, static_cast<unsigned>(time.month), static_cast<unsigned>(time.day)) -
        fetchEpochFromUnixEpoch;
    // Example below the epoch: 1899-12-29 06:00 gives -1 - 0.25 = -1.25.
    const double milliseconds =
        ((time.hour * 60.0 + time.minute) * 60.0 + time.second) * 1000.0 + time.millisecond;
    // Before the epoch the fraction still counts forward from midnight of the day.
    return days >= 0 ? days + milliseconds / millisecondsPerDay : days - milliseconds / millisecondsPerDay;
}

bool calendarTimeOf(double days, TCalendarTime& time) {
    // The negated test also rejects NaN, which fails both comparisons.
    if (!(days >= firstDay && days < dayAfterLast))
        return false;
    const long long total = std::llround(days * millisecondsPerDay);
    // Whole days toward zero, the time of day from the fraction's size (days before the
    // epoch carry their time of day as a negative fraction).
    long long wholeDays = total / millisecondsPerDay;
    // Example: -1.25 gives a total of -108000000, so whole days are -1 and the day's milliseconds
    // are 21600000, which is 1899-12-29 06:00.
    long long dayMilliseconds = std::llabs(total % millisecondsPerDay);
    // Rounding can carry a value just below dayAfterLast onto it, so the whole day is checked
    // again.
    if (wholeDays >= static_cast<long long>(dayAfterLast))
        return false;
    civilFromDays(wholeDays + fetchEpochFromUnixEpoch, time);
    time.millisecond = static_cast<int>(dayMilliseconds % 1000);
    dayMilliseconds /= 1000;
    time.second = static_cast<int>(dayMilliseconds % 60);
    time.minute = static_cast<int>(dayMilliseconds / 60 % 60);
    time.hour = static_cast<int>(dayMilliseconds / 3600);
    return true;
}

double currentFetchTime() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    TCalendarTime time;
    time.year = local.tm_year + 1900;
    time.month = local.tm_mon + 1;
    time.day = local.tm_mday;
    time.hour = local.tm_hour;
    time.minute = local.tm_min;
    // A leap second (tm_sec 60) is held at 59 so fetchTimeOf receives a time in range.
    time.second = std::min(local.tm_sec, 59);
    // The milliseconds are taken from the same `now` as the calendar fields.
    time.millisecond = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    return fetchTimeOf(time);
}

std::string fetchTimeText(double days, const std::string& decimalSeparator) {
    char buffer[64];
    // General format with 15 significant digits drops trailing zeros, so 45678.5 stays "45678.5"
    // and a whole day has no point.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, days, std::chars_format::general, 15);
    std::string text(buffer, result.ptr);
    const auto point = text.find('.');
    // Only the first '.' is replaced, and an empty separator keeps '.'.
    if (point != std::string::npos)
        text.replace(point, 1, decimalSeparator.empty() ? "." : decimalSeparator);
    return text;
}

bool readFetchTime(const std::string& line, const std::string& decimalSeparator, double& days) {
    double value = 0;
    TCalendarTime unused;
    // calendarTimeOf runs only for its range check and its calendar result is discarded. `days` is
    // written only on success.
    if (!readServiceNumber(line, decimalSeparator, value) || !calendarTimeOf(value, unused))
        return false;
    days = value;
    return true;
}

std::string listCacheText(double days, const std::string& decimalSeparator, const std::string& responseBody) {
    // The body follows the single line feed unchanged.
    return fetchTimeText(days, decimalSeparator) + "\n" + responseBody;
}

bool saveListCache(const std::string& path, double days, const std::string& decimalSeparator,
                   const std::string& responseBody) {
    return saveStringToFile(path, listCacheText(days, decimalSeparator, responseBody));
}
