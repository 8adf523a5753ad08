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
    // Called at the start of every read, outside the lock (to hold a read while a test acts).
    std::function<void()> beforeRead;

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
