/*
 * Talks to the account service: it looks up accounts, requests codes, signs in, and reads or
 * changes the user's profile and password. The service calls build a request, add credentials with
 * applyAuth() or go without them, and pass it to data(); the answer's status is checked before its
 * body is used. A 401 to a request with a bearer token leads to one token refresh and one resend.
 * The session number taken with the token ties these steps together, so that work begun for one
 * session is not carried into another. Sign-in stores its session in the provider that later calls
 * read.
 */
#include "account/AccountAPIClient.h"

#include "account/AccountAPIError.h"
#include "account/AccountRefreshCoordinator.h"
#include "account/AccountSessionError.h"
#include "account/AppGroupAccountSessionProvider.h"
#include "account/AuthSessionExpiredError.h"
#include "core/NetworkClient.h"
#include "core/UsageTelemetry.h"
#include "foundation/Json.h"
#include "foundation/Logging.h"
#include "foundation/Text.h"

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

constexpr Seconds kRequestTimeout {60.0};
// Goes to parseAccountAPIError with a failed refresh, as the other calls pass numbers of their
// own, such as 3 for the profile.
constexpr int kRefreshFallbackCode = 26;

QString stage()
{
    return u"account"_s;
}

// An empty result lets callers use value_or() or a stored value in place of an argument that was
// not given.
std::optional<QString> trimmedOptional(const std::optional<QString>& text)
{
    return text ? trimmedNonEmpty(*text) : std::nullopt;
}

// "Bearer abc" gives "abc", and a value without the prefix is returned whole. No header gives
// nullopt, by which data() knows that there is no token to refresh.
std::optional<QString> bearerToken(const HttpRequest& request)
{
    const auto value = request.header(u"Authorization"_s);
    if (!value)
        return std::nullopt;
    static const QString prefix = u"Bearer "_s;
    return value->startsWith(prefix) ? value->mid(prefix.size()) : *value;
}

// A refresh the service refuses for the session itself (unknown, revoked or expired refresh
// token); a time-out or rate limit answer is not about the session.
bool isRejection(int status)
{
    // So 400, 401 and 403 count as a refusal, while 408, 429 and 503 do not and leave the session
    // usable for a later try.
    return status >= 400 && status <= 499 && status != 408 && status != 429;
}

// Failures on the way to the service, as opposed to answers and errors of our own making.
bool isTransportFailure(const std::exception& error)
{
    const QString domain = errorDomain(error);
    return domain == QString::fromUtf16(kURLErrorDomain) || domain == QLatin1String("libcurl")
        || isSystemProxyError(error);
}

AccountSessionValues sessionValues(const AccountAuthPayload& payload)
{
    return {payload.userID,       payload.sessionID,
            payload.accessToken,  payload.accessTokenExpiresAt,
            payload.refreshToken, payload.refreshTokenExpiresAt};
}

// A name given twice keeps its last value, since insert() replaces.
QJsonObject stringObject(std::initializer_list<std::pair<QString, QString>> fields)
{
    QJsonObject object;
    for (const auto& [name, value] : fields)
        object.insert(name, value);
    return object;
}

} // namespace

AccountAPIClient::AccountAPIClient()
    : AccountAPIClient(Configuration {})
{ }

AccountAPIClient::AccountAPIClient(Configuration configuration)
    : m_configuration(std::move(configuration))
{
    // The network client has to be filled in before the base URL, which is read from its route
    // chooser. After the constructor the base URL is set, and makeRequest() dereferences it
    // without a check.
    if (!m_configuration.sessionProvider)
        m_configuration.sessionProvider = AppGroupAccountSessionProvider::shared();
    if (!m_configuration.networkClient)
        m_configuration.networkClient = NetworkClient::shared();
    // The primary route is the API base URL; a test's network client brings its own.
    if (!m_configuration.baseURL)
        m_configuration.baseURL = m_configuration.networkClient->routeChooser().primaryBaseURL();
}

QString AccountAPIClient::deviceID()
{
    return UsageTelemetry::installID();
}

