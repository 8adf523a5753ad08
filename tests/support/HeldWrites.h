#pragma once

#include "platform/UserDefaults.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace velliper::test {

// Saves of this process held in their write, as on a busy disk: from construction until
// released, the first save of each of `filePaths` stops just before it writes its file, holding
// the file's lock and the settings object's file mutex (not the mutex of its values: reads and
// writes in memory go on); later saves go on. The destructor releases them.
class HeldWrites
{
public:
    explicit HeldWrites(QStringList filePaths)
        : m_state(std::make_shared<State>())
    {
        m_state->paths = std::move(filePaths);
        UserDefaults::setWriteHookForTesting([state = m_state](const QString& path) {
            std::unique_lock lock(state->mutex);
            if (state->released || !state->paths.removeOne(path))
                return;
            ++state->waiting;
            state->changed.notify_all();
            state->changed.wait(lock, [&] { return state->released; });
        });
    }
    ~HeldWrites()
    {
        release();
        UserDefaults::setWriteHookForTesting({});
    }
    HeldWrites(const HeldWrites&) = delete;
    HeldWrites& operator=(const HeldWrites&) = delete;

    // Whether `count` saves are held now, waiting at most `longest` for them.
    bool waitForHeld(int count, std::chrono::milliseconds longest = std::chrono::seconds(10))
    {
        std::unique_lock lock(m_state->mutex);
        return m_state->changed.wait_for(lock, longest, [&] { return m_state->waiting >= count; });
    }

    // Lets the held saves write, and every later one.
    void release()
    {
        std::lock_guard lock(m_state->mutex);
        m_state->released = true;
        m_state->changed.notify_all();
    }

private:
    struct State
    {
        std::mutex mutex;
        std::condition_variable changed;
        QStringList paths;
        int waiting = 0;
        bool released = false;
    };
    std::shared_ptr<State> m_state;
};

} // namespace velliper::test
