#pragma once

#include "account/AccountProfile.h"
#include "account/AccountSessionProvider.h"
#include "account/AccountSyncRecords.h"
#include "platform/HttpTypes.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <exception>
#include <memory>
#include <optional>
#include <stop_token>

namespace velliper {

class NetworkClient;

// How a sign-in ended. The session is stored in either case; when the profile fetch that follows
// failed, `profile` is absent and `profileError` says why, and the caller still treats the user
// as signed in.
struct AccountSignInResult
{
    std::optional<AccountProfile> profile;
    std::exception_ptr profileError;

    bool isProfileUnavailable() const { return !profile.has_value(); }
};

// The client of every account endpoint. Calls block and may be made from any thread; a client
// keeps no state of its own and is made for one operation. Requests go through the network
// client's "account" stage with diagnostics on and carry the install id as device id.
//
// An authenticated request answered 401 is sent once more after the one shared token refresh of
// the process, and only while the session it was made for is current. A refresh the service
// rejects, that cannot start (no refresh token) or whose answer cannot be stored fails with
// AuthSessionExpiredError and leaves the stored session as it is; only failures on the way to the
// service become the transport cases of AccountAPIError.
//
// Errors: AccountAPIError (the service's "detail", "HTTP 401", or a transport case); an error of
// domain "AccountAPI" whose code names the operation; AuthSessionExpiredError; JsonDecodingError
// for an answer that is not what the operation expects; JsonEncodingError for a record that
// cannot be written; AccountSessionError when the store refuses a login's tokens.
class AccountAPIClient
{
public:
    struct Configuration
    {
        std::shared_ptr<AccountSessionProvider> sessionProvider; // the shared store when unset
        std::optional<QUrl> baseURL; // the network client's primary route when unset
        std::shared_ptr<NetworkClient> networkClient; // the shared client when unset
        std::stop_token stop; // ends the transfers in flight (-999)
    };

    AccountAPIClient();
    explicit AccountAPIClient(Configuration configuration);

    // ---- sign-in

    AccountLookupResponse lookupAccount(const QString& identifier);
    void sendSmsCode(const QString& phoneNumber);
    void sendEmailCode(const QString& email);
    // `deviceID`, trimmed, when given and not blank; the install id otherwise.
    AccountSignInResult verifyCode(const QString& phoneNumber, const QString& code,
                                   const std::optional<QString>& deviceID = std::nullopt);
    AccountSignInResult verifyEmailCode(const QString& email, const QString& code,
                                        const std::optional<QString>& deviceID = std::nullopt);
    AccountSignInResult passwordLogin(const QString& identifier, const QString& password,
                                      const std::optional<QString>& deviceID = std::nullopt);

    // ---- profile, binding and password

    // An explicit token or device id wins over the stored token and the install id.
    AccountProfile fetchProfile(const std::optional<QString>& accessToken = std::nullopt,
                                const std::optional<QString>& deviceID = std::nullopt);
    AccountProfile bindPhone(const QString& phoneNumber, const QString& code);
    AccountProfile bindEmail(const QString& email, const QString& code);
    void setPassword(const QString& password);
    void resetPassword(const QString& identifier, const QString& code, const QString& password);

    // ---- data sync

    QList<AccountDictionaryEntryDTO>
    syncDictionaryEntries(const QList<AccountDictionaryEntryDTO>& entries);
    AccountDictionaryChangesDTO fetchDictionaryChanges(qint64 since);
    QList<AccountDictionaryEntryDTO> deleteDictionaryEntry(const QUuid& id, double modifiedAt);
    AccountDictionaryPronunciationBackfillDTO backfillDictionaryPronunciationAliases();
    QList<AccountFavoriteShortcutDTO>
    syncFavoriteShortcuts(const QList<AccountFavoriteShortcutDTO>& shortcuts);
    AccountFavoriteShortcutChangesDTO fetchFavoriteShortcutChanges(qint64 since);
    QList<AccountFavoriteShortcutDTO> deleteFavoriteShortcut(const QUuid& id, double modifiedAt);
    QList<AccountVoiceAssetDTO> syncVoiceAssets(const QList<AccountVoiceAssetDTO>& items);
    QList<AccountVoiceAssetDTO> fetchVoiceAssets(bool includeDeleted);

    // ---- token refresh for other paths

    // A fresh access token through the shared refresh, for a caller whose own request was
    // answered 401 (with `rejectedAccessToken` when it knows which token that was: if another
    // caller has replaced it meanwhile, that token is returned without a new refresh). Errors
    // are not mapped: AuthSessionExpiredError when the refresh is rejected or cannot work, the
    // transfer's own error (URLError) when it fails on the way, the service's error otherwise.
    QString refreshSessionForAuthenticatedRetry(const std::optional<QString>& rejectedAccessToken
                                                = std::nullopt);

    // The install id, the device id of every account request.
    static QString deviceID();

private:
    struct Authorized
    {
        HttpRequest request;
        quint64 session = 0; // the session whose token the request carries
    };

    HttpRequest makeRequest(const QString& path, const QString& method) const;
    HttpRequest makeJsonRequest(const QString& path, const QString& method,
                                const QJsonObject& body) const;
    HttpRequest makeQueryRequest(const QString& path, const QString& query,
                                 const QString& badURLMessage) const;
    Authorized applyAuth(HttpRequest request, const std::optional<QString>& accessToken,
                         const std::optional<QString>& deviceID);
    Authorized withoutAuth(HttpRequest request) const;

    // Sends, and after a 401 on a request with "Authorization" refreshes once and resends.
    HttpResult data(const Authorized& authorized);
    HttpResult send(const HttpRequest& request); // transport failures mapped
    QString refreshedToken(quint64 session, const std::optional<QString>& rejectedToken);
    QString refreshAccessToken(quint64 session);

    // Throws the operation's error unless the answer is a success.
    static void requireSuccess(const HttpResult& result, int fallbackCode);
    static QJsonObject answerObject(const HttpResult& result, int fallbackCode);
    AccountSignInResult signIn(const QString& path, const QString& firstKey,
                               const QString& firstValue, const QString& secondKey,
                               const QString& secondValue, const std::optional<QString>& deviceID,
                               int fallbackCode);

    Configuration m_configuration;
};

} // namespace velliper
