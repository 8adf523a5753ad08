#pragma once

#include "foundation/Clock.h"

#include <atomic>

namespace velliper::test {

// Uptime that moves only when the test advances it (from any thread); the wall clock is real.
class ManualClock : public Clock
{
public:
    double uptime() const override { return m_uptime.load(); }
    double continuous() const override { return m_uptime.load(); }
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
    void advance(double seconds) { m_uptime = m_uptime.load() + seconds; }

private:
    std::atomic<double> m_uptime {1000.0};
};

} // namespace velliper::test
