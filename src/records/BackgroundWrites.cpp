/*
 * Runs posted writes one after another on the background pool and lets callers wait until none is
 * outstanding. post() counts the write, queues it with its ticket and starts a drain unless one is
 * active; releasing the ticket lowers the count and wakes wait().
 */
#include "records/BackgroundWrites.h"

#include "foundation/Background.h"
#include "foundation/EscapedErrors.h"
#include "foundation/Logging.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

using namespace Qt::StringLiterals;

namespace velliper {

struct BackgroundWrites::State
{
    std::mutex mutex;
    std::condition_variable settled;
    int pending = 0;
    std::deque<std::function<void()>> queue;
    bool draining = false;

    static void drain(const std::shared_ptr<State>& state)
    {
        std::unique_lock lock(state->mutex);
        while (!state->queue.empty()) {
            std::function<void()> write = std::move(state->queue.front());
            state->queue.pop_front();
            lock.unlock();
            try {
                write();
            } catch (...) {
                // The writes behind it still run.
                reportEscapedError(lcExecutor(), u"background write"_s, std::current_exception());
            }
            // Must happen while unlocked: the ticket's deleter locks the same mutex.
            write = nullptr; // its ticket goes with it
            lock.lock();
        }
        // Cleared under the lock that saw the queue empty, so the next post() starts a new drain.
        state->draining = false;
    }
};

BackgroundWrites::BackgroundWrites()
    : m_state(std::make_shared<State>())
{ }

BackgroundWrites::Ticket BackgroundWrites::begin()
{
    {
        std::lock_guard lock(m_state->mutex);
        ++m_state->pending;
    }
    // A shared_ptr runs its deleter even for a null pointer, so the ticket needs no object.
    return Ticket(nullptr, [state = m_state](void*) {
        {
            std::lock_guard lock(state->mutex);
            --state->pending;
        }
        state->settled.notify_all();
    });
}

void BackgroundWrites::post(std::function<void()> write)
{
    // Taken before the lock below, as begin() locks the same non-recursive mutex.
    Ticket ticket = begin();
    std::lock_guard lock(m_state->mutex);
    m_state->queue.push_back([write = std::move(write), ticket = std::move(ticket)] { write(); });
    if (std::exchange(m_state->draining, true))
        return;
    backgroundThreadPool().start([state = m_state] { State::drain(state); });
}

void BackgroundWrites::wait()
{
    std::unique_lock lock(m_state->mutex);
    m_state->settled.wait(lock, [this] { return m_state->pending == 0; });
}

} // namespace velliper
