#pragma once

#include <QString>

#include <memory>
#include <stop_token>
#include <utility>

namespace velliper {

// The account's one shared token refresh, as recognition uses it after the service rejected its
// token. Unless a test installs its own, it is the account client's
// refreshSessionForAuthenticatedRetry(), which throws AuthSessionExpiredError when the service
// rejects the refresh or there is no session to refresh.
class SessionRefresher
{
public:
    virtual ~SessionRefresher() = default;

    // Blocking; any thread. Returns the new access token, or throws why there is none.
    virtual QString refreshSessionForAuthenticatedRetry(std::stop_token stop = {}) = 0;

    static std::shared_ptr<SessionRefresher> shared();
    // An empty pointer restores the account client's refresh.
    static void setShared(std::shared_ptr<SessionRefresher> refresher);
};

} // namespace velliper
