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
std::vector<std::function<void()>>& hooks()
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

void runTestResets()
{
    std::vector<std::function<void()>> copy;
    {
        std::lock_guard lock(hooksMutex());
        copy = hooks();
    }
    for (auto& reset : copy)
        reset();
}

} // namespace velliper
