#include "account/AccountCredentialCache.h"

namespace velliper {

AccountCredentialSnapshot AccountCredentialCache::currentOrEmptyLocked() const
{
    return m_snapshot.value_or(AccountCredentialSnapshot {});
}

AccountCredentialSnapshot AccountCredentialCache::resolve(const Loader& loader)
{
    std::unique_lock lock(m_mutex);
    if (m_snapshot)
        return *m_snapshot;

    const quint64 generation = m_generation;
    if (m_load.valid()) {
        const auto load = m_load;
        lock.unlock();
        const AccountCredentialSnapshot loaded = load.get();
        lock.lock();
        return generation == m_generation ? loaded : currentOrEmptyLocked();
    }

    std::promise<AccountCredentialSnapshot> promise;
    const auto load = promise.get_future().share();
    m_load = load;
    lock.unlock();
    AccountCredentialSnapshot read;
    try {
        read = loader();
    } catch (...) {
        // Token reads never fail: a load that breaks reads as no tokens.
    }
    promise.set_value(read);
    const AccountCredentialSnapshot loaded = load.get();
    lock.lock();
    if (generation != m_generation)
        return currentOrEmptyLocked(); // a replacement won; this read is older than it
    m_load = {};
    m_snapshot = loaded;
    return loaded;
}

void AccountCredentialCache::replace(const AccountCredentialSnapshot& snapshot)
{
    std::lock_guard lock(m_mutex);
    ++m_generation;
    m_load = {}; // the read in flight still finishes, but its result loses
    m_snapshot = snapshot;
}

} // namespace velliper
