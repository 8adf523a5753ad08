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

QDateTime Timestamp::toDateTime() const
{
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(m_seconds * 1000.0)), Qt::UTC);
}

} // namespace velliper
