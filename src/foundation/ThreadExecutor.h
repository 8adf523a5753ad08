#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <type_traits>

namespace velliper {

// A cancellable unit of work handed to an executor; cancelling before it runs skips it.
class DispatchWorkItem
{
public:
    void cancel() noexcept { m_cancelled.store(true); }
    bool isCancelled() const noexcept { return m_cancelled.load(); }

private:
    std::atomic<bool> m_cancelled {false};
};

// A named thread that runs posted work one item at a time, in order. Work posted with
// postAfter runs no earlier than its deadline, in deadline order with everything else that is
// due (equal deadlines in posting order).
//
// The thread runs a Qt event loop, so QObjects may live on it: objects made by posted work
// belong to the thread, their timers, socket notifiers and queued signals are served between
// work items, and objects parented to context() are deleted on the thread when it stops. Qt's
// GLib event dispatcher gives each such thread a GMainContext of its own and makes it the
// thread-default context, so a GLib-based library used from posted work attaches its sources
// there and is served by this loop. Needs a QCoreApplication for as long as it runs.
//
// post, postAfter and sync may be called from any thread. An exception that escapes posted work
// is logged in "Executor" and handed to the escaped-error recorder; the thread goes on.
// Destruction stops the thread: work already due still runs (with anything it posts that is due),
// delayed work is dropped (and what it captured released), the context's children are deleted,
// then the destructor waits for the thread, unless it runs on that thread (the executor destroyed
// by its own work), in which case the thread finishes on its own.
class ThreadExecutor
{
public:
    using Clock = std::chrono::steady_clock;

    // `name` names the thread (its last 15 bytes for the system, in full for QThread).
    explicit ThreadExecutor(QString name);
    ~ThreadExecutor();

    ThreadExecutor(const ThreadExecutor&) = delete;
    ThreadExecutor& operator=(const ThreadExecutor&) = delete;

    const QString& name() const noexcept { return m_name; }
    bool isCurrent() const noexcept { return std::this_thread::get_id() == m_threadId; }

    // An object living on the thread: the parent for QObjects made there and the context for
    // QTimer::singleShot. Prefer post() for work handed over from other threads.
    QObject* context() const noexcept;

    void post(std::function<void()> work);

    // Runs `work` after `delay` (at once when it is zero, negative or NaN). Delays too long to
    // represent mean "never while this executor lives".
    template<typename Rep, typename Period>
    std::shared_ptr<DispatchWorkItem> postAfter(std::chrono::duration<Rep, Period> delay,
                                                std::function<void()> work)
    {
        return postAt(deadlineAfter(Clock::now(), delay), std::move(work));
    }

    // Runs `work` on the thread and waits for its result; exceptions reach the caller as
    // themselves. On the executor's own thread it runs inline instead of deadlocking. Never call
    // it while holding a lock that the executor's work may take.
    template<typename F>
    auto sync(F&& work) -> std::invoke_result_t<F>
    {
        using R = std::invoke_result_t<F>;
        if (isCurrent())
            return work();
        std::packaged_task<R()> task(std::forward<F>(work));
        auto future = task.get_future();
        enqueue(
            Clock::now(), [&task] { task(); }, nullptr);
        return future.get();
    }

    // `now + delay`, saturated at the clock's end (no overflow into the past).
    template<typename Rep, typename Period>
    static Clock::time_point deadlineAfter(Clock::time_point now,
                                           std::chrono::duration<Rep, Period> delay)
    {
        using Seconds = std::chrono::duration<double>;
        const double seconds = std::chrono::duration_cast<Seconds>(delay).count();
        if (!(seconds > 0)) // also NaN
            return now;
        const Seconds room = Clock::time_point::max() - now;
        if (seconds >= room.count())
            return Clock::time_point::max();
        if constexpr (std::is_floating_point_v<Rep>)
            return now + std::chrono::duration_cast<Clock::duration>(Seconds(seconds));
        else
            return now + std::chrono::duration_cast<Clock::duration>(delay);
    }

    // Tests: a pause in the destructor between marking the stop and waking the thread, where the
    // thread may finish its last work and look for something to do.
    static void setStopWakeDelayForTesting(std::chrono::microseconds delay);

private:
    // Everything the thread touches. The thread holds a reference of its own, so an executor
    // destroyed by its own work leaves it nothing dangling.
    struct State;

    std::shared_ptr<DispatchWorkItem> postAt(Clock::time_point due, std::function<void()> work);
    void enqueue(Clock::time_point due, std::function<void()> work,
                 std::shared_ptr<DispatchWorkItem> item);

    QString m_name;
    std::shared_ptr<State> m_state;
    std::thread m_thread;
    std::thread::id m_threadId;
};

} // namespace velliper
