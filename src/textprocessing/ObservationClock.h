#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace velliper {

// Time and timers for code whose behaviour is its timing (the focused-text observer): the
// application uses the monotonic clock and Qt timers; tests advance a manual clock. Timers fire on
// the thread that made them (one with a Qt event loop).
class ObservationClock
{
public:
    // A scheduled timer; destroying it cancels it, also from inside its own callback.
    class Timer
    {
    public:
        virtual ~Timer() = default;
    };

    virtual ~ObservationClock() = default;

    // Seconds on a monotonic clock.
    virtual double now() const = 0;
    // Calls `fire` every `interval` until the timer is destroyed.
    virtual std::unique_ptr<Timer> repeat(std::chrono::milliseconds interval,
                                          std::function<void()> fire)
        = 0;
    // Calls `fire` once after `delay` unless the timer is destroyed first.
    virtual std::unique_ptr<Timer> after(std::chrono::milliseconds delay,
                                         std::function<void()> fire)
        = 0;

    // The monotonic clock with Qt timers (precise, so that a 0.3 s poll stays 0.3 s).
    static std::shared_ptr<ObservationClock> system();
};

} // namespace velliper
