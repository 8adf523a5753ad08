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

// `co_await runCaptureOperation(queue, op, timeout, onTimeout, lateCleanup, lead)` runs `op` on
// the serial queue, `lead` after the await (timed by the queue, not by the awaiting thread), and
// resumes the awaiting (main-thread) coroutine with its value or error, or with the error
// `onTimeout()` makes once `timeout` passed first (counted from the await, lead included).
// Whichever comes first wins, exactly once; an operation that finishes after its time-out runs
// `lateCleanup` on the queue instead.
//
// The awaiting thread needs an event loop (the time-out is a timer there and the resumption a
// queued call).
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
        std::coroutine_handle<> awaiting;
        QObject* context = nullptr; // lives on the awaiting thread until the resumption

        // True for the first outcome; it resumes the coroutine on the awaiting thread.
        bool settle(std::optional<Stored> result, std::exception_ptr failure)
        {
            {
                std::lock_guard guard(lock);
                if (taken)
                    return false;
                taken = true;
                value = std::move(result);
                error = std::move(failure);
            }
            QObject* target = context;
            const std::coroutine_handle<> handle = awaiting;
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
        : m_queue(queue)
        , m_operation(std::move(operation))
        , m_timeout(timeout)
        , m_onTimeout(std::move(onTimeout))
        , m_lateCleanup(std::move(lateCleanup))
        , m_lead(lead)
        , m_box(std::make_shared<Box>())
    { }

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> awaiting)
    {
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
        auto run = [box = m_box, operation = std::move(m_operation),
                    lateCleanup = std::move(m_lateCleanup)] {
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
        m_queue.asyncAfter(m_lead, std::move(run));
    }

    T await_resume()
    {
        if (m_box->error)
            std::rethrow_exception(m_box->error);
        if constexpr (!std::is_void_v<T>)
            return std::move(*m_box->value);
    }

private:
    SerialQueue& m_queue;
    std::function<T()> m_operation;
    std::optional<std::chrono::milliseconds> m_timeout;
    std::function<std::exception_ptr()> m_onTimeout;
    std::function<void()> m_lateCleanup;
    std::chrono::milliseconds m_lead;
    std::shared_ptr<Box> m_box;
};

} // namespace velliper
