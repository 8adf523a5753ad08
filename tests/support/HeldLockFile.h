#pragma once

#include "foundation/FileLock.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace velliper::test {

// Another process holding a lock file, as the companion input method writing the shared settings
// does: a lock of its own (which excludes this process's) on a thread of its own, from
// construction until released, and at the latest after `longest`, so that a wait without end in
// the code under test still ends with the test. The destructor releases it.
class HeldLockFile
{
public:
    explicit HeldLockFile(const QString& lockPath,
                          std::chrono::milliseconds longest = std::chrono::seconds(20))
        : m_thread([this, lockPath, longest] { hold(lockPath, longest); })
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_started; });
    }
    ~HeldLockFile() { release(); }

    HeldLockFile(const HeldLockFile&) = delete;
    HeldLockFile& operator=(const HeldLockFile&) = delete;

    bool held() const { return m_held; }
    // Lets go; returns once the lock is released.
    void release()
    {
        {
            std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    void hold(const QString& lockPath, std::chrono::milliseconds longest)
    {
        const FileLock lock(lockPath);
        std::unique_lock guard(m_mutex);
        m_held = lock.held();
        m_started = true;
        m_changed.notify_all();
        m_changed.wait_for(guard, longest, [this] { return m_released; });
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_started = false;
    bool m_released = false;
    bool m_held = false;
    std::thread m_thread; // last: started once the members it uses exist
};

} // namespace velliper::test
