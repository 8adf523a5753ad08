#pragma once

#include <QDateTime>

#include <compare>

namespace velliper {

// A point in time as seconds since 1970-01-01T00:00:00Z, with the fraction a double carries.
// Stores and wire formats keep the double as it is, so a value compares equal after a round trip
// (QDateTime keeps only milliseconds).
class Timestamp
{
public:
    // Seconds between 1970-01-01 and the reference date 2001-01-01 (UTC).
    static constexpr double kReferenceDateOffset = 978307200.0;

    constexpr Timestamp() = default;

    static constexpr Timestamp fromSecondsSince1970(double seconds) { return Timestamp(seconds); }
    static constexpr Timestamp fromSecondsSinceReferenceDate(double seconds)
    {
        return Timestamp(seconds + kReferenceDateOffset);
    }
    static Timestamp fromDateTime(const QDateTime& dateTime);
    // The wall clock with microsecond resolution.
    static Timestamp now();

    constexpr double secondsSince1970() const { return m_seconds; }
    constexpr double secondsSinceReferenceDate() const { return m_seconds - kReferenceDateOffset; }
    // Whether the value is a finite time whose milliseconds fit in 64 bits (what QDateTime holds).
    bool isRepresentable() const;
    // Rounded to the millisecond; an invalid QDateTime when the value is not representable.
    QDateTime toDateTime() const;

    constexpr auto operator<=>(const Timestamp&) const = default;

private:
    constexpr explicit Timestamp(double seconds)
        : m_seconds(seconds)
    { }

    double m_seconds = 0;
};

} // namespace velliper
