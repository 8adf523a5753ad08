#pragma once

#include "foundation/ThreadExecutor.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <type_traits>

namespace velliper {

// A serial queue: one ThreadExecutor of its own, under the names the queues of the services use
// (`async`, `asyncAfter`, `sync`). Same threads, ordering, exceptions and teardown as the
// executor: due work runs at destruction, delayed work is dropped; it may be destroyed by its own
// work.
class SerialQueue
{
public:
    explicit SerialQueue(QString label)
        : m_executor(std::move(label))
    { }

    const QString& label() const noexcept { return m_executor.name(); }
    bool isCurrent() const noexcept { return m_executor.isCurrent(); }
    ThreadExecutor& executor() noexcept { return m_executor; }

    void async(std::function<void()> work) { m_executor.post(std::move(work)); }

    template<typename Rep, typename Period>
    std::shared_ptr<DispatchWorkItem> asyncAfter(std::chrono::duration<Rep, Period> delay,
                                                 std::function<void()> work)
    {
        return m_executor.postAfter(delay, std::move(work));
    }
    // A delay in seconds (negative and NaN mean now, huge and infinite mean never).
    std::shared_ptr<DispatchWorkItem> asyncAfter(double seconds, std::function<void()> work)
    {
        return m_executor.postAfter(std::chrono::duration<double>(seconds), std::move(work));
    }

    template<typename F>
    auto sync(F&& work) -> std::invoke_result_t<F>
    {
        return m_executor.sync(std::forward<F>(work));
    }

private:
    ThreadExecutor m_executor;
};

} // namespace velliper
