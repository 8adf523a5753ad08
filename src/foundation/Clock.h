#pragma once

#include <QDateTime>

namespace velliper {

// Seconds since boot, not counting suspend (CLOCK_MONOTONIC): durations and time-outs.
double uptimeSeconds() noexcept;
// Seconds since boot, counting suspend (CLOCK_BOOTTIME).
double continuousSeconds() noexcept;

// Time source for code whose behaviour depends on time; tests substitute a manual clock.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual double uptime() const = 0;
    virtual double continuous() const = 0;
    virtual QDateTime now() const = 0;

    static Clock& system();
};

} // namespace velliper
