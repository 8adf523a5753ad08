#pragma once

#include <QDateTime>
#include <QString>
#include <QTimeZone>

namespace velliper {

// The month and day identifiers of the usage figures ("stats.currentMonthIdentifier" and
// "stats.daily.day"): one rule for the writer and the statistics page, Gregorian calendar, the
// given time zone (the system's by default, read at each call so that a change of zone counts).
class UsagePeriod
{
public:
    // "%04d-%02d", e.g. "2025-03".
    static QString monthIdentifier(const QDateTime& now,
                                   const QTimeZone& timeZone = QTimeZone::systemTimeZone());
    // "%04d-%02d-%02d", e.g. "2025-03-07".
    static QString dayIdentifier(const QDateTime& now,
                                 const QTimeZone& timeZone = QTimeZone::systemTimeZone());

    UsagePeriod() = delete;
};

} // namespace velliper
