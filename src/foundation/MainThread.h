#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <chrono>
#include <functional>
#include <future>
#include <type_traits>

namespace velliper {

// The main thread is the thread of the application object (the GUI thread).
bool isMainThread() noexcept;

// Queues `work` to the main thread's event loop; safe from any thread.
void dispatchToMain(std::function<void()> work);

// Runs `work` on the main thread after `seconds`; the call itself may come from any thread.
void dispatchToMainAfter(double seconds, std::function<void()> work);

// Runs `work` on the main thread and waits for its result; inline when already there.
// Exceptions reach the caller. Never call it while holding a lock the main thread may take.
template<typename F>
auto runOnMainSync(F&& work) -> std::invoke_result_t<F>
{
    using R = std::invoke_result_t<F>;
    if (isMainThread())
        return work();
    std::packaged_task<R()> task(std::forward<F>(work));
    auto future = task.get_future();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&task] { task(); }, Qt::QueuedConnection);
    return future.get();
}

// Runs `work` on the calling thread (not the main thread) while the main thread dispatches
// nothing: it is held inside one of its own event deliveries until `work` returns. GLib sources
// that the main thread's loop runs can then be changed from this thread without racing its
// dispatch of them. When `mainThreadWaits()` says the main thread is blocked waiting on the
// caller, it dispatches nothing anyway and `work` runs at once; when the main thread runs no
// event loop within `patience`, `work` runs then. Returns whether the main thread was held.
bool runWhileMainThreadHeld(const std::function<void()>& work,
                            const std::function<bool()>& mainThreadWaits,
                            std::chrono::milliseconds patience);

} // namespace velliper
