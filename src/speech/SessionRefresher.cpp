/*
 * Keeps one token refresher for the whole process. Asking for it before one is installed builds an
 * adapter, and that adapter sets up a new account client for each refresh and passes the caller's
 * stop token on through the client's configuration.
 */
#include "speech/SessionRefresher.h"

#include "account/AccountAPIClient.h"
#include "foundation/ProcessWide.h"

namespace velliper {

namespace {

// The account client's one shared refresh of the process.
class AccountClientRefresher final : public SessionRefresher
{
public:
    QString refreshSessionForAuthenticatedRetry(std::stop_token stop) override
    {
        AccountAPIClient::Configuration configuration;
        configuration.stop = std::move(stop);
        return AccountAPIClient(std::move(configuration)).refreshSessionForAuthenticatedRetry();
    }
};

ProcessWide<std::shared_ptr<SessionRefresher>>& slot()
{
    // Allocated once and never deleted, so the slot stays usable while other static objects are
    // destroyed at exit.
    static auto* created = new ProcessWide<std::shared_ptr<SessionRefresher>>;
    return *created;
}

} // namespace

std::shared_ptr<SessionRefresher> SessionRefresher::shared()
{
    return slot().getOrCreate([] { return std::make_shared<AccountClientRefresher>(); });
}

void SessionRefresher::setShared(std::shared_ptr<SessionRefresher> refresher)
{
    slot().set(std::move(refresher));
}

} // namespace velliper
