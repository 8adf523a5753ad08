/*
 * Keeps the signed-in user in the settings and the tokens in the keychain, with a memory cache in
 * front of the token reads. signIn(), signOut() and applyRefresh() change the session under one
 * mutex, while readers take no lock and rely on two counters instead. A sign-in or sign-out raises
 * m_sessionNumber first and copies it to m_settledNumber when done, so the two differ exactly
 * while such a change is under way. A caller takes the number from currentSession() and hands it
 * back to credentialsOfSession() or applyRefresh(), which refuse it once the session has changed.
 */
#include "account/AppGroupAccountSessionProvider.h"

#include "account/AccountSessionError.h"
#include "account/AccountSessionKeys.h"
#include "foundation/Logging.h"
#include "foundation/ProcessWide.h"
#include "foundation/Text.h"
#include "platform/UserDefaults.h"

#include <QScopeGuard>

namespace velliper {

namespace {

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
        // The provider keeps the keychain store it is built with, so a store installed later
        // through AccountTokenKeychainStore::setShared() does not reach it.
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
    return AccountSessionKeys::currentUserID.value(m_defaults);
}

std::optional<QString> AppGroupAccountSessionProvider::currentSessionID() const
{
    return AccountSessionKeys::sessionID.value(m_defaults);
}

quint64 AppGroupAccountSessionProvider::sessionNumber() const
{
    // May be one ahead of the number in currentSession() while a sign-in or sign-out is still
    // running.
    return m_sessionNumber.load();
}

AccountSessionIdentity AppGroupAccountSessionProvider::currentSession() const
{
    // The settled number first: if a sign-in or sign-out starts before the user is read, this
    // number is already of an ended session, and the user read with it gets no token.
    const quint64 settled = m_settledNumber.load();
    return {settled, currentUserID()};
}

// Example: a sign-in during session 3 sets m_sessionNumber to 4 while m_settledNumber is still 3.
// A call with 3 then fails on the first counter it no longer matches, and a call with 4 fails
// until the sign-in has settled.
std::optional<AccountCredentialSnapshot>
AppGroupAccountSessionProvider::credentialsOfSession(quint64 number)
{
    // Every sign-in and sign-out moves the number before it touches a token, and settles it only
    // once the tokens are in place: tokens read while the number stayed settled are its session's.
    if (m_settledNumber.load() != number || m_sessionNumber.load() != number)
        return std::nullopt;
    AccountCredentialSnapshot snapshot = credentials();
    // Loading may have waited on the keychain, long enough for a sign-in or sign-out to begin. The
    // tokens could then belong to either session, so they are dropped.
    if (m_sessionNumber.load() != number)
        return std::nullopt;
    return snapshot;
}

// Checks the user id, then the access token, then the refresh token, so with several blank values
// the first in that order decides the error. The session id and the expiry texts may be absent.
AccountSessionValues AppGroupAccountSessionProvider::validated(const AccountSessionValues& values)
{
    AccountSessionValues trimmed;
    const auto userID = trimmedNonEmpty(values.userID);
    if (!userID)
        throw AccountSessionError(AccountSessionError::Case::InvalidUserID);
    trimmed.userID = *userID;
    trimmed.accessToken = trimmedSetting(values.accessToken);
    if (!trimmed.accessToken)
        throw AccountSessionError(AccountSessionError::Case::InvalidAccessToken);
    trimmed.refreshToken = trimmedSetting(values.refreshToken);
    if (!trimmed.refreshToken)
        throw AccountSessionError(AccountSessionError::Case::InvalidRefreshToken);
    trimmed.sessionID = trimmedSetting(values.sessionID);
    trimmed.accessTokenExpiresAt = trimmedSetting(values.accessTokenExpiresAt);
    trimmed.refreshTokenExpiresAt = trimmedSetting(values.refreshTokenExpiresAt);
    return trimmed;
}

void AppGroupAccountSessionProvider::signIn(const AccountSessionValues& values)
{
    // Runs before the lock and the count, so a throw for a blank value leaves the running session
    // and its number as they were.
    const AccountSessionValues trimmed = validated(values);
    std::lock_guard lock(m_sessionMutex);
    ++m_sessionNumber;
    // Declared after the lock, so it runs before the mutex is released, and also when storing
    // throws. Without it the counters would stay apart and credentialsOfSession() would refuse the
    // session until the next sign-in or sign-out.
    const auto settle = qScopeGuard([this] { m_settledNumber = m_sessionNumber.load(); });
    storeSessionLocked(trimmed);
}

// The number is that of the session the refresh was made for, and applying it does not start a new
// one. Example: a refresh begun in session 3 ends after signOut() has moved the number to 4; 3 is
// not 4, so the values are discarded and false is returned.
bool AppGroupAccountSessionProvider::applyRefresh(quint64 number,
                                                  const AccountSessionValues& values)
{
    const AccountSessionValues trimmed = validated(values);
    std::lock_guard lock(m_sessionMutex);
    // Compared under the mutex, so no sign-out can slip in between this check and the store below.
    if (number != m_sessionNumber.load()) {
        qCInfo(lcAccount()) << "[Account] refresh.discarded reason=session_ended";
        return false;
    }
    storeSessionLocked(trimmed);
    return true;
}

// The caller holds m_sessionMutex and passes values that validated() returned, so both tokens are
// present and can be dereferenced.
void AppGroupAccountSessionProvider::storeSessionLocked(const AccountSessionValues& trimmed)
{
    AccountSessionKeys::currentUserID.set(m_defaults, trimmed.userID);
    // A refresh that does not repeat a value keeps the stored one.
    const std::pair<const SettingKey<std::optional<QString>>*, const std::optional<QString>*>
        optionalValues[] = {
            {&AccountSessionKeys::sessionID, &trimmed.sessionID},
            {&AccountSessionKeys::accessTokenExpiresAt, &trimmed.accessTokenExpiresAt},
            {&AccountSessionKeys::refreshTokenExpiresAt, &trimmed.refreshTokenExpiresAt},
        };
    for (const auto& [key, value] : optionalValues) {
        if (*value)
            key->set(m_defaults, *value);
    }

    const QString access = *trimmed.accessToken;
    const QString refresh = *trimmed.refreshToken;
    // Waits for the queue, so the captured references stay valid. The result is not needed: the
    // cache below gets the pair either way, and after a failed write that is where this process
    // finds it.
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
    for (const auto* key :
         {&AccountSessionKeys::legacyAccessToken, &AccountSessionKeys::legacyRefreshToken}) {
        if (key->isStored(m_defaults))
            key->remove(m_defaults);
    }
}

// Runs on the credential queue. The keychain comes first and the older settings tokens are looked
// at only when it yields no pair, so a leftover in the settings cannot override a newer keychain
// item.
AccountCredentialSnapshot AppGroupAccountSessionProvider::loadCredentialsFromStorage()
{
    if (m_keychainStore) {
        if (const auto stored = m_keychainStore->credentials()) {
            removeSettingsTokens(); // stale copies of an older version
            return {stored->accessToken, stored->refreshToken};
        }
    }

    const auto access = AccountSessionKeys::legacyAccessToken.value(m_defaults);
    const auto refresh = AccountSessionKeys::legacyRefreshToken.value(m_defaults);
    if (!access || !refresh) {
        if (access || refresh) {
            // Half a pair can never be used; it is only a secret left in the clear.
            removeSettingsTokens();
            m_defaults.synchronize();
        }
        return {};
    }

    // The settings copy is removed only after the keychain has taken the pair, since until then it
    // is the only stored one. Without a keychain store the pair also stays in the settings.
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
    // The load goes through the credential queue because it may itself move or delete stored
    // tokens, and must not overlap a store or a removal running there.
    return m_credentialCache.resolve(
        [this] { return m_credentialQueue.sync([this] { return loadCredentialsFromStorage(); }); });
}

void AppGroupAccountSessionProvider::signOut()
{
    std::lock_guard lock(m_sessionMutex);
    // Raised before anything is cleared, so from here on credentialsOfSession() refuses the old
    // number and a late applyRefresh() is discarded once it gets the mutex.
    ++m_sessionNumber;
    const auto settle = qScopeGuard([this] { m_settledNumber = m_sessionNumber.load(); });
    m_credentialCache.replace({});
    // The older token keys are included because loadCredentialsFromStorage() would otherwise pick
    // them up and migrate them back into the keychain.
    for (const auto* key :
         {&AccountSessionKeys::currentUserID, &AccountSessionKeys::sessionID,
          &AccountSessionKeys::legacyAccessToken, &AccountSessionKeys::legacyRefreshToken,
          &AccountSessionKeys::accessTokenExpiresAt, &AccountSessionKeys::refreshTokenExpiresAt})
        key->remove(m_defaults);
    m_defaults.synchronize();
    m_credentialQueue.sync([this] {
        if (m_keychainStore)
            m_keychainStore->removeCredentials();
    });
}

} // namespace velliper