// ---- requests --------------------------------------------------------------------------------

HttpRequest AccountAPIClient::makeRequest(const QString& path, const QString& method) const
{
    HttpRequest request(urlByAppendingPath(*m_configuration.baseURL, path));
    request.method = method;
    request.timeoutInterval = kRequestTimeout;
    return request;
}

HttpRequest AccountAPIClient::makeJsonRequest(const QString& path, const QString& method,
                                              const QJsonObject& body) const
{
    HttpRequest request = makeRequest(path, method);
    request.setHeader(u"Content-Type"_s, u"application/json"_s);
    request.body = json::toCompactBytes(body);
    return request;
}

HttpRequest AccountAPIClient::makeQueryRequest(const QString& path, const QString& query,
                                               const QString& badURLMessage) const
{
    HttpRequest request = makeRequest(path, u"GET"_s);
    // Strict mode does not repair a malformed query: "a=%zz" makes the URL invalid, and the
    // caller's message is thrown before anything is sent.
    request.url.setQuery(query, QUrl::StrictMode);
    if (!request.url.isValid())
        throw AccountAPIError::server(badURLMessage);
    return request;
}

// A token passed in wins over the stored one. With neither, the request goes out without an
// Authorization header, and a 401 to it is then returned without a refresh.
AccountAPIClient::Authorized AccountAPIClient::applyAuth(HttpRequest request,
                                                         const std::optional<QString>& accessToken,
                                                         const std::optional<QString>& deviceID)
{
    AccountSessionProvider& provider = *m_configuration.sessionProvider;
    // The number first: a token read after it belongs to that session or a later one.
    Authorized authorized {std::move(request), provider.sessionNumber()};
    std::optional<QString> token = trimmedOptional(accessToken);
    if (!token) {
        const auto stored = provider.credentials().accessToken;
        if (stored && !stored->isEmpty())
            token = stored;
    }
    if (token)
        authorized.request.setHeader(u"Authorization"_s, u"Bearer "_s + *token);
    // The parameter hides the method of the same name, hence the qualified call for the default.
    authorized.request.setHeader(u"X-Velliper-Install-ID"_s,
                                 trimmedOptional(deviceID).value_or(AccountAPIClient::deviceID()));
    return authorized;
}

// The 0 stands in for a session number that is not needed: without an Authorization header, data()
// returns even a 401 before it looks at the session.
AccountAPIClient::Authorized AccountAPIClient::withoutAuth(HttpRequest request) const
{
    return {std::move(request), 0};
}

// ---- sending and the token refresh -----------------------------------------------------------

HttpResult AccountAPIClient::send(const HttpRequest& request)
{
    // Only exceptions are converted here. An answer with an error status comes back as a normal
    // result, for data() and requireSuccess() to judge.
    try {
        return m_configuration.networkClient->data(request, stage(), true, m_configuration.stop);
    } catch (...) {
        throw accountTransportError(std::current_exception());
    }
}

// Sends the request and, after a 401 to a bearer token, refreshes the token and sends it once
// more. The caller still has to check the status of whichever answer is returned.
HttpResult AccountAPIClient::data(const Authorized& authorized)
{
    HttpResult result = send(authorized.request);
    const auto rejectedToken = bearerToken(authorized.request);
    if (result.response.statusCode != 401 || !rejectedToken)
        return result;

    QString token;
    std::exception_ptr failure;
    try {
        token = refreshedToken(authorized.session, rejectedToken);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // refreshAccessToken() calls the network client directly, so its transport failures are
        // converted here just as send() does. Others, AuthSessionExpiredError among them, keep
        // their type, so callers can tell an ended session from a lost connection.
        const bool transport = visitException(failure, isTransportFailure);
        if (transport)
            throw accountTransportError(failure);
        std::rethrow_exception(failure);
    }

    // The copy keeps the method, body and install ID and changes only the token. It goes through
    // send(), not data(), so a second 401 goes to the caller and cannot start a loop of refreshes.
    HttpRequest resend = authorized.request;
    resend.setHeader(u"Authorization"_s, u"Bearer "_s + token);
    return send(resend);
}

