#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

namespace velliper {

// A cancellable unit of work handed to a queue; cancelling before it runs skips it.
class DispatchWorkItem
{
public:
    void cancel() noexcept { m_cancelled.store(true); }
    bool isCancelled() const noexcept { return m_cancelled.load(); }

private:
    std::atomic<bool> m_cancelled {false};
};

// One thread that runs submitted work in order. Work submitted with asyncAfter runs no earlier
// than its deadline and in deadline order with everything else that is due.
class SerialQueue
{
public:
    explicit SerialQueue(QString label);
    // Runs the work already due and drops delayed work; waits for the thread unless called on it.
    ~SerialQueue();

    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const QString& label() const noexcept { return m_label; }
    bool isCurrent() const noexcept;

    void async(std::function<void()> work);
    std::shared_ptr<DispatchWorkItem> asyncAfter(std::chrono::nanoseconds delay,
                                                 std::function<void()> work);
    std::shared_ptr<DispatchWorkItem> asyncAfter(double seconds, std::function<void()> work);

    // Runs `work` on the queue and waits for it; exceptions reach the caller. Called from the
    // queue's own thread it runs inline instead of deadlocking.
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

private:
    using Clock = std::chrono::steady_clock;
    // Everything the thread touches; the thread holds a reference, so a queue destroyed by its
    // own work (the last owner released on the queue's thread) leaves it nothing dangling.
    struct State;

    void enqueue(Clock::time_point due, std::function<void()> work,
                 std::shared_ptr<DispatchWorkItem> item);

    QString m_label;
    std::shared_ptr<State> m_state;
    std::thread m_thread;
    std::atomic<std::thread::id> m_threadId;
};

} // namespace velliper
