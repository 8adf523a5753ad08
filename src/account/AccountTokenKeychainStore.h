#pragma once

#include "account/SecretStoreBackend.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace velliper {

// Keeps the session's access and refresh token together in one secret item
// ("com.velliper.account-session" / "credentials.v1"). An older layout kept each token in an item
// of its own; the first read that finds no current item moves such a pair over. No operation
// throws: failures read as no item and write as false. Calls block; the session store makes them
// on its one credential queue, so a migration never races a write or a removal.
class AccountTokenKeychainStore
{
public:
    static constexpr char16_t kService[] = u"com.velliper.account-session";
    static constexpr char16_t kCredentialsAccount[] = u"credentials.v1";
    static constexpr char16_t kLegacyAccessTokenAccount[] = u"account.accessToken";
    static constexpr char16_t kLegacyRefreshTokenAccount[] = u"account.refreshToken";

    // The item's data: {"accessToken":…,"refreshToken":…} as compact JSON.
    struct Credentials
    {
        QString accessToken;
        QString refreshToken;

        QByteArray encoded() const;
        // Both members must be non-empty strings; anything else is no record.
        static std::optional<Credentials> decode(const QByteArray& data);
        bool operator==(const Credentials& other) const = default;
    };

    // Where the items live; the process-wide store uses the defaults.
    struct Names
    {
        QString service = QString::fromUtf16(kService);
        QString credentialsAccount = QString::fromUtf16(kCredentialsAccount);
        QString legacyAccessTokenAccount = QString::fromUtf16(kLegacyAccessTokenAccount);
        QString legacyRefreshTokenAccount = QString::fromUtf16(kLegacyRefreshTokenAccount);
    };

    explicit AccountTokenKeychainStore(std::shared_ptr<SecretStoreBackend> backend);
    AccountTokenKeychainStore(std::shared_ptr<SecretStoreBackend> backend, Names names);

    // The process-wide store over the desktop's Secret Service, made on first use with the
    // default names; tests install one with names of their own (empty resets).
    static std::shared_ptr<AccountTokenKeychainStore> shared();
    static void setShared(std::shared_ptr<AccountTokenKeychainStore> store);

    const Names& names() const { return m_names; }

    // The current pair, moving an older pair of items into the current item when needed.
    std::optional<Credentials> credentials();
    // Deletes the current item and both older items; failures are only logged by the backend.
    void removeCredentials();
    // Adds or replaces the item of `account`.
    bool setValue(const QByteArray& data, const QString& account);
    bool setCredentials(const Credentials& credentials);

private:
    std::optional<QString> legacyString(const QString& account);

    std::shared_ptr<SecretStoreBackend> m_backend;
    Names m_names;
};

} // namespace velliper