QString AccountAPIClient::refreshedToken(quint64 session,
                                         const std::optional<QString>& rejectedToken)
{
    AccountSessionProvider& provider = *m_configuration.sessionProvider;
    // A request of a session that has ended is never sent again under another one.
    if (provider.sessionNumber() != session)
        throw AuthSessionExpiredError(u"session ended"_s);
    // Several requests may be rejected with the same token. If A was rejected and the provider now
    // holds B, another request has already refreshed it, and B can be used without spending the
    // refresh token again. Without a rejected token there is nothing to compare, so this offers
    // none.
    const auto alreadyRefreshed = [&]() -> std::optional<QString> {
        if (!rejectedToken)
            return std::nullopt;
        const auto current = provider.credentials().accessToken;
        // The number is compared after the token is read, so a token from a session that began in
        // between is not returned.
        if (provider.sessionNumber() != session || !current || current->isEmpty()
            || *current == *rejectedToken)
            return std::nullopt;
        return current;
    };
    const auto refresh = [&] { return refreshAccessToken(session); };
    // Both callbacks capture local variables by reference, so they are valid only until this call
    // returns.
    return AccountRefreshCoordinator::shared().refreshedToken(&provider, session, alreadyRefreshed,
                                                              refresh);
}

// Exchanges the stored refresh token for new tokens and returns the access token.
// AuthSessionExpiredError means the session cannot go on; a failure that says nothing about the
// session leaves as its own error.
QString AccountAPIClient::refreshAccessToken(quint64 session)
{
    AccountSessionProvider& provider = *m_configuration.sessionProvider;
    const auto refreshToken = provider.credentials().refreshToken;
    // Checked after the refresh token is read, the reverse of applyAuth(): an unchanged number
    // shows that the token just read belongs to this session, so a newer session's token is not
    // used up.
    if (provider.sessionNumber() != session)
        throw AuthSessionExpiredError(u"session ended"_s);
    if (!refreshToken || refreshToken->isEmpty())
        throw AuthSessionExpiredError(u"未登录"_s);

    QJsonObject body
        = stringObject({{u"refresh_token"_s, *refreshToken}, {u"device_id"_s, deviceID()}});
    if (const auto sessionID = provider.currentSessionID())
        body.insert(u"session_id"_s, *sessionID);
    HttpRequest request = makeJsonRequest(u"api/auth/refresh"_s, u"POST"_s, body);
    request.setHeader(u"X-Velliper-Install-ID"_s, deviceID());

    const HttpResult result
        = m_configuration.networkClient->data(request, stage(), true, m_configuration.stop);
    const int status = result.response.statusCode;
    if (!result.response.isSuccess()) {
        const std::exception_ptr error
            = parseAccountAPIError(result.body, status, kRefreshFallbackCode);
        // A 503, for example, is rethrown as the parsed error, while a 401 goes on to become
        // AuthSessionExpiredError.
        if (!isRejection(status))
            std::rethrow_exception(error);
        qCInfo(lcAccount()) << "[Account] refresh.rejected status=" << status;
        // The text is the service's message when the error is an AccountAPIError, and otherwise
        // the bare status, such as "HTTP 401".
        const QString detail = visitException(error, [&](const std::exception& e) {
            const auto* api = dynamic_cast<const AccountAPIError*>(&e);
            return api ? api->message() : u"HTTP %1"_s.arg(status);
        });
        throw AuthSessionExpiredError(detail);
    }

    // An accepted refresh has used up the old refresh token: an answer that cannot be stored
    // leaves a session that no later refresh can revive.
    bool applied = false;
    QString accessToken;
    try {
        const AccountAuthPayload payload
            = AccountAuthPayload::fromJson(json::parseObject(result.body));
        accessToken = payload.accessToken;
        // The session may have changed while the request was under way. The provider gets the
        // number the refresh began with, and when it answers false the new token is not handed
        // out.
        applied = provider.applyRefresh(session, sessionValues(payload));
    } catch (const JsonDecodingError& error) {
        throw AuthSessionExpiredError(u"unusable refresh answer: "_s
                                      + describeDiagnosticError(error));
    } catch (const AccountSessionError& error) {
        throw AuthSessionExpiredError(u"unusable refresh answer: "_s + error.message());
    }
    if (!applied)
        throw AuthSessionExpiredError(u"session ended"_s);
    return accessToken;
}

