#include "account/AppGroupAccountSessionProvider.h"

#include "account/AccountSessionError.h"
#include "foundation/Logging.h"
#include "foundation/ProcessWide.h"
#include "foundation/Text.h"
#include "platform/UserDefaults.h"

namespace velliper {

namespace {

QString key(const char16_t* name)
{
    return QString::fromUtf16(name);
}

std::optional<QString> trimmedOptional(const std::optional<QString>& text)
{
    return text ? trimmedNonEmpty(*text) : std::nullopt;
}

std::optional<QString> storedText(const UserDefaults& defaults, const char16_t* name)
{
    return trimmedOptional(defaults.string(key(name)));
}

ProcessWide<std::shared_ptr<AppGroupAccountSessionProvider>>& sharedSlot()
{
    static auto* slot = new ProcessWide<std::shared_ptr<AppGroupAccountSessionProvider>>;
    return *slot;
}

} // namespace

AppGroupAccountSessionProvider::AppGroupAccountSessionProvider(
    UserDefaults& defaults, std::shared_ptr<AccountTokenKeychainStore> keychainStore)
    : m_defaults(defaults)
    , m_keychainStore(std::move(keychainStore))
    , m_credentialQueue(QString::fromUtf16(kCredentialQueueLabel))
{ }

AppGroupAccountSessionProvider::~AppGroupAccountSessionProvider() = default;

std::shared_ptr<AppGroupAccountSessionProvider> AppGroupAccountSessionProvider::shared()
{
    return sharedSlot().getOrCreate([] {
        return std::make_shared<AppGroupAccountSessionProvider>(
            UserDefaults::appGroupOrStandard(), AccountTokenKeychainStore::shared());
    });
}

void AppGroupAccountSessionProvider::setShared(
    std::shared_ptr<AppGroupAccountSessionProvider> provider)
{
    sharedSlot().set(std::move(provider));
}

std::optional<QString> AppGroupAccountSessionProvider::currentUserID() const
{
    return storedText(m_defaults, kCurrentUserIDKey);
}

std::optional<QString> AppGroupAccountSessionProvider::currentSessionID() const
{
    return storedText(m_defaults, kSessionIDKey);
}

quint64 AppGroupAccountSessionProvider::sessionNumber() const
{
    return m_sessionNumber.load();
}

AccountSessionValues AppGroupAccountSessionProvider::validated(const AccountSessionValues& values)
{
    AccountSessionValues trimmed;
    const auto userID = trimmedNonEmpty(values.userID);
    if (!userID)
        throw AccountSessionError(AccountSessionError::Case::InvalidUserID);
    trimmed.userID = *userID;
    trimmed.accessToken = trimmedOptional(values.accessToken);
    if (!trimmed.accessToken)
        throw AccountSessionError(AccountSessionError::Case::InvalidAccessToken);
    trimmed.refreshToken = trimmedOptional(values.refreshToken);
    if (!trimmed.refreshToken)
        throw AccountSessionError(AccountSessionError::Case::InvalidRefreshToken);
    trimmed.sessionID = trimmedOptional(values.sessionID);
    trimmed.accessTokenExpiresAt = trimmedOptional(values.accessTokenExpiresAt);
    trimmed.refreshTokenExpiresAt = trimmedOptional(values.refreshTokenExpiresAt);
    return trimmed;
}

void AppGroupAccountSessionProvider::signIn(const AccountSessionValues& values)
{
    const AccountSessionValues trimmed = validated(values);
    std::lock_guard lock(m_sessionMutex);
    ++m_sessionNumber;
    storeSessionLocked(trimmed);
}

bool AppGroupAccountSessionProvider::applyRefresh(quint64 number,
                                                  const AccountSessionValues& values)
{
    const AccountSessionValues trimmed = validated(values);
    std::lock_guard lock(m_sessionMutex);
    if (number != m_sessionNumber.load()) {
        qCInfo(lcAccount()) << "[Account] refresh.discarded reason=session_ended";
        return false;
    }
    storeSessionLocked(trimmed);
    return true;
}

void AppGroupAccountSessionProvider::storeSessionLocked(const AccountSessionValues& trimmed)
{
    m_defaults.set(key(kCurrentUserIDKey), trimmed.userID);
    // A refresh that does not repeat a value keeps the stored one.
    const std::pair<const char16_t*, const std::optional<QString>*> optionalValues[] = {
        {kSessionIDKey, &trimmed.sessionID},
        {kAccessTokenExpiresAtKey, &trimmed.accessTokenExpiresAt},
        {kRefreshTokenExpiresAtKey, &trimmed.refreshTokenExpiresAt},
    };
    for (const auto& [name, value] : optionalValues) {
        if (*value)
            m_defaults.set(key(name), **value);
    }

    const QString access = *trimmed.accessToken;
    const QString refresh = *trimmed.refreshToken;
    m_credentialQueue.sync([&] { storeCredentials(access, refresh); });
    removeSettingsTokens();
    m_defaults.synchronize();
    m_credentialCache.replace({access, refresh});
}

bool AppGroupAccountSessionProvider::storeCredentials(const QString& accessToken,
                                                      const QString& refreshToken)
{
    if (!m_keychainStore) {
        qCWarning(lcAccount()) << "[Account] credentials.memory_only reason=no_keychain";
        return false;
    }
    if (m_keychainStore->setCredentials({accessToken, refreshToken}))
        return true;
    qCWarning(lcAccount()) << "[Account] credentials.memory_only reason=keychain_write_failed";
    // An older pair left in the keychain would come back at the next launch under this user.
    m_keychainStore->removeCredentials();
    return false;
}

void AppGroupAccountSessionProvider::removeSettingsTokens()
{
    for (const char16_t* name : {kLegacyAccessTokenKey, kLegacyRefreshTokenKey}) {
        if (m_defaults.contains(key(name)))
            m_defaults.removeObject(key(name));
    }
}

AccountCredentialSnapshot AppGroupAccountSessionProvider::loadCredentialsFromStorage()
{
    if (m_keychainStore) {
        if (const auto stored = m_keychainStore->credentials()) {
            removeSettingsTokens(); // stale copies of an older version
            return {stored->accessToken, stored->refreshToken};
        }
    }

    const auto access = storedText(m_defaults, kLegacyAccessTokenKey);
    const auto refresh = storedText(m_defaults, kLegacyRefreshTokenKey);
    if (!access || !refresh) {
        if (access || refresh) {
            // Half a pair can never be used; it is only a secret left in the clear.
            removeSettingsTokens();
            m_defaults.synchronize();
        }
        return {};
    }

    if (m_keychainStore && m_keychainStore->setCredentials({*access, *refresh})) {
        removeSettingsTokens();
        m_defaults.synchronize();
        qCInfo(lcAccount()) << "[Account] credentials.migrated from=settings";
    } else {
        // Dropping them would sign the user out; they move as soon as the keychain takes them.
        qCWarning(lcAccount()) << "[Account] credentials.migration_failed";
    }
    return {*access, *refresh};
}

AccountCredentialSnapshot AppGroupAccountSessionProvider::credentials()
{
    return m_credentialCache.resolve(
        [this] { return m_credentialQueue.sync([this] { return loadCredentialsFromStorage(); }); });
}

void AppGroupAccountSessionProvider::signOut()
{
    std::lock_guard lock(m_sessionMutex);
    ++m_sessionNumber;
    m_credentialCache.replace({});
    for (const char16_t* name :
         {kCurrentUserIDKey, kSessionIDKey, kLegacyAccessTokenKey, kLegacyRefreshTokenKey,
          kAccessTokenExpiresAtKey, kRefreshTokenExpiresAtKey})
        m_defaults.removeObject(key(name));
    m_defaults.synchronize();
    m_credentialQueue.sync([this] {
        if (m_keychainStore)
            m_keychainStore->removeCredentials();
    });
}

} // namespace velliper
