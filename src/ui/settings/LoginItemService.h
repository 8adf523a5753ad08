#pragma once

#include <QString>

#include <memory>

namespace velliper {

// Whether the application starts when the user logs in.
enum class LoginItemStatus { NotRegistered, Enabled, RequiresApproval, NotFound };

// The desktop's login items, as far as this application's own entry goes. Called on the main
// thread; register and unregister throw velliper::Error when the entry cannot be changed.
class LoginItemService
{
public:
    virtual ~LoginItemService() = default;
    virtual LoginItemStatus status() const = 0;
    virtual void registerItem() = 0;
    virtual void unregisterItem() = 0;
    // Shows where the user approves login items; false when the desktop has no such place.
    virtual bool openSystemSettings() = 0;
};

} // namespace velliper