// Uses the session current at the time of this call. A missing or blank token skips the comparison
// with the stored one. Transport failures are not converted here, unlike in data().
QString AccountAPIClient::refreshSessionForAuthenticatedRetry(
    const std::optional<QString>& rejectedAccessToken)
{
    return refreshedToken(m_configuration.sessionProvider->sessionNumber(),
                          trimmedOptional(rejectedAccessToken));
}

void AccountAPIClient::requireSuccess(const HttpResult& result, int fallbackCode)
{
    if (!result.response.isSuccess())
        std::rethrow_exception(
            parseAccountAPIError(result.body, result.response.statusCode, fallbackCode));
}

// The status is checked before parsing, so an error body is not taken for an answer.
QJsonObject AccountAPIClient::answerObject(const HttpResult& result, int fallbackCode)
{
    requireSuccess(result, fallbackCode);
    return json::parseObject(result.body);
}

// ---- sign-in ---------------------------------------------------------------------------------

AccountLookupResponse AccountAPIClient::lookupAccount(const QString& identifier)
{
    HttpRequest request = makeJsonRequest(u"api/auth/account-lookup"_s, u"POST"_s,
                                          stringObject({{u"identifier"_s, identifier}}));
    // Requests that skip applyAuth() do not get this header from it, so it is set by hand.
    request.setHeader(u"X-Velliper-Install-ID"_s, deviceID());
    return AccountLookupResponse::fromJson(answerObject(data(withoutAuth(request)), 16));
}

void AccountAPIClient::sendSmsCode(const QString& phoneNumber)
{
    HttpRequest request = makeJsonRequest(u"api/auth/send-sms-code"_s, u"POST"_s,
                                          stringObject({{u"phone_number"_s, phoneNumber}}));
    request.setHeader(u"X-Velliper-Install-ID"_s, deviceID());
    // Success is judged by the status alone; the body is not read.
    requireSuccess(data(withoutAuth(request)), 1);
}

void AccountAPIClient::sendEmailCode(const QString& email)
{
    HttpRequest request = makeJsonRequest(u"api/auth/send-email-code"_s, u"POST"_s,
                                          stringObject({{u"email"_s, email}}));
    request.setHeader(u"X-Velliper-Install-ID"_s, deviceID());
    requireSuccess(data(withoutAuth(request)), 5);
}

// The three sign-in methods differ only in path, field names and fallback code; signIn() does the
// work.
AccountSignInResult AccountAPIClient::verifyCode(const QString& phoneNumber, const QString& code,
                                                 const std::optional<QString>& deviceID)
{
    return signIn(u"api/auth/verify-code"_s, u"phone_number"_s, phoneNumber, u"code"_s, code,
                  deviceID, 2);
}

AccountSignInResult AccountAPIClient::verifyEmailCode(const QString& email, const QString& code,
                                                      const std::optional<QString>& deviceID)
{
    return signIn(u"api/auth/verify-email-code"_s, u"email"_s, email, u"code"_s, code, deviceID, 6);
}

AccountSignInResult AccountAPIClient::passwordLogin(const QString& identifier,
                                                    const QString& password,
                                                    const std::optional<QString>& deviceID)
{
    return signIn(u"api/auth/password-login"_s, u"identifier"_s, identifier, u"password"_s,
                  password, deviceID, 12);
}

