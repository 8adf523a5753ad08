/*
 * Turns an instant into month and day keys in a given time zone, zero-padded so that equal periods
 * give equal texts for the recorder's comparison.
 */
#include "records/UsagePeriod.h"

using namespace Qt::StringLiterals;

namespace velliper {

QString UsagePeriod::monthIdentifier(const QDateTime& now, const QTimeZone& timeZone)
{
    const QDate date = now.toTimeZone(timeZone).date();
    // An invalid `now` yields this fixed, well-formed key instead of an empty one.
    if (!date.isValid())
        return u"1970-01"_s;
    return QString::asprintf("%04d-%02d", date.year(), date.month());
}

QString UsagePeriod::dayIdentifier(const QDateTime& now, const QTimeZone& timeZone)
{
    const QDate date = now.toTimeZone(timeZone).date();
    if (!date.isValid())
        return u"1970-01-01"_s;
    return QString::asprintf("%04d-%02d-%02d", date.year(), date.month(), date.day());
}

} // namespace velliper
