/*
 * Forwards each call to a shared store, with the session number fixed at construction used in one
 * place only, the token read in credentials().
 */
#include "sync/BoundSessionProvider.h"

#include "sync/AccountDataSyncRun.h"

namespace velliper {

BoundSessionProvider::BoundSessionProvider(std::shared_ptr<AccountSessionProvider> store,
                                           quint64 sessionNumber)
    : m_store(std::move(store))
    , m_sessionNumber(sessionNumber)
{ }

std::optional<QString> BoundSessionProvider::currentUserID() const
{
    return m_store->currentUserID();
}

std::optional<QString> BoundSessionProvider::currentSessionID() const
{
    return m_store->currentSessionID();
}

void BoundSessionProvider::signIn(const AccountSessionValues& values)
{
    m_store->signIn(values);
}

void BoundSessionProvider::signOut()
{
    m_store->signOut();
}

AccountCredentialSnapshot BoundSessionProvider::credentials()
{
    // Asking by number makes the check and the read one call to the store. Comparing
    // currentSession() first and reading the tokens afterwards would leave a gap in which another
    // sign-in could come between.
    auto credentials = m_store->credentialsOfSession(m_sessionNumber);
    if (!credentials)
        throw UserChangedDuringPass();
    return *credentials;
}

quint64 BoundSessionProvider::sessionNumber() const
{
    // This is the store's present number, which can differ from m_sessionNumber.
    return m_store->sessionNumber();
}

bool BoundSessionProvider::applyRefresh(quint64 number, const AccountSessionValues& values)
{
    return m_store->applyRefresh(number, values);
}

AccountSessionIdentity BoundSessionProvider::currentSession() const
{
    return m_store->currentSession();
}

std::optional<AccountCredentialSnapshot> BoundSessionProvider::credentialsOfSession(quint64 number)
{
    return m_store->credentialsOfSession(number);
}

} // namespace velliper
