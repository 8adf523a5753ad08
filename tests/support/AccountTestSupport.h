#pragma once

#include "account/AccountTokenKeychainStore.h"
#include "account/AppGroupAccountSessionProvider.h"
#include "account/SecretStoreBackend.h"
#include "platform/UserDefaults.h"
#include "support/LogCapture.h"

#include <QByteArray>
#include <QMap>
#include <QPair>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>

namespace velliper::test {

// Secret items in memory, with switches for the failures a real keychain can have.
class InMemorySecretBackend final : public SecretStoreBackend
{
public:
    std::atomic<bool> failReads {false};
    std::atomic<bool> failWrites {false};
    std::atomic<bool> failRemoves {false};
    std::atomic<int> reads {0};
    std::atomic<int> writes {0};
    // Called at the start of every read and write, outside the lock (to hold one while a test
    // acts).
    std::function<void()> beforeRead;
    std::function<void()> beforeWrite;

    std::optional<QByteArray> read(const QString& service, const QString& account) override
    {
        ++reads;
        if (beforeRead)
            beforeRead();
        std::lock_guard lock(m_mutex);
        if (failReads)
            return std::nullopt;
        const auto found = m_items.constFind({service, account});
        if (found == m_items.constEnd())
            return std::nullopt;
        return *found;
    }

    bool write(const QString& service, const QString& account, const QByteArray& data,
               const QString&) override
    {
        ++writes;
        if (beforeWrite)
            beforeWrite();
        std::lock_guard lock(m_mutex);
        if (failWrites)
            return false;
        m_items.insert({service, account}, data);
        return true;
    }

    bool remove(const QString& service, const QString& account) override
    {
        std::lock_guard lock(m_mutex);
        if (failRemoves)
            return false;
        m_items.remove({service, account});
        return true;
    }

    // Direct access for arranging and checking, bypassing the failure switches.
    void put(const QString& account, const QByteArray& data,
             const QString& service = QString::fromUtf16(AccountTokenKeychainStore::kService))
    {
        std::lock_guard lock(m_mutex);
        m_items.insert({service, account}, data);
    }
    std::optional<QByteArray> item(const QString& account,
                                   const QString& service
                                   = QString::fromUtf16(AccountTokenKeychainStore::kService)) const
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_items.constFind({service, account});
        return found == m_items.constEnd() ? std::nullopt : std::optional(*found);
    }
    int itemCount() const
    {
        std::lock_guard lock(m_mutex);
        return int(m_items.size());
    }

private:
    mutable std::mutex m_mutex;
    QMap<QPair<QString, QString>, QByteArray> m_items;
};

// A session store over the app-group settings of the running case and an in-memory keychain.
struct FakeKeychainSession
{
    std::shared_ptr<InMemorySecretBackend> backend = std::make_shared<InMemorySecretBackend>();
    std::shared_ptr<AccountTokenKeychainStore> keychain
        = std::make_shared<AccountTokenKeychainStore>(backend);
    std::shared_ptr<AppGroupAccountSessionProvider> provider
        = std::make_shared<AppGroupAccountSessionProvider>(UserDefaults::appGroupOrStandard(),
                                                           keychain);

    // A second store over the same settings and keychain, as the next launch would see them.
    std::shared_ptr<AppGroupAccountSessionProvider> relaunched() const
    {
        return std::make_shared<AppGroupAccountSessionProvider>(UserDefaults::appGroupOrStandard(),
                                                                keychain);
    }
};

AccountSessionValues sessionValues(const QString& userID, const QString& access,
                                   const QString& refresh,
                                   std::optional<QString> sessionID = std::nullopt);

// A real session store behind a count of its reads (every query: the user, the session id and
// number, the tokens): right after the read numbered `switchAfter` (from 1) it calls
// `switchUser`, on the thread that read, before that read's caller goes on. So a test can make
// another user sign in at each point where the code under test looks at the session. Writes go
// to the store uncounted. Thread-safe.
class SwitchingSessionProvider final : public AccountSessionProvider
{
public:
    SwitchingSessionProvider(std::shared_ptr<AccountSessionProvider> store,
                             std::function<void()> switchUser, int switchAfter = 0)
        : m_store(std::move(store))
        , m_switchUser(std::move(switchUser))
        , m_switchAfter(switchAfter)
    { }

    int reads() const { return m_reads; }
    bool hasSwitched() const { return m_switchAfter > 0 && m_reads >= m_switchAfter; }

    std::optional<QString> currentUserID() const override
    {
        return counted(m_store->currentUserID());
    }
    std::optional<QString> currentSessionID() const override
    {
        return counted(m_store->currentSessionID());
    }
    void signIn(const AccountSessionValues& values) override { m_store->signIn(values); }
    void signOut() override { m_store->signOut(); }
    AccountCredentialSnapshot credentials() override { return counted(m_store->credentials()); }
    quint64 sessionNumber() const override { return counted(m_store->sessionNumber()); }
    bool applyRefresh(quint64 number, const AccountSessionValues& values) override
    {
        return m_store->applyRefresh(number, values);
    }
    AccountSessionIdentity currentSession() const override
    {
        return counted(m_store->currentSession());
    }
    std::optional<AccountCredentialSnapshot> credentialsOfSession(quint64 number) override
    {
        return counted(m_store->credentialsOfSession(number));
    }

private:
    template<typename Value>
    Value counted(Value value) const
    {
        if (++m_reads == m_switchAfter)
            m_switchUser();
        return value;
    }

    std::shared_ptr<AccountSessionProvider> m_store;
    std::function<void()> m_switchUser;
    const int m_switchAfter;
    mutable std::atomic<int> m_reads {0};
};

// Every file under the case's HOME (settings files of every suite among them) that contains
// `text` as UTF-8 or inside base64.
QStringList filesContaining(const QString& text);

// Whether a Secret Service answers on the session bus (without starting one).
bool secretServiceReachable();

// Tests of the real keyring fail without one: tools/test-session starts it.
#define REQUIRE_SECRET_SERVICE()                                                                   \
    ASSERT_TRUE(::velliper::test::secretServiceReachable())                                        \
        << "no Secret Service on the session bus; run the tests through tools/test-session"

// Item names of the running case, so that cases running side by side on one keyring never meet.
AccountTokenKeychainStore::Names uniqueKeychainNames();

} // namespace velliper::test
