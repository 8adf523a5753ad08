/*
 * Supplies the production clock: seconds of uptime, and timers built on QTimer. repeat() and
 * after() create the same wrapper and differ in its repeating flag. The returned handle owns the
 * schedule, so dropping it cancels the callback, and the creating thread needs a running event
 * loop for it to fire.
 */
#include "textprocessing/ObservationClock.h"

#include "foundation/Clock.h"

#include <QPointer>
#include <QTimer>

namespace velliper {

namespace {

class QtTimer final : public ObservationClock::Timer
{
public:
    QtTimer(std::chrono::milliseconds interval, bool repeating, std::function<void()> fire)
        : m_timer(new QTimer)
    {
        m_timer->setTimerType(Qt::PreciseTimer);
        m_timer->setSingleShot(!repeating);
        m_timer->setInterval(interval);
        // The QTimer is its own context object, so the callback runs on that timer's thread and
        // the connection ends with it.
        QObject::connect(m_timer, &QTimer::timeout, m_timer, std::move(fire));
        m_timer->start();
    }
    ~QtTimer() override
    {
        // The callback may be the one destroying this timer: let the event loop delete it.
        if (m_timer) {
            // Deletion waits for the event loop, so stopping and disconnecting here is what
            // cancels the callback at once.
            m_timer->stop();
            m_timer->disconnect();
            m_timer->deleteLater();
        }
    }

private:
    QPointer<QTimer> m_timer;
};

class SystemObservationClock final : public ObservationClock
{
public:
    double now() const override { return uptimeSeconds(); }
    std::unique_ptr<Timer> repeat(std::chrono::milliseconds interval,
                                  std::function<void()> fire) override
    {
        return std::make_unique<QtTimer>(interval, true, std::move(fire));
    }
    std::unique_ptr<Timer> after(std::chrono::milliseconds delay,
                                 std::function<void()> fire) override
    {
        return std::make_unique<QtTimer>(delay, false, std::move(fire));
    }
};

} // namespace

std::shared_ptr<ObservationClock> ObservationClock::system()
{
    static const auto clock = std::make_shared<SystemObservationClock>();
    return clock;
}

} // namespace velliper
