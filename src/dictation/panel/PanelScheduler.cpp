/*
 * Runs delayed work through one-shot Qt timers and hands the caller a shared item through which
 * the work can be cancelled until it starts.
 */
#include "dictation/panel/PanelScheduler.h"

#include <QCoreApplication>
#include <QTimer>

namespace velliper {

namespace {

class MainThreadScheduler final : public PanelScheduler
{
public:
    std::shared_ptr<DispatchWorkItem> schedule(std::chrono::milliseconds delay,
                                               std::function<void()> work) override
    {
        auto item = std::make_shared<DispatchWorkItem>();
        QTimer::singleShot(delay, QCoreApplication::instance(), [item, work = std::move(work)] {
            // Checked when the timer fires: cancelling leaves the timer running and just skips the
            // work.
            if (!item->isCancelled())
                work();
        });
        return item;
    }
};

} // namespace

std::shared_ptr<PanelScheduler> PanelScheduler::mainThread()
{
    return std::make_shared<MainThreadScheduler>();
}

} // namespace velliper
