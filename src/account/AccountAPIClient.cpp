#include "account/AccountAPIClient.h"

#include "account/AccountAPIError.h"
#include "account/AccountRefreshCoordinator.h"
#include "account/AccountSessionError.h"
#include "account/AppGroupAccountSessionProvider.h"
#include "account/AuthSessionExpiredError.h"
#include "core/MacNetworkClient.h"
#include "core/UsageTelemetry.h"
#include "foundation/Json.h"
#include "foundation/Logging.h"
#include "foundation/Text.h"

namespace velliper {

namespace {

constexpr double kRequestTimeoutSeconds = 60.0;
constexpr int kRefreshFallbackCode = 26;

QString stage()
{
    return QStringLiteral("account");
}

std::optional<QString> trimmedOptional(const std::optional<QString>& text)
{
    return text ? trimmedNonEmpty(*text) : std::nullopt;
}

std::optional<QString> bearerToken(const HttpRequest& request)
{
    const auto value = request.header(QStringLiteral("Authorization"));
    if (!value)
        return std::nullopt;
    static const QString prefix = QStringLiteral("Bearer ");
    return value->startsWith(prefix) ? value->mid(prefix.size()) : *value;
}

// A refresh the service refuses for the session itself (unknown, revoked or expired refresh
// token); a time-out or rate limit answer is not about the session.
bool isRejection(int status)
{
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
    if (!m_configuration.sessionProvider)
        m_configuration.sessionProvider = AppGroupAccountSessionProvider::shared();
    if (!m_configuration.networkClient)
        m_configuration.networkClient = MacNetworkClient::shared();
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
    request.timeoutInterval = kRequestTimeoutSeconds;
    return request;
}

HttpRequest AccountAPIClient::makeJsonRequest(const QString& path, const QString& method,
                                              const QJsonObject& body) const
{
    HttpRequest request = makeRequest(path, method);
    request.setHeader(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    request.body = json::toCompactBytes(body);
    return request;
}

HttpRequest AccountAPIClient::makeQueryRequest(const QString& path, const QString& query,
                                               const QString& badURLMessage) const
{
    HttpRequest request = makeRequest(path, QStringLiteral("GET"));
    request.url.setQuery(query, QUrl::StrictMode);
    if (!request.url.isValid())
        throw AccountAPIError::server(badURLMessage);
    return request;
}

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
        authorized.request.setHeader(QStringLiteral("Authorization"),
                                     QStringLiteral("Bearer ") + *token);
    authorized.request.setHeader(QStringLiteral("X-Velliper-Install-ID"),
                                 trimmedOptional(deviceID).value_or(AccountAPIClient::deviceID()));
    return authorized;
}

AccountAPIClient::Authorized AccountAPIClient::withoutAuth(HttpRequest request) const
{
    return {std::move(request), 0};
}

// ---- sending and the token refresh -----------------------------------------------------------

HttpResult AccountAPIClient::send(const HttpRequest& request)
{
    try {
        return m_configuration.networkClient->data(request, stage(), true, m_configuration.stop);
    } catch (...) {
        throw accountTransportError(std::current_exception());
    }
}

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
        const bool transport = visitException(failure, isTransportFailure);
        if (transport)
            throw accountTransportError(failure);
        std::rethrow_exception(failure);
    }

    HttpRequest resend = authorized.request;
    resend.setHeader(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token);
    return send(resend);
}

QString AccountAPIClient::refreshedToken(quint64 session,
                                         const std::optional<QString>& rejectedToken)
{
    AccountSessionProvider& provider = *m_configuration.sessionProvider;
    // A request of a session that has ended is never sent again under another one.
    if (provider.sessionNumber() != session)
        throw AuthSessionExpiredError(QStringLiteral("session ended"));
    const auto alreadyRefreshed = [&]() -> std::optional<QString> {
        if (!rejectedToken)
            return std::nullopt;
        const auto current = provider.credentials().accessToken;
        if (provider.sessionNumber() != session || !current || current->isEmpty()
            || *current == *rejectedToken)
            return std::nullopt;
        return current;
    };
    const auto refresh = [&] { return refreshAccessToken(session); };
    return AccountRefreshCoordinator::shared().refreshedToken(&provider, session, alreadyRefreshed,
                                                              refresh);
}

