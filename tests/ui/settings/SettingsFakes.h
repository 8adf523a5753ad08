#pragma once

#include "foundation/Error.h"
#include "ui/settings/LoginItemService.h"

#include <QStringList>

namespace velliper::test {

// A login item whose answers the test scripts: the status after each call, and whether the
// next register or unregister throws.
class FakeLoginItem : public LoginItemService
{
public:
    LoginItemStatus status() const override { return current; }
    void registerItem() override
    {
        calls << QStringLiteral("register");
        if (failNext)
            throw Error(QStringLiteral("SMAppServiceErrorDomain"), 1);
        current = afterRegister;
    }
    void unregisterItem() override
    {
        calls << QStringLiteral("unregister");
        if (failNext)
            throw Error(QStringLiteral("SMAppServiceErrorDomain"), 1);
        current = LoginItemStatus::NotRegistered;
    }
    bool openSystemSettings() override
    {
        calls << QStringLiteral("settings");
        return true;
    }

    LoginItemStatus current = LoginItemStatus::NotRegistered;
    LoginItemStatus afterRegister = LoginItemStatus::Enabled;
    bool failNext = false;
    QStringList calls;
};

} // namespace velliper::test
