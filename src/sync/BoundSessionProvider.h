#pragma once

#include "account/AccountSessionProvider.h"

#include <memory>

namespace velliper {

// The session store as one run of the data sync sees it: every token it hands out belongs to the
// session the run was made for, so a request of one user's run never carries another user's token,
// whoever signs in meanwhile. Once that session has ended, a read of the tokens throws
// UserChangedDuringPass and the request is given up unsent. Everything else is the store's.
//
// Blocking and thread-safe, as the store is; holds the store for its own life.
class BoundSessionProvider final : public AccountSessionProvider
{
public:
    BoundSessionProvider(std::shared_ptr<AccountSessionProvider> store, quint64 sessionNumber);

    std::optional<QString> currentUserID() const override;
    std::optional<QString> currentSessionID() const override;
    void signIn(const AccountSessionValues& values) override;
    void signOut() override;
    AccountCredentialSnapshot credentials() override;
    quint64 sessionNumber() const override;
    bool applyRefresh(quint64 number, const AccountSessionValues& values) override;
    AccountSessionIdentity currentSession() const override;
    std::optional<AccountCredentialSnapshot> credentialsOfSession(quint64 number) override;

private:
    std::shared_ptr<AccountSessionProvider> m_store;
    quint64 m_sessionNumber;
};

} // namespace velliper
