#pragma once

#include "account/AccountCredentialCache.h"
#include "account/AccountSessionProvider.h"
#include "account/AccountTokenKeychainStore.h"
#include "core/AccountCredentialsSource.h"
#include "foundation/SerialQueue.h"

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace velliper {

class UserDefaults;

// Who is signed in and with which tokens. The user id, the server session id and the two expiry
// texts live in the app-group settings shared with the companion input method
// (AccountSessionKeys); the tokens live
// only in the keychain item, never in a settings file: when the keychain cannot take them they
// are kept in memory for this process and the failure is logged without them. Token reads go
// through a cache that one keychain read per launch fills.
//
// Sign-in, sign-out and the application of a token refresh are serialised, and every sign-in and
// sign-out starts a new session number, so that a refresh that finishes late cannot bring back a
// session that has ended. Blocking and thread-safe; keychain work runs on the one serial queue
// "com.velliper.mac.account-credentials".
class AppGroupAccountSessionProvider final : public AccountSessionProvider,
                                             public AccountCredentialsSource
{
public:
    static constexpr char16_t kCredentialQueueLabel[] = u"com.velliper.mac.account-credentials";

    // Without a keychain store the tokens are kept in memory only.
    AppGroupAccountSessionProvider(UserDefaults& defaults,
                                   std::shared_ptr<AccountTokenKeychainStore> keychainStore);
    ~AppGroupAccountSessionProvider() override;

    // The process-wide store over the app-group settings and the keychain, made on first use.
    // It is the process's AccountCredentialsSource unless another source is installed
    // (AccountCredentialsDefault.cpp), whatever asks for tokens first.
    static std::shared_ptr<AppGroupAccountSessionProvider> shared();
    // Tests install their own; empty resets.
    static void setShared(std::shared_ptr<AppGroupAccountSessionProvider> provider);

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
    // The values trimmed, or the error of the first blank one.
    static AccountSessionValues validated(const AccountSessionValues& values);
    void storeSessionLocked(const AccountSessionValues& trimmed);
    // On the credential queue.
    bool storeCredentials(const QString& accessToken, const QString& refreshToken);
    AccountCredentialSnapshot loadCredentialsFromStorage();
    void removeSettingsTokens();

    UserDefaults& m_defaults;
    std::shared_ptr<AccountTokenKeychainStore> m_keychainStore;
    AccountCredentialCache m_credentialCache;
    SerialQueue m_credentialQueue;
    std::mutex m_sessionMutex; // sign-in, sign-out, refresh application
    std::atomic<quint64> m_sessionNumber {1};
    // m_sessionNumber once the sign-in or sign-out that moved it has finished.
    std::atomic<quint64> m_settledNumber {1};
};

} // namespace velliper
