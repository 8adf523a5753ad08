#pragma once

#include "foundation/Duration.h"

#include <condition_variable>
#include <functional>
#include <mutex>

namespace velliper {

// Fire-and-forget work on threads of its own ("detached tasks"), counted so that an owner can
// wait until none is left (tests, orderly shutdown).
class DetachedTasks
{
public:
    // Runs `work` on a new thread. Exceptions are logged and dropped.
    void spawn(std::function<void()> work);
    // Waits until no spawned work is running; false when `timeout` passed first.
    bool waitUntilIdle(Seconds timeout);
    int running() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_idle;
    int m_running = 0;
};

} // namespace velliper
