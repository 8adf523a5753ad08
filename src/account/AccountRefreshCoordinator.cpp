/*
 * Runs one token refresh at a time and hands its result to the callers waiting on a shared future.
 */
#include "account/AccountRefreshCoordinator.h"

namespace velliper {

AccountRefreshCoordinator& AccountRefreshCoordinator::shared()
{
    // Allocated once and never deleted, so it outlives static destruction at exit.
    static auto* coordinator = new AccountRefreshCoordinator;
    return *coordinator;
}

QString AccountRefreshCoordinator::refreshedToken(
    const void* owner, quint64 session,
    const std::function<std::optional<QString>()>& alreadyRefreshed,
    const std::function<QString()>& refresh)
{
    std::unique_lock lock(m_mutex);
    while (m_flight) {
        // Copied under the lock, because the slot may be reset once it is released.
        const Flight flight = *m_flight;
        lock.unlock();
        if (flight.owner == owner && flight.session == session)
            return flight.token.get();
        // wait() ignores the other session's token or error; the loop then checks the slot again,
        // as another caller may have filled it.
        flight.token.wait();
        lock.lock();
    }
    if (alreadyRefreshed) {
        if (auto token = alreadyRefreshed())
            return *token;
    }

    std::promise<QString> promise;
    const auto token = promise.get_future().share();
    m_flight = Flight {owner, session, token};
    lock.unlock();
    std::exception_ptr failure;
    QString refreshed;
    try {
        refreshed = refresh();
    } catch (...) {
        failure = std::current_exception();
    }
    // The slot is free before anyone is woken, so a woken caller never finds this flight again.
    lock.lock();
    m_flight.reset();
    lock.unlock();
    if (failure)
        promise.set_exception(failure);
    else
        promise.set_value(refreshed);
    return token.get();
}

} // namespace velliper
