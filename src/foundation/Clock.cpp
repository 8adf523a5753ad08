/*
 * Reads the kernel's monotonic and boot-time clocks as seconds in a double and offers them, with
 * UTC wall time, through one shared Clock.
 */
#include "foundation/Clock.h"

#include <ctime>

namespace velliper {

namespace {

double readClock(clockid_t id) noexcept
{
    timespec ts {};
    clock_gettime(id, &ts);
    // Whole seconds plus nanoseconds: 5 s and 250000000 ns give 5.25.
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

class SystemClock final : public Clock
{
public:
    double uptime() const override { return uptimeSeconds(); }
    double continuous() const override { return continuousSeconds(); }
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
};

} // namespace

double uptimeSeconds() noexcept
{
    return readClock(CLOCK_MONOTONIC);
}
double continuousSeconds() noexcept
{
    return readClock(CLOCK_BOOTTIME);
}

Clock& Clock::system()
{
    static SystemClock clock;
    return clock;
}

} // namespace velliper
