#include "core/AccountCredentialsSource.h"

#include "foundation/ProcessWide.h"

namespace velliper {

namespace {

class NoCredentials final : public AccountCredentialsSource
{
public:
    AccountCredentialSnapshot credentials() override { return {}; }
};

ProcessWide<std::shared_ptr<AccountCredentialsSource>>& slot()
{
    static auto* created = new ProcessWide<std::shared_ptr<AccountCredentialsSource>>;
    return *created;
}

} // namespace

std::shared_ptr<AccountCredentialsSource> AccountCredentialsSource::current()
{
    return slot().getOrCreate([] { return std::make_shared<NoCredentials>(); });
}

void AccountCredentialsSource::setCurrent(std::shared_ptr<AccountCredentialsSource> source)
{
    slot().set(std::move(source));
}

} // namespace velliper
