// Loaded into the real program by the launch benchmark (LD_PRELOAD), never linked into it: a 1 ms
// heartbeat on the program's GUI thread from the making of its application object on, as the
// dictation benchmark keeps in its own process. A beat late by more than its period is a block:
// nothing the GUI thread was given (a key, a signal, a close button, a timer) could run meanwhile.
//
// VELLIPER_GUI_PROBE_FILE        where the figures go, one JSON object, written once
// VELLIPER_GUI_PROBE_START_NS    CLOCK_MONOTONIC when the process was started (the times' zero)
// VELLIPER_GUI_PROBE_WINDOW_MS   how long after that start blocks are looked for (default 5000);
//                                a block that began before then counts whole
//
// The figures: "before_loop_ms", from the application object to the event loop's first turn (the
// launch's own synchronous work, a block too); "longest_ms" and "longest_own_ms", the longest gap
// between beats in the event loop, as it is and less the time the thread waited for a CPU
// meanwhile (the machine's load); "longest_at_ms", when it ended; "blocks", every gap over 50 ms
// as [end, wall, CPU of the GUI thread, wait for a CPU] in ms.
#include "TargetProcess.h"
#include "TimingApplication.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTimer>

#include <cstdlib>

namespace {

using velliper::bench::monotonicNs;

// Whatever the program starts must run without the probe.
[[maybe_unused]] const bool unsetPreload = [] { return ::unsetenv("LD_PRELOAD") == 0; }();

class Heartbeat : public QObject
{
public:
    Heartbeat()
        : QObject(QCoreApplication::instance())
        , m_file(qEnvironmentVariable("VELLIPER_GUI_PROBE_FILE"))
        , m_startNs(qEnvironmentVariableIntValue("VELLIPER_GUI_PROBE_START_NS") > 0
                        ? qgetenv("VELLIPER_GUI_PROBE_START_NS").toLongLong()
                        : monotonicNs())
        , m_windowNs(qint64(qEnvironmentVariableIsSet("VELLIPER_GUI_PROBE_WINDOW_MS")
                                ? qEnvironmentVariableIntValue("VELLIPER_GUI_PROBE_WINDOW_MS")
                                : 5000)
                     * 1'000'000)
        , m_madeNs(monotonicNs())
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, &Heartbeat::beat);
        m_timer.start(1);
    }

private:
    double sinceStartMs(qint64 ns) const { return double(ns - m_startNs) / 1e6; }

    void beat()
    {
        const qint64 now = monotonicNs();
        const qint64 cpu = velliper::bench::threadCpuNs();
        const qint64 queued = velliper::bench::threadRunQueueWaitNs();
        if (!m_lastNs) {
            m_beforeLoopMs = double(now - m_madeNs) / 1e6;
        } else {
            const double gapMs = double(now - m_lastNs) / 1e6 - 1.0;
            const double queuedMs = double(queued - m_lastQueuedNs) / 1e6;
            if (gapMs > m_longestMs) {
                m_longestMs = gapMs;
                m_longestAtMs = sinceStartMs(now);
            }
            m_longestOwnMs = std::max(m_longestOwnMs, gapMs - queuedMs);
            if (gapMs > 50)
                m_blocks.append(QJsonArray {sinceStartMs(now), gapMs,
                                            double(cpu - m_lastCpuNs) / 1e6, queuedMs});
        }
        m_lastNs = now;
        m_lastCpuNs = cpu;
        m_lastQueuedNs = queued;
        if (now - m_startNs > m_windowNs)
            finish();
    }

    void finish()
    {
        m_timer.stop();
        QSaveFile out(m_file); // whole, for the benchmark that waits for it
        if (m_file.isEmpty() || !out.open(QIODevice::WriteOnly))
            return;
        out.write(QJsonDocument(QJsonObject {{QStringLiteral("before_loop_ms"), m_beforeLoopMs},
                                             {QStringLiteral("longest_ms"), m_longestMs},
                                             {QStringLiteral("longest_own_ms"), m_longestOwnMs},
                                             {QStringLiteral("longest_at_ms"), m_longestAtMs},
                                             {QStringLiteral("blocks"), m_blocks}})
                      .toJson(QJsonDocument::Compact));
        out.commit();
    }

    QTimer m_timer;
    const QString m_file;
    const qint64 m_startNs;
    const qint64 m_windowNs;
    const qint64 m_madeNs;
    qint64 m_lastNs = 0;
    qint64 m_lastCpuNs = 0;
    qint64 m_lastQueuedNs = 0;
    double m_beforeLoopMs = 0;
    double m_longestMs = 0;
    double m_longestOwnMs = 0;
    double m_longestAtMs = 0;
    QJsonArray m_blocks;
};

void startHeartbeat()
{
    new Heartbeat;
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startHeartbeat)
