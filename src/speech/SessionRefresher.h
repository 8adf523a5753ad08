#pragma once

#include "foundation/Error.h"

#include <QString>

#include <memory>
#include <stop_token>

namespace velliper {

// The account's one shared token refresh, as recognition uses it after the service rejected its
// token. The account client installs itself as the process-wide refresher; until then every
// refresh fails with SessionRefreshUnavailableError.
class SessionRefresher
{
public:
    virtual ~SessionRefresher() = default;

    // Blocking; any thread. Returns the new access token, or throws why there is none.
    virtual QString refreshSessionForAuthenticatedRetry(std::stop_token stop = {}) = 0;

    static std::shared_ptr<SessionRefresher> current();
    // An empty pointer restores the refresher that cannot refresh.
    static void setCurrent(std::shared_ptr<SessionRefresher> refresher);
};

// No refresher is installed, so no new token can be had.
class SessionRefreshUnavailableError : public Error
{
public:
    SessionRefreshUnavailableError();
};

} // namespace velliper
