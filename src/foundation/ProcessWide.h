#pragma once

#include "foundation/TestHooks.h"

#include <mutex>
#include <utility>

namespace velliper {

// A process-wide value (a shared service, a factory) that tests may replace; it is cleared between
// test cases. Create instances once and never destroy them:
//   static auto* slot = new ProcessWide<std::shared_ptr<Client>>;
template<typename T>
class ProcessWide
{
public:
    ProcessWide()
    {
        registerTestReset([this] { set(T {}); });
    }
    ProcessWide(const ProcessWide&) = delete;
    ProcessWide& operator=(const ProcessWide&) = delete;

    T get() const
    {
        std::lock_guard lock(m_mutex);
        return m_value;
    }

    // The value, made by `make` first when it is empty.
    template<typename Make>
    T getOrCreate(Make&& make)
    {
        std::lock_guard lock(m_mutex);
        if (!m_value)
            m_value = make();
        return m_value;
    }

    void set(T value)
    {
        T old;
        {
            std::lock_guard lock(m_mutex);
            old = std::exchange(m_value, std::move(value));
        }
        // `old` is released here, outside the lock: its destructor may call back into the slot.
    }

private:
    mutable std::mutex m_mutex;
    T m_value {};
};

} // namespace velliper
