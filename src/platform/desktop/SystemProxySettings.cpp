/*
 * Keeps the process-wide source of proxy settings in a slot that is never deleted, so it outlives
 * static destruction: shared() supplies the desktop's settings by default, and setShared()
 * installs another source.
 */
#include "platform/desktop/SystemProxySettings.h"

#include "foundation/ProcessWide.h"
#include "platform/desktop/DesktopProxySettings.h"

namespace velliper {

namespace {

ProcessWide<std::shared_ptr<SystemProxySettings>>& sharedSlot()
{
    static auto* slot = new ProcessWide<std::shared_ptr<SystemProxySettings>>;
    return *slot;
}

} // namespace

std::shared_ptr<SystemProxySettings> SystemProxySettings::shared()
{
    return sharedSlot().getOrCreate([] { return std::make_shared<DesktopProxySettings>(); });
}

void SystemProxySettings::setShared(std::shared_ptr<SystemProxySettings> settings)
{
    sharedSlot().set(std::move(settings));
}

} // namespace velliper
