#include "core/AccountCredentialsSource.h"

#include "foundation/TestHooks.h"

#include <mutex>

namespace velliper {

namespace {

class NoCredentials final : public AccountCredentialsSource
{
public:
    AccountCredentialSnapshot credentials() override { return {}; }
};

struct SourceSlot
{
    std::mutex mutex;
    std::shared_ptr<AccountCredentialsSource> source;
};

SourceSlot& slot()
{
    static auto* created = [] {
        auto* s = new SourceSlot;
        registerTestReset([s] {
            std::lock_guard lock(s->mutex);
            s->source.reset();
        });
        return s;
    }();
    return *created;
}

} // namespace

std::shared_ptr<AccountCredentialsSource> AccountCredentialsSource::current()
{
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    if (!s.source)
        s.source = std::make_shared<NoCredentials>();
    return s.source;
}

void AccountCredentialsSource::setCurrent(std::shared_ptr<AccountCredentialsSource> source)
{
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    s.source = std::move(source);
}

} // namespace velliper
