#pragma once

#include "foundation/Error.h"

#include <QObject>
#include <QThreadPool>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

namespace velliper {

// Pool for blocking work awaited by main-thread coroutines; larger than the CPU count because
// most of that work waits on the network or the disk.
QThreadPool& backgroundThreadPool();

namespace detail {

// Hands a job to the thread that runs it.
using BackgroundStart = std::function<void(std::function<void()> job)>;

inline void startOnThePool(std::function<void()> job)
{
    backgroundThreadPool().start(std::move(job));
}

// Runs the work where `start` puts it (the pool by default) and resumes the awaiting coroutine on
// its own thread with the work's result or exception.
template<typename T>
class BackgroundAwaiter
{
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    struct State
    {
        std::optional<Stored> value;
        std::exception_ptr error;
    };

public:
    BackgroundAwaiter(std::function<T(std::stop_token)> work, std::stop_token stopToken,
                      BackgroundStart start = startOnThePool)
        : m_work(std::move(work))
        , m_stopToken(std::move(stopToken))
        , m_start(std::move(start))
        , m_state(std::make_shared<State>())
    { }

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> awaiting)
    {
        // The context object lives on the awaiting thread, so the resumption lands there.
        auto* context = new QObject;
        m_start([work = std::move(m_work), stop = std::move(m_stopToken), state = m_state, awaiting,
                 context]() mutable {
            try {
                if (stop.stop_requested())
                    throw CancellationError();
                if constexpr (std::is_void_v<T>) {
                    work(stop);
                    state->value.emplace();
                } else {
                    state->value.emplace(work(stop));
                }
            } catch (...) {
                state->error = std::current_exception();
            }
            // What the work captured is released here, before the awaiting flow goes on.
            work = nullptr;
            QMetaObject::invokeMethod(
                context,
                [context, awaiting] {
                    delete context;
                    awaiting.resume();
                },
                Qt::QueuedConnection);
        });
    }

    T await_resume()
    {
        if (m_state->error)
            std::rethrow_exception(m_state->error);
        if constexpr (!std::is_void_v<T>)
            return std::move(*m_state->value);
    }

private:
    std::function<T(std::stop_token)> m_work;
    std::stop_token m_stopToken;
    BackgroundStart m_start;
    std::shared_ptr<State> m_state;
};

} // namespace detail

// g++ 12 destroys a capturing lambda written inside a co_await expression twice (its owned
// captures are freed twice). Work that owns something must therefore be a named object, passed
// by name (it is copied); only work without owning state may be written inline.
template<typename F>
concept SafeInsideCoAwait
    = std::is_lvalue_reference_v<F> || std::is_trivially_destructible_v<std::remove_reference_t<F>>;

// `co_await background(fn)` runs fn on the background pool and resumes the coroutine on the
// thread that awaited it, with fn's result or its exception, rethrown as itself.
//
//     const auto work = [text] { return analyse(text); }; // owns a QString: named
//     const Result result = co_await background(work);
//
// With a stop token, work that takes a std::stop_token receives it and should end soon after a
// stop request (with CancellationError or a partial result, as it documents); work that was not
// started when the stop came is skipped and the await throws CancellationError. The coroutine
// resumes only when the work has returned, so the work may use what the coroutine lends it.
//
//     const auto upload = [body](std::stop_token stop) { return send(body, stop); };
//     const Reply reply = co_await background(upload, session.stopToken());
template<typename F>
requires SafeInsideCoAwait<F>
auto background(F&& work, std::stop_token stopToken = {})
{
    using Work = std::decay_t<F>;
    if constexpr (std::is_invocable_v<Work&, std::stop_token>) {
        using T = std::invoke_result_t<Work&, std::stop_token>;
        return detail::BackgroundAwaiter<T>(
            std::function<T(std::stop_token)>(std::forward<F>(work)), std::move(stopToken));
    } else {
        using T = std::invoke_result_t<Work&>;
        return detail::BackgroundAwaiter<T>(
            [work = Work(std::forward<F>(work))](std::stop_token) mutable -> T { return work(); },
            std::move(stopToken));
    }
}

// Lets go of `value` on the background pool rather than on the calling thread: for large
// structures (thousands of records) whose freeing would hold up the main thread. Whatever `value`
// holds must be safe to destroy on another thread.
template<typename T>
void releaseInBackground(T value)
{
    backgroundThreadPool().start(
        [held = std::make_shared<T>(std::move(value))]() mutable { held.reset(); });
}

} // namespace velliper
