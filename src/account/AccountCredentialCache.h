#pragma once

#include "core/AccountCredentialsSource.h"

#include <functional>
#include <future>
#include <mutex>
#include <optional>

namespace velliper {

// The session store's token cache. Concurrent first reads share one load; every replacement
// (sign-in, refresh, sign-out) bumps a generation, and a load that started before a replacement
// neither reaches the cache nor a reader that joined it. Once filled, only replace() changes it.
class AccountCredentialCache
{
public:
    using Loader = std::function<AccountCredentialSnapshot()>;

    // The cached snapshot, or the result of the load in flight, or of a new load by `loader` (run
    // on the calling thread; a load that throws reads as no tokens).
    AccountCredentialSnapshot resolve(const Loader& loader);
    void replace(const AccountCredentialSnapshot& snapshot);

private:
    AccountCredentialSnapshot currentOrEmptyLocked() const;

    std::mutex m_mutex;
    std::optional<AccountCredentialSnapshot> m_snapshot;
    std::shared_future<AccountCredentialSnapshot> m_load;
    quint64 m_generation = 0;
};

} // namespace velliper
