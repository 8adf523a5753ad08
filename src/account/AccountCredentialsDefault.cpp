#include "account/AppGroupAccountSessionProvider.h"
#include "core/AccountCredentialsSource.h"

namespace velliper {

namespace {

std::shared_ptr<AccountCredentialsSource> sharedSessionStore()
{
    return AppGroupAccountSessionProvider::shared();
}

bool registerSharedSessionStore() noexcept
{
    AccountCredentialsSource::registerDefaultSource(&sharedSessionStore);
    return true;
}

} // namespace

} // namespace velliper

// Runs before main(): the shared session store is the credential source of every program that
// links the account area, before anything has asked for it. The name is what the link option
// of velliper_account refers to.
extern "C" const bool velliperAccountDefaultCredentials;
extern "C" const bool velliperAccountDefaultCredentials = velliper::registerSharedSessionStore();
