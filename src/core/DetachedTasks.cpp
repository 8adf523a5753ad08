/*
 * Runs each piece of work on a detached thread and keeps a locked count that waitUntilIdle()
 * watches. The object must outlive its threads, because each one locks it when finishing.
 */
#include "core/DetachedTasks.h"

#include "foundation/Error.h"
#include "foundation/Logging.h"

#include <chrono>
#include <thread>

namespace velliper {

void DetachedTasks::spawn(std::function<void()> work)
{
    {
        // Counted before the thread starts, so a wait right after spawn() cannot see zero too
        // early.
        std::lock_guard lock(m_mutex);
        ++m_running;
    }
    std::thread([this, work = std::move(work)] {
        try {
            work();
        } catch (const std::exception& error) {
            qCWarning(lcTasks()) << "[Tasks] task.threw error=" << describeDiagnosticError(error);
        } catch (...) {
            qCWarning(lcTasks()) << "[Tasks] task.threw";
        }
        // Notifying under the lock keeps a woken waiter from going on, and perhaps destroying this
        // object, before notify_all() has returned.
        std::lock_guard lock(m_mutex);
        --m_running;
        m_idle.notify_all();
    }).detach();
}

bool DetachedTasks::waitUntilIdle(Seconds timeout)
{
    std::unique_lock lock(m_mutex);
    return m_idle.wait_for(lock, timeout, [this] { return m_running == 0; });
}

int DetachedTasks::running() const
{
    std::lock_guard lock(m_mutex);
    return m_running;
}

} // namespace velliper
