#include "speech/SessionRefresher.h"

#include "foundation/TestHooks.h"

#include <mutex>

namespace velliper {

namespace {

class NoRefresh final : public SessionRefresher
{
public:
    QString refreshSessionForAuthenticatedRetry(std::stop_token) override
    {
        throw SessionRefreshUnavailableError();
    }
};

struct RefresherSlot
{
    std::mutex mutex;
    std::shared_ptr<SessionRefresher> refresher;
};

RefresherSlot& slot()
{
    static auto* created = [] {
        auto* s = new RefresherSlot;
        registerTestReset([s] {
            std::lock_guard lock(s->mutex);
            s->refresher.reset();
        });
        return s;
    }();
    return *created;
}

} // namespace

SessionRefreshUnavailableError::SessionRefreshUnavailableError()
    : Error(QStringLiteral("SessionRefresher"), 1, QStringLiteral("登录异常请重试"))
{ }

std::shared_ptr<SessionRefresher> SessionRefresher::current()
{
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    if (!s.refresher)
        s.refresher = std::make_shared<NoRefresh>();
    return s.refresher;
}

void SessionRefresher::setCurrent(std::shared_ptr<SessionRefresher> refresher)
{
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    s.refresher = std::move(refresher);
}

} // namespace velliper