QString AccountAPIClient::refreshAccessToken(quint64 session)
{
    AccountSessionProvider& provider = *m_configuration.sessionProvider;
    const auto refreshToken = provider.credentials().refreshToken;
    if (provider.sessionNumber() != session)
        throw AuthSessionExpiredError(QStringLiteral("session ended"));
    if (!refreshToken || refreshToken->isEmpty())
        throw AuthSessionExpiredError(QStringLiteral("未登录"));

    QJsonObject body = stringObject({{QStringLiteral("refresh_token"), *refreshToken},
                                     {QStringLiteral("device_id"), deviceID()}});
    if (const auto sessionID = provider.currentSessionID())
        body.insert(QStringLiteral("session_id"), *sessionID);
    HttpRequest request
        = makeJsonRequest(QStringLiteral("api/auth/refresh"), QStringLiteral("POST"), body);
    request.setHeader(QStringLiteral("X-Velliper-Install-ID"), deviceID());

    const HttpResult result
        = m_configuration.networkClient->data(request, stage(), true, m_configuration.stop);
    const int status = result.response.statusCode;
    if (!result.response.isSuccess()) {
        const std::exception_ptr error
            = parseAccountAPIError(result.body, status, kRefreshFallbackCode);
        if (!isRejection(status))
            std::rethrow_exception(error);
        qCInfo(lcAccount()) << "[Account] refresh.rejected status=" << status;
        const QString detail = visitException(error, [&](const std::exception& e) {
            const auto* api = dynamic_cast<const AccountAPIError*>(&e);
            return api ? api->message() : QStringLiteral("HTTP %1").arg(status);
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
        applied = provider.applyRefresh(session, sessionValues(payload));
    } catch (const JsonDecodingError& error) {
        throw AuthSessionExpiredError(QStringLiteral("unusable refresh answer: ")
                                      + describeDiagnosticError(error));
    } catch (const AccountSessionError& error) {
        throw AuthSessionExpiredError(QStringLiteral("unusable refresh answer: ")
                                      + error.message());
    }
    if (!applied)
        throw AuthSessionExpiredError(QStringLiteral("session ended"));
    return accessToken;
}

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

QJsonObject AccountAPIClient::answerObject(const HttpResult& result, int fallbackCode)
{
    requireSuccess(result, fallbackCode);
    return json::parseObject(result.body);
}

// ---- sign-in ---------------------------------------------------------------------------------

AccountLookupResponse AccountAPIClient::lookupAccount(const QString& identifier)
{
    HttpRequest request
        = makeJsonRequest(QStringLiteral("api/auth/account-lookup"), QStringLiteral("POST"),
                          stringObject({{QStringLiteral("identifier"), identifier}}));
    request.setHeader(QStringLiteral("X-Velliper-Install-ID"), deviceID());
    return AccountLookupResponse::fromJson(answerObject(data(withoutAuth(request)), 16));
}

void AccountAPIClient::sendSmsCode(const QString& phoneNumber)
{
    HttpRequest request
        = makeJsonRequest(QStringLiteral("api/auth/send-sms-code"), QStringLiteral("POST"),
                          stringObject({{QStringLiteral("phone_number"), phoneNumber}}));
    request.setHeader(QStringLiteral("X-Velliper-Install-ID"), deviceID());
    requireSuccess(data(withoutAuth(request)), 1);
}

void AccountAPIClient::sendEmailCode(const QString& email)
{
    HttpRequest request
        = makeJsonRequest(QStringLiteral("api/auth/send-email-code"), QStringLiteral("POST"),
                          stringObject({{QStringLiteral("email"), email}}));
    request.setHeader(QStringLiteral("X-Velliper-Install-ID"), deviceID());
    requireSuccess(data(withoutAuth(request)), 5);
}

AccountSignInResult AccountAPIClient::verifyCode(const QString& phoneNumber, const QString& code,
                                                 const std::optional<QString>& deviceID)
{
    return signIn(QStringLiteral("api/auth/verify-code"), QStringLiteral("phone_number"),
                  phoneNumber, QStringLiteral("code"), code, deviceID, 2);
}

AccountSignInResult AccountAPIClient::verifyEmailCode(const QString& email, const QString& code,
                                                      const std::optional<QString>& deviceID)
{
    return signIn(QStringLiteral("api/auth/verify-email-code"), QStringLiteral("email"), email,
                  QStringLiteral("code"), code, deviceID, 6);
}

AccountSignInResult AccountAPIClient::passwordLogin(const QString& identifier,
                                                    const QString& password,
                                                    const std::optional<QString>& deviceID)
{
    return signIn(QStringLiteral("api/auth/password-login"), QStringLiteral("identifier"),
                  identifier, QStringLiteral("password"), password, deviceID, 12);
}

AccountSignInResult AccountAPIClient::signIn(const QString& path, const QString& firstKey,
                                             const QString& firstValue, const QString& secondKey,
                                             const QString& secondValue,
                                             const std::optional<QString>& deviceID,
                                             int fallbackCode)
{
    const QString resolvedDeviceID
        = trimmedOptional(deviceID).value_or(AccountAPIClient::deviceID());
    QJsonObject body = stringObject({{firstKey, firstValue}, {secondKey, secondValue}});
    if (!resolvedDeviceID.isEmpty())
        body.insert(QStringLiteral("device_id"), resolvedDeviceID);
    HttpRequest request = makeJsonRequest(path, QStringLiteral("POST"), body);
    request.setHeader(QStringLiteral("X-Velliper-Install-ID"), resolvedDeviceID);

    const AccountAuthPayload payload
        = AccountAuthPayload::fromJson(answerObject(data(withoutAuth(request)), fallbackCode));
    m_configuration.sessionProvider->signIn(sessionValues(payload));

    AccountSignInResult result;
    try {
        result.profile = fetchProfile(payload.accessToken, resolvedDeviceID);
    } catch (...) {
        result.profileError = std::current_exception();
        qCWarning(lcAccount()).noquote()
            << QStringLiteral("[Account] signin.profile_unavailable error=%1")
                   .arg(describeDiagnosticError(result.profileError));
    }
    return result;
}

// ---- profile, binding and password -----------------------------------------------------------

AccountProfile AccountAPIClient::fetchProfile(const std::optional<QString>& accessToken,
                                              const std::optional<QString>& deviceID)
{
    const Authorized request
        = applyAuth(makeRequest(QStringLiteral("api/account/me"), QStringLiteral("GET")),
                    accessToken, deviceID);
    return AccountProfile::fromJson(answerObject(data(request), 3));
}

AccountProfile AccountAPIClient::bindPhone(const QString& phoneNumber, const QString& code)
{
    const Authorized request = applyAuth(
        makeJsonRequest(QStringLiteral("api/account/bind-phone"), QStringLiteral("POST"),
                        stringObject({{QStringLiteral("phone_number"), phoneNumber},
                                      {QStringLiteral("code"), code}})),
        std::nullopt, std::nullopt);
    return AccountProfile::fromJson(answerObject(data(request), 7));
}

AccountProfile AccountAPIClient::bindEmail(const QString& email, const QString& code)
{
    const Authorized request = applyAuth(
        makeJsonRequest(
            QStringLiteral("api/account/bind-email"), QStringLiteral("POST"),
            stringObject({{QStringLiteral("email"), email}, {QStringLiteral("code"), code}})),
        std::nullopt, std::nullopt);
    return AccountProfile::fromJson(answerObject(data(request), 8));
}

void AccountAPIClient::setPassword(const QString& password)
{
    const Authorized request
        = applyAuth(makeJsonRequest(QStringLiteral("api/account/password"), QStringLiteral("POST"),
                                    stringObject({{QStringLiteral("password"), password}})),
                    std::nullopt, std::nullopt);
    requireSuccess(data(request), 13);
}

void AccountAPIClient::resetPassword(const QString& identifier, const QString& code,
                                     const QString& password)
{
    const HttpRequest request
        = makeJsonRequest(QStringLiteral("api/auth/reset-password"), QStringLiteral("POST"),
                          stringObject({{QStringLiteral("identifier"), identifier},
                                        {QStringLiteral("code"), code},
                                        {QStringLiteral("password"), password}}));
    requireSuccess(data(withoutAuth(request)), 14);
}

} // namespace velliper
