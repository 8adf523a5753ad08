#pragma once

#include "foundation/ThreadExecutor.h"

#include <chrono>
#include <functional>
#include <memory>

namespace velliper {

// Delayed work on the main thread that can be cancelled before it runs: the panel's hide and
// toast timers. Tests substitute one whose time they move themselves.
//
// Main thread only.
class PanelScheduler
{
public:
    virtual ~PanelScheduler() = default;

    // Runs `work` on the main thread after `delay`, unless the item is cancelled first.
    virtual std::shared_ptr<DispatchWorkItem> schedule(std::chrono::milliseconds delay,
                                                       std::function<void()> work)
        = 0;

    // Qt timers on the main thread's event loop.
    static std::shared_ptr<PanelScheduler> mainThread();
};

} // namespace velliper