AccountSignInResult AccountAPIClient::signIn(const QString& path, const QString& firstKey,
                                             const QString& firstValue, const QString& secondKey,
                                             const QString& secondValue,
                                             const std::optional<QString>& deviceID,
                                             int fallbackCode)
{
    // The same ID goes into the body and the header. A blank argument falls back to the install
    // ID, and if that is empty too, the body field is left out.
    const QString resolvedDeviceID
        = trimmedOptional(deviceID).value_or(AccountAPIClient::deviceID());
    QJsonObject body = stringObject({{firstKey, firstValue}, {secondKey, secondValue}});
    if (!resolvedDeviceID.isEmpty())
        body.insert(u"device_id"_s, resolvedDeviceID);
    HttpRequest request = makeJsonRequest(path, u"POST"_s, body);
    request.setHeader(u"X-Velliper-Install-ID"_s, resolvedDeviceID);

    // The answer is checked and parsed in full before the provider is touched, so a failed sign-in
    // leaves the stored session as it was.
    const AccountAuthPayload payload
        = AccountAuthPayload::fromJson(answerObject(data(withoutAuth(request)), fallbackCode));
    m_configuration.sessionProvider->signIn(sessionValues(payload));

    AccountSignInResult result;
    try {
        // The session is already stored, so a failure here must not look like a failed sign-in: it
        // is returned in profileError and signIn() does not throw it. Callers have to check that
        // field before using the profile.
        result.profile = fetchProfile(payload.accessToken, resolvedDeviceID);
    } catch (...) {
        result.profileError = std::current_exception();
        qCWarning(lcAccount()).noquote() << u"[Account] signin.profile_unavailable error=%1"_s.arg(
            describeDiagnosticError(result.profileError));
    }
    return result;
}

// ---- profile, binding and password -----------------------------------------------------------

AccountProfile AccountAPIClient::fetchProfile(const std::optional<QString>& accessToken,
                                              const std::optional<QString>& deviceID)
{
    // signIn() passes the token it has just received; without one, applyAuth() takes the stored
    // token.
    const Authorized request
        = applyAuth(makeRequest(u"api/account/me"_s, u"GET"_s), accessToken, deviceID);
    return AccountProfile::fromJson(answerObject(data(request), 3));
}

AccountProfile AccountAPIClient::bindPhone(const QString& phoneNumber, const QString& code)
{
    // The two nullopt arguments select the stored access token and this installation's own ID,
    // here and in the calls below that use applyAuth().
    const Authorized request = applyAuth(
        makeJsonRequest(u"api/account/bind-phone"_s, u"POST"_s,
                        stringObject({{u"phone_number"_s, phoneNumber}, {u"code"_s, code}})),
        std::nullopt, std::nullopt);
    return AccountProfile::fromJson(answerObject(data(request), 7));
}

AccountProfile AccountAPIClient::bindEmail(const QString& email, const QString& code)
{
    const Authorized request
        = applyAuth(makeJsonRequest(u"api/account/bind-email"_s, u"POST"_s,
                                    stringObject({{u"email"_s, email}, {u"code"_s, code}})),
                    std::nullopt, std::nullopt);
    return AccountProfile::fromJson(answerObject(data(request), 8));
}

void AccountAPIClient::setPassword(const QString& password)
{
    const Authorized request = applyAuth(makeJsonRequest(u"api/account/password"_s, u"POST"_s,
                                                         stringObject({{u"password"_s, password}})),
                                         std::nullopt, std::nullopt);
    requireSuccess(data(request), 13);
}

void AccountAPIClient::resetPassword(const QString& identifier, const QString& code,
                                     const QString& password)
{
    // Identifier and code take the place of a session here. Nothing is stored in the provider, so
    // this call does not sign the user in.
    const HttpRequest request = makeJsonRequest(
        u"api/auth/reset-password"_s, u"POST"_s,
        stringObject(
            {{u"identifier"_s, identifier}, {u"code"_s, code}, {u"password"_s, password}}));
    requireSuccess(data(withoutAuth(request)), 14);
}

} // namespace velliper
