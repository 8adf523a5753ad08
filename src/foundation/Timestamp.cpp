/*
 * Converts between seconds held in a double and the system clock or QDateTime, which count in
 * whole units.
 */
#include "foundation/Timestamp.h"

#include <chrono>
#include <cmath>

namespace velliper {

Timestamp Timestamp::fromDateTime(const QDateTime& dateTime)
{
    return Timestamp(double(dateTime.toMSecsSinceEpoch()) / 1000.0);
}

Timestamp Timestamp::now()
{
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(sinceEpoch).count();
    return Timestamp(double(micros) / 1e6);
}

bool Timestamp::isRepresentable() const
{
    // 2^63 is exact as a double; every double below it in magnitude rounds to a qint64.
    const double milliseconds = m_seconds * 1000.0;
    // Both limits are exclusive, and isfinite also rejects a product that overflowed to infinity.
    return std::isfinite(milliseconds) && milliseconds > -9223372036854775808.0
        && milliseconds < 9223372036854775808.0;
}

QDateTime Timestamp::toDateTime() const
{
    if (!isRepresentable())
        return {};
    // The range check above must come first, because llround has no defined result for values
    // outside its range. It rounds to nearest: -0.0006 s gives -1 ms, where a cast would give 0.
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(m_seconds * 1000.0)), Qt::UTC);
}

} // namespace velliper
