#pragma once

#include <QObject>
#include <QThreadPool>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace velliper {

// Pool for blocking work awaited by main-thread coroutines; larger than the CPU count because
// most of that work waits on the network or the disk.
QThreadPool& backgroundThreadPool();

namespace detail {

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
    explicit BackgroundAwaiter(std::function<T()> work)
        : m_work(std::move(work))
        , m_state(std::make_shared<State>())
    { }

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> awaiting)
    {
        // The context object lives on the awaiting thread, so the resumption lands there.
        auto* context = new QObject;
        backgroundThreadPool().start(
            [work = std::move(m_work), state = m_state, awaiting, context]() mutable {
                try {
                    if constexpr (std::is_void_v<T>) {
                        work();
                        state->value.emplace();
                    } else {
                        state->value.emplace(work());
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
    std::function<T()> m_work;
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
template<typename F>
requires SafeInsideCoAwait<F>
auto background(F&& work)
{
    using T = std::invoke_result_t<std::decay_t<F>>;
    return detail::BackgroundAwaiter<T>(std::function<T()>(std::forward<F>(work)));
}

} // namespace velliper
