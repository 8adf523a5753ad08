#include "dictionary/AccountDataSyncTrigger.h"

#include "foundation/TestHooks.h"

#include <mutex>

namespace velliper {

namespace {

struct Slot
{
    std::mutex mutex;
    std::shared_ptr<AccountDataSyncTrigger> trigger;
};

Slot& slot()
{
    static Slot* created = [] {
        auto* s = new Slot;
        registerTestReset([s] {
            std::lock_guard lock(s->mutex);
            s->trigger.reset();
        });
        return s;
    }();
    return *created;
}

} // namespace

std::shared_ptr<AccountDataSyncTrigger> AccountDataSyncTrigger::shared()
{
    std::lock_guard lock(slot().mutex);
    return slot().trigger;
}

void AccountDataSyncTrigger::setShared(std::shared_ptr<AccountDataSyncTrigger> trigger)
{
    std::lock_guard lock(slot().mutex);
    slot().trigger = std::move(trigger);
}

} // namespace velliper
