#pragma once

#include <QString>

#include <memory>

namespace velliper {

// What the dictionary asks of data sync: one pass after it changed entries on its own. Data sync
// installs its implementation; until then nothing is requested.
class AccountDataSyncTrigger
{
public:
    virtual ~AccountDataSyncTrigger() = default;

    // Starts a sync pass (or marks a follow-up of the running one) and returns at once; the
    // outcome is not reported. Called on the main thread.
    virtual void syncAll(const QString& reason) = 0;

    static std::shared_ptr<AccountDataSyncTrigger> shared();
    static void setShared(std::shared_ptr<AccountDataSyncTrigger> trigger);
};

} // namespace velliper
