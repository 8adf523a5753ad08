#pragma once

#include "foundation/SerialQueue.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <variant>

namespace velliper {

// `CaptureOperationAwaiter op(queue, work, timeout, onTimeout, lateCleanup, lead)` posts `work` to
// the serial queue at once, to run `lead` after the construction (timed by the queue, not by the
// thread that awaits), and `co_await op` resumes the awaiting (main-thread) coroutine with its
// value or error, or with the error `onTimeout()` makes once `timeout` passed first (counted from
// the await). Whichever comes first wins, exactly once; an operation that finishes after its
// time-out runs `lateCleanup` on the queue instead. An operation that finished before the await
// wins at once; one that is never awaited keeps what it did.
//
// Construct on any thread; await once, on a thread with an event loop (the time-out is a timer
// there and the resumption a queued call).
template<typename T>
class CaptureOperationAwaiter
{
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    struct Box
    {
        std::mutex lock;
        bool taken = false;
        std::optional<Stored> value;
        std::exception_ptr error;
        // Set by the await, under the lock; until then an outcome is only kept.
        std::coroutine_handle<> awaiting;
        QObject* context = nullptr; // lives on the awaiting thread until the resumption

        // True for the first outcome; once awaited it resumes the coroutine on that thread.
        bool settle(std::optional<Stored> result, std::exception_ptr failure)
        {
            QObject* target = nullptr;
            std::coroutine_handle<> handle;
            {
                std::lock_guard guard(lock);
                if (taken)
                    return false;
                taken = true;
                value = std::move(result);
                error = std::move(failure);
                target = context;
                handle = awaiting;
            }
            if (!target)
                return true;
            QMetaObject::invokeMethod(
                target,
                [target, handle] {
                    delete target; // and the time-out timer with it
                    handle.resume();
                },
                Qt::QueuedConnection);
            return true;
        }
    };

public:
    CaptureOperationAwaiter(SerialQueue& queue, std::function<T()> operation,
                            std::optional<std::chrono::milliseconds> timeout,
                            std::function<std::exception_ptr()> onTimeout,
                            std::function<void()> lateCleanup,
                            std::chrono::milliseconds lead = std::chrono::milliseconds(0))
        : m_timeout(timeout)
        , m_onTimeout(std::move(onTimeout))
        , m_box(std::make_shared<Box>())
    {
        auto run = [box = m_box, operation = std::move(operation),
                    lateCleanup = std::move(lateCleanup)] {
            try {
                bool won = false;
                if constexpr (std::is_void_v<T>) {
                    operation();
                    won = box->settle(std::monostate {}, nullptr);
                } else {
                    won = box->settle(operation(), nullptr);
                }
                if (!won && lateCleanup)
                    lateCleanup();
            } catch (...) {
                box->settle(std::nullopt, std::current_exception());
            }
        };
        queue.asyncAfter(lead, std::move(run));
    }

    bool await_ready() const noexcept { return false; }

    // False (the coroutine goes on at once) when the operation has already finished.
    bool await_suspend(std::coroutine_handle<> awaiting)
    {
        std::lock_guard guard(m_box->lock);
        if (m_box->taken)
            return false;
        m_box->awaiting = awaiting;
        m_box->context = new QObject;
        if (m_timeout) {
            auto* timer = new QTimer(m_box->context);
            timer->setSingleShot(true);
            timer->setTimerType(Qt::PreciseTimer);
            QObject::connect(
                timer, &QTimer::timeout, m_box->context,
                [box = m_box, onTimeout = m_onTimeout] { box->settle(std::nullopt, onTimeout()); });
            timer->start(*m_timeout);
        }
        return true;
    }

    T await_resume()
    {
        if (m_box->error)
            std::rethrow_exception(m_box->error);
        if constexpr (!std::is_void_v<T>)
            return std::move(*m_box->value);
    }

private:
    std::optional<std::chrono::milliseconds> m_timeout;
    std::function<std::exception_ptr()> m_onTimeout;
    std::shared_ptr<Box> m_box;
};

} // namespace velliper
