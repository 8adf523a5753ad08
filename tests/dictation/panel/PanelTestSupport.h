#pragma once

#include "dictation/panel/PanelScheduler.h"

#include <chrono>
#include <vector>

namespace velliper::test {

// Panel timers whose time moves only when the test advances it.
class ManualPanelScheduler final : public PanelScheduler
{
public:
    std::shared_ptr<DispatchWorkItem> schedule(std::chrono::milliseconds delay,
                                               std::function<void()> work) override
    {
        auto item = std::make_shared<DispatchWorkItem>();
        m_work.push_back({m_now + delay, item, std::move(work)});
        return item;
    }

    // Runs, in order of their due time, the work that falls due within `span` (and work that
    // such work schedules within it).
    void advance(std::chrono::milliseconds span)
    {
        const auto until = m_now + span;
        while (true) {
            auto next = m_work.end();
            for (auto it = m_work.begin(); it != m_work.end(); ++it) {
                if (it->due <= until && (next == m_work.end() || it->due < next->due))
                    next = it;
            }
            if (next == m_work.end())
                break;
            Entry entry = std::move(*next);
            m_work.erase(next);
            m_now = std::max(m_now, entry.due);
            if (!entry.item->isCancelled())
                entry.work();
        }
        m_now = until;
    }

    // Work scheduled and not cancelled.
    int pending() const
    {
        int count = 0;
        for (const Entry& entry : m_work)
            count += entry.item->isCancelled() ? 0 : 1;
        return count;
    }

private:
    struct Entry
    {
        std::chrono::milliseconds due;
        std::shared_ptr<DispatchWorkItem> item;
        std::function<void()> work;
    };
    std::chrono::milliseconds m_now {0};
    std::vector<Entry> m_work;
};

} // namespace velliper::test
