#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace velliper::test {

// Watches the thread's event loop while it lives: a 1 ms timer ticks, and the longest wait
// between two ticks (or since the last one) is the longest time the loop could not run, such as
// a blocking call on the main thread. Not a timing target: tests hold it to a generous bound that
// only a blocking read or wait of the kind it guards against crosses.
class EventLoopWatchdog
{
public:
    EventLoopWatchdog()
    {
        m_ticker.setTimerType(Qt::PreciseTimer);
        m_ticker.setInterval(1);
        QObject::connect(&m_ticker, &QTimer::timeout, [this] { tick(); });
        m_sinceTick.start();
        m_ticker.start();
    }

    std::chrono::duration<double, std::milli> longestGap()
    {
        tick();
        return std::chrono::duration<double, std::milli>(double(m_longestNs) / 1e6);
    }
    void restart()
    {
        m_longestNs = 0;
        m_sinceTick.restart();
    }

private:
    void tick()
    {
        m_longestNs = std::max(m_longestNs, m_sinceTick.nsecsElapsed());
        m_sinceTick.restart();
    }

    QTimer m_ticker;
    QElapsedTimer m_sinceTick;
    qint64 m_longestNs = 0;
};

} // namespace velliper::test
