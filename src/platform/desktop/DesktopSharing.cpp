/*
 * Keeps the process-wide sharing backend in a slot that is never deleted: shared() has the XDG
 * backend made when the slot needs one, and setShared() puts another in its place.
 */
#include "platform/desktop/DesktopSharing.h"

#include "foundation/ProcessWide.h"
#include "platform/desktop/XdgDesktopSharing.h"

namespace velliper {

namespace {

ProcessWide<std::shared_ptr<DesktopSharing>>& sharedSlot()
{
    static auto* slot = new ProcessWide<std::shared_ptr<DesktopSharing>>;
    return *slot;
}

} // namespace

std::shared_ptr<DesktopSharing> DesktopSharing::shared()
{
    return sharedSlot().getOrCreate([] { return std::make_shared<XdgDesktopSharing>(); });
}

void DesktopSharing::setShared(std::shared_ptr<DesktopSharing> sharing)
{
    sharedSlot().set(std::move(sharing));
}

} // namespace velliper
