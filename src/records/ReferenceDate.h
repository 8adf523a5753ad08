#pragma once

#include "foundation/Timestamp.h"

#include <QDateTime>

#include <compare>

namespace velliper {

// A point in time as the record files keep it: seconds since 2001-01-01T00:00:00Z. The double is
// kept exactly as read or taken, so a record written back carries the same value; converting
// through seconds since 1970 would round the fraction (a double near 1e9 keeps only about seven
// decimal places), and sync compares these values for equality.
class ReferenceDate
{
public:
    constexpr ReferenceDate() = default;

    static constexpr ReferenceDate fromSecondsSinceReferenceDate(double seconds)
    {
        return ReferenceDate(seconds);
    }
    static ReferenceDate fromTimestamp(Timestamp timestamp)
    {
        return ReferenceDate(timestamp.secondsSinceReferenceDate());
    }
    static ReferenceDate fromDateTime(const QDateTime& dateTime)
    {
        return fromTimestamp(Timestamp::fromDateTime(dateTime));
    }
    // The wall clock with microsecond resolution.
    static ReferenceDate now() { return fromTimestamp(Timestamp::now()); }

    constexpr double secondsSinceReferenceDate() const { return m_seconds; }
    constexpr double secondsSince1970() const
    {
        return m_seconds + Timestamp::kReferenceDateOffset;
    }
    Timestamp toTimestamp() const { return Timestamp::fromSecondsSince1970(secondsSince1970()); }
    QDateTime toDateTime() const { return toTimestamp().toDateTime(); }

    constexpr auto operator<=>(const ReferenceDate&) const = default;

private:
    constexpr explicit ReferenceDate(double seconds)
        : m_seconds(seconds)
    { }

    double m_seconds = 0;
};

} // namespace velliper
