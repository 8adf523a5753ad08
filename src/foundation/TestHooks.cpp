/*
 * Keeps two process-wide lists of callbacks, drains and resets, behind one mutex, and runs them in
 * registration order. Entries are never removed, so whatever a callback captures must stay valid
 * for every later run.
 */
#include "foundation/TestHooks.h"

#include <mutex>
#include <vector>

namespace velliper {

namespace {
std::mutex& hooksMutex()
{
    static std::mutex mutex;
    return mutex;
}
// A function-local static is built on first use, so static initializers elsewhere can register
// safely.
std::vector<std::function<void()>>& hooks()
{
    static std::vector<std::function<void()>> list;
    return list;
}
std::vector<std::function<void()>>& drains()
{
    static std::vector<std::function<void()>> list;
    return list;
}
} // namespace

void registerTestReset(std::function<void()> reset)
{
    std::lock_guard lock(hooksMutex());
    hooks().push_back(std::move(reset));
}

void registerTestDrain(std::function<void()> drain)
{
    std::lock_guard lock(hooksMutex());
    drains().push_back(std::move(drain));
}

void runTestResets()
{
    std::vector<std::function<void()>> drainCopy;
    std::vector<std::function<void()>> resetCopy;
    {
        // Callbacks run from copies, without the lock, so one may register another without
        // deadlocking; the newcomer first runs in the next call.
        std::lock_guard lock(hooksMutex());
        drainCopy = drains();
        resetCopy = hooks();
    }
    for (auto& drain : drainCopy)
        drain();
    for (auto& reset : resetCopy)
        reset();
}

} // namespace velliper
