#pragma once

// An application object that times the events the GUI thread delivers, for the benchmarks of
// the GUI thread's blocks.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace velliper::bench {

inline qint64 threadCpuNs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The time the calling thread has waited for a CPU while runnable (the kernel's schedstat), in
// ns: on a loaded machine a gap the thread did not cause.
inline qint64 threadRunQueueWaitNs()
{
    FILE* file = std::fopen("/proc/thread-self/schedstat", "r");
    if (!file)
        return 0;
    unsigned long long onCpu = 0;
    unsigned long long waited = 0;
    const int read = std::fscanf(file, "%llu %llu", &onCpu, &waited);
    std::fclose(file);
    return read == 2 ? qint64(waited) : 0;
}

// Times every event the GUI thread delivers since reset(): the longest one (wall and the thread's
// CPU time) is the GUI thread's own longest block, and their sum its busy time.
// VELLIPER_BENCH_EVENTS=1 names those over 5 ms.
template<class Base>
class TimingApplication final : public Base
{
public:
    using Base::Base;

    static TimingApplication& instance()
    {
        return *static_cast<TimingApplication*>(QCoreApplication::instance());
    }

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (depth > 0 || QThread::currentThread() != this->thread())
            return Base::notify(receiver, event);
        ++depth;
        QElapsedTimer timer;
        timer.start();
        const qint64 cpuStart = threadCpuNs();
        const int type = event->type();
        QByteArray name = receiver->metaObject()->className();
        if (receiver->parent())
            name += QByteArray(" in ") + receiver->parent()->metaObject()->className();
        const bool result = Base::notify(receiver, event);
        const qint64 ns = timer.nsecsElapsed();
        const qint64 cpu = threadCpuNs() - cpuStart;
        --depth;
        longestEventNs = std::max(longestEventNs, ns);
        longestEventCpuNs = std::max(longestEventCpuNs, cpu);
        busyNs += ns;
        if (ns > 5'000'000 && qEnvironmentVariableIsSet("VELLIPER_BENCH_EVENTS"))
            qWarning("slow event %d on %s: %.1f ms (%.1f ms on the CPU)", type, name.constData(),
                     ns / 1e6, cpu / 1e6);
        return result;
    }

    void reset() { longestEventNs = longestEventCpuNs = busyNs = 0; }

    int depth = 0;
    qint64 longestEventNs = 0;
    qint64 longestEventCpuNs = 0;
    qint64 busyNs = 0;
};

// Points HOME and the XDG folders into `home`, before the application object exists.
inline void useTemporaryHome(const QTemporaryDir& home)
{
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/cache")).toUtf8());
}

} // namespace velliper::bench
