/*
 * Parks the main thread inside a queued call while the caller works. Both sides share a Hold: the
 * queued call sets `held` and waits for `released`; the caller waits for `held`, but no longer
 * than its patience, and sets `released` after the work.
 */
#include "platform/atspi/MainThreadHold.h"

#include <QCoreApplication>
#include <QThread>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace velliper {

bool runWhileMainThreadHeld(const std::function<void()>& work,
                            const std::function<bool()>& mainThreadWaits,
                            std::chrono::milliseconds patience)
{
    QCoreApplication* application = QCoreApplication::instance();
    // On the main thread itself the queued call could not run during the wait, so the work is done
    // directly.
    if (!application || application->thread() == QThread::currentThread()
        || (mainThreadWaits && mainThreadWaits())) {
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
    // Ownership is shared because the queued call may run after this function has returned, when a
    // Hold on its stack would be gone.
    const auto hold = std::make_shared<Hold>();
    QMetaObject::invokeMethod(
        application,
        [hold] {
            std::unique_lock lock(hold->mutex);
            if (hold->released)
                return; // came too late: the work is done
            hold->held = true;
            hold->changed.notify_all();
            hold->changed.wait(lock, [&] { return hold->released; });
        },
        Qt::QueuedConnection);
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
