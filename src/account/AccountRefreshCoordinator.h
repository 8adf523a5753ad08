#pragma once

#include <QString>

#include <functional>
#include <future>
#include <mutex>
#include <optional>

namespace velliper {

// The one token refresh of the process. Callers that get a 401 for the same session at the same
// time wait for one refresh and share its token or its error; the refresh runs on the thread of
// the caller that started it. A caller arriving after that refresh finished gets the token it
// produced instead of starting another one.
class AccountRefreshCoordinator
{
public:
    static AccountRefreshCoordinator& shared();

    // `owner` and `session` name the session store and its session; only callers of the same
    // session join a refresh (others wait for it to end, then go on). Under the coordinator's
    // lock, `alreadyRefreshed` may return a token that makes a new refresh needless.
    QString refreshedToken(const void* owner, quint64 session,
                           const std::function<std::optional<QString>()>& alreadyRefreshed,
                           const std::function<QString()>& refresh);

private:
    struct Flight
    {
        const void* owner = nullptr;
        quint64 session = 0;
        std::shared_future<QString> token;
    };

    std::mutex m_mutex;
    std::optional<Flight> m_flight;
};

} // namespace velliper
