#include "core/AccountCredentialsSource.h"

#include "foundation/ProcessWide.h"

#include <atomic>

namespace velliper {

namespace {

class NoCredentials final : public AccountCredentialsSource
{
public:
    AccountCredentialSnapshot credentials() override { return {}; }
};

ProcessWide<std::shared_ptr<AccountCredentialsSource>>& installedSlot()
{
    static auto* created = new ProcessWide<std::shared_ptr<AccountCredentialsSource>>;
    return *created;
}

// Constant-initialised, so a registration from another library's static initialiser cannot
// run before it exists.
constinit std::atomic<AccountCredentialsSource::DefaultSource> defaultSource {nullptr};

} // namespace

std::shared_ptr<AccountCredentialsSource> AccountCredentialsSource::shared()
{
    if (auto installed = installedSlot().get())
        return installed;
    // Outside any lock: the default source may create its store, which may read settings.
    if (const DefaultSource make = defaultSource.load()) {
        if (auto source = make())
            return source;
    }
    static const auto none = std::make_shared<NoCredentials>();
    return none;
}

void AccountCredentialsSource::setShared(std::shared_ptr<AccountCredentialsSource> source)
{
    installedSlot().set(std::move(source));
}

void AccountCredentialsSource::registerDefaultSource(DefaultSource source) noexcept
{
    defaultSource.store(source);
}

} // namespace velliper
