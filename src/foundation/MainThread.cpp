/*
 * Brings work to the application object's thread through queued calls, and can hold that thread
 * still while another works. The hold is a handshake over one mutex and condition variable: the
 * main thread reports `held`, the caller works, then sets `released`.
 */
#include "foundation/MainThread.h"

#include <QTimer>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace velliper {

bool isMainThread() noexcept
{
    const auto* app = QCoreApplication::instance();
    return app && app->thread() == QThread::currentThread();
}

void dispatchToMain(std::function<void()> work)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

void dispatchToMainAfter(double seconds, std::function<void()> work)
{
    const int ms = seconds <= 0 ? 0 : int(seconds * 1000.0 + 0.5);
    // Queued first, so the timer starts on the main thread and the caller needs no event loop. The
    // delay counts from that moment.
    dispatchToMain([ms, work = std::move(work)]() mutable {
        QTimer::singleShot(ms, QCoreApplication::instance(), std::move(work));
    });
}

bool runWhileMainThreadHeld(const std::function<void()>& work,
                            const std::function<bool()>& mainThreadWaits,
                            std::chrono::milliseconds patience)
{
    if (!QCoreApplication::instance() || isMainThread() || (mainThreadWaits && mainThreadWaits())) {
        work();
        return false;
    }
    struct Hold
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool held = false;
        bool released = false;
    };
    // Shared ownership, because after a timeout the queued call may run when the caller has
    // already returned.
    const auto hold = std::make_shared<Hold>();
    dispatchToMain([hold] {
        std::unique_lock lock(hold->mutex);
        if (hold->released)
            return; // came too late: the work is done
        hold->held = true;
        hold->changed.notify_all();
        // Waiting gives up the mutex, which lets the caller see `held` and later set `released`.
        hold->changed.wait(lock, [&] { return hold->released; });
    });
    bool held = false;
    {
        std::unique_lock lock(hold->mutex);
        const auto deadline = std::chrono::steady_clock::now() + patience;
        // The main thread's wait on the caller is not announced: looked at every few ms.
        while (!hold->held && !(mainThreadWaits && mainThreadWaits())
               && std::chrono::steady_clock::now() < deadline)
            hold->changed.wait_for(lock, std::chrono::milliseconds(2));
        held = hold->held;
    }
    work();
    {
        std::lock_guard lock(hold->mutex);
        hold->released = true;
    }
    hold->changed.notify_all();
    return held;
}

} // namespace velliper
