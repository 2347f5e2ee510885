/*
 * Turns the current locale into the text formats the core list readers use: its decimal point, and
 * functions that write a calendar time as the locale's short date or as its long time of day. The
 * time format is stripped of its zone fields once, up front. Both lambdas capture the locale and
 * the format by value, so they keep working after the call returns.
 */
#include "service/userTextFormats.h"

#include <QDate>
#include <QLocale>
#include <QTime>

namespace {

// The locale's long time format without its time zone fields ("t") and the blanks before them.
QString timeFormatWithoutZone(const QString& format) {
    QString result;
    bool quoted = false;
    for (const QChar c : format) {
        // A quote switches literal mode, so a 't' inside quoted text stays; the quote characters
        // themselves are kept. Example: "h:mm:ss AP t" becomes "h:mm:ss AP".
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        if (!quoted && c == QLatin1Char('t')) {
            while (result.endsWith(QLatin1Char(' ')))
                result.chop(1);
            continue;
        }
        result += c;
    }
    return result;
}

QDate dateOf(const TCalendarTime& time) {
    return QDate(time.year, time.month, time.day);
}

QTime timeOf(const TCalendarTime& time) {
    return QTime(time.hour, time.minute, time.second, time.millisecond);
}

} // namespace

std::string userDecimalSeparator() {
    return QLocale().decimalPoint().toStdString();
}

TListTextFormats userListTextFormats() {
    const QLocale locale;
    const QString timeFormat = timeFormatWithoutZone(locale.timeFormat(QLocale::LongFormat));
    TListTextFormats formats;
    formats.decimalSeparator = locale.decimalPoint().toStdString();
    formats.shortDate = [locale](const TCalendarTime& time) {
        return locale.toString(dateOf(time), QLocale::ShortFormat).toStdString();
    };
    formats.longTime = [locale, timeFormat](const TCalendarTime& time) {
        return locale.toString(timeOf(time), timeFormat).toStdString();
    };
    return formats;
}
