/*
 * Reads, writes and deletes the session's token pair through a SecretStoreBackend, as one JSON
 * item. credentials() tries that item first and falls back to the two older single-token items,
 * which it rewrites through setCredentials() and deletes only once that write has succeeded.
 * Writes go through setValue(), which adds the label and logs a failure. The object keeps no copy
 * of the tokens and holds no lock, so each read asks the backend again and callers must run the
 * calls one at a time.
 */
#include "account/AccountTokenKeychainStore.h"

#include "account/SecretServiceBackend.h"
#include "foundation/Json.h"
#include "foundation/Logging.h"
#include "foundation/ProcessWide.h"
#include "foundation/Text.h"

#include <QJsonObject>
#include <QStringDecoder>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

QString itemLabel(const QString& account)
{
    // The account name fills %1, so the item "credentials.v1" gets a label ending in
    // "(credentials.v1)".
    return u"桥岚输入法 账号登录凭据 (%1)"_s.arg(account);
}

} // namespace

QByteArray AccountTokenKeychainStore::Credentials::encoded() const
{
    QJsonObject object;
    object.insert(u"accessToken"_s, accessToken);
    object.insert(u"refreshToken"_s, refreshToken);
    return json::toCompactBytes(object);
}

std::optional<AccountTokenKeychainStore::Credentials>
AccountTokenKeychainStore::Credentials::decode(const QByteArray& data)
{
    try {
        const QJsonObject object = json::parseObject(data);
        Credentials credentials {json::requireString(object, u"accessToken"_s),
                                 json::requireString(object, u"refreshToken"_s)};
        // A record such as {"accessToken":"a","refreshToken":""} counts as none, which sends
        // credentials() on to the older items.
        if (credentials.accessToken.isEmpty() || credentials.refreshToken.isEmpty())
            return std::nullopt;
        return credentials;
    } catch (const JsonDecodingError&) {
        return std::nullopt;
    }
}

AccountTokenKeychainStore::AccountTokenKeychainStore(std::shared_ptr<SecretStoreBackend> backend)
    : AccountTokenKeychainStore(std::move(backend), Names())
{ }

AccountTokenKeychainStore::AccountTokenKeychainStore(std::shared_ptr<SecretStoreBackend> backend,
                                                     Names names)
    : m_backend(std::move(backend))
    , m_names(std::move(names))
{ }

namespace {

ProcessWide<std::shared_ptr<AccountTokenKeychainStore>>& sharedSlot()
{
    // Allocated and never deleted, so the slot still exists while other static objects are
    // destroyed at exit.
    static auto* slot = new ProcessWide<std::shared_ptr<AccountTokenKeychainStore>>;
    return *slot;
}

} // namespace

std::shared_ptr<AccountTokenKeychainStore> AccountTokenKeychainStore::shared()
{
    return sharedSlot().getOrCreate([] {
        return std::make_shared<AccountTokenKeychainStore>(
            std::make_shared<SecretServiceBackend>());
    });
}

void AccountTokenKeychainStore::setShared(std::shared_ptr<AccountTokenKeychainStore> store)
{
    sharedSlot().set(std::move(store));
}

std::optional<AccountTokenKeychainStore::Credentials> AccountTokenKeychainStore::credentials()
{
    // An unreadable or incomplete current item counts as missing; the next write replaces it.
    if (const auto data = m_backend->read(m_names.service, m_names.credentialsAccount)) {
        if (auto current = Credentials::decode(*data))
            return current;
    }

    const auto access = legacyString(m_names.legacyAccessTokenAccount);
    if (!access)
        return std::nullopt;
    const auto refresh = legacyString(m_names.legacyRefreshTokenAccount);
    if (!refresh)
        return std::nullopt;

    const Credentials migrated {*access, *refresh};
    // The older items go only after the new one is written. If the write fails they stay, the pair
    // is still returned, and the next call tries the move again.
    if (setCredentials(migrated)) {
        m_backend->remove(m_names.service, m_names.legacyAccessTokenAccount);
        m_backend->remove(m_names.service, m_names.legacyRefreshTokenAccount);
        qCInfo(lcAccountKeychain()) << "[Keychain] legacy.migrated";
    }
    return migrated;
}

void AccountTokenKeychainStore::removeCredentials()
{
    // The older items must go too, or the next credentials() call would find them and bring the
    // removed session back. One failed deletion does not stop the others from being tried.
    m_backend->remove(m_names.service, m_names.credentialsAccount);
    m_backend->remove(m_names.service, m_names.legacyAccessTokenAccount);
    m_backend->remove(m_names.service, m_names.legacyRefreshTokenAccount);
}

bool AccountTokenKeychainStore::setValue(const QByteArray& data, const QString& account)
{
    const bool stored = m_backend->write(m_names.service, account, data, itemLabel(account));
    if (!stored)
        qCWarning(lcAccountKeychain()).noquote() << "[Keychain] write.failed account=" + account;
    return stored;
}

bool AccountTokenKeychainStore::setCredentials(const Credentials& credentials)
{
    return setValue(credentials.encoded(), m_names.credentialsAccount);
}

std::optional<QString> AccountTokenKeychainStore::legacyString(const QString& account)
{
    const auto data = m_backend->read(m_names.service, account);
    if (!data)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The conversion to QString is what runs the decoder, so hasError() has to be asked after it.
    const QString text = decoder(*data);
    if (decoder.hasError())
        return std::nullopt;
    return trimmedNonEmpty(text);
}

} // namespace velliper
