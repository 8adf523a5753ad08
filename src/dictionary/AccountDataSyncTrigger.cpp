/*
 * Keeps one process-wide sync trigger, which setShared() replaces and shared() hands out.
 */
#include "dictionary/AccountDataSyncTrigger.h"

#include "foundation/ProcessWide.h"

namespace velliper {

namespace {

ProcessWide<std::shared_ptr<AccountDataSyncTrigger>>& slot()
{
    // Never deleted, so the slot stays usable while other static objects are destroyed at exit.
    static auto* created = new ProcessWide<std::shared_ptr<AccountDataSyncTrigger>>;
    return *created;
}

} // namespace

std::shared_ptr<AccountDataSyncTrigger> AccountDataSyncTrigger::shared()
{
    return slot().get();
}

void AccountDataSyncTrigger::setShared(std::shared_ptr<AccountDataSyncTrigger> trigger)
{
    slot().set(std::move(trigger));
}

} // namespace velliper
