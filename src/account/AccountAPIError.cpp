/*
 * Turns failed account calls into errors that callers can tell apart. A call that got an HTTP
 * answer goes through parseAccountAPIError, which picks the error from body and status and stores
 * the status in userInfo, where accountAPIStatusCode finds it again. A call that failed on the way
 * goes through accountTransportError, which sorts it by error domain and code into one of three
 * fixed texts.
 */
#include "account/AccountAPIError.h"

#include "foundation/Json.h"
#include "foundation/Text.h"

#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

constexpr char16_t kStatusCodeKey[] = u"statusCode";

// Server has no fixed text, since its message comes from the answer; the factories ask only for
// the other three.
QString transportText(AccountAPIError::Case which)
{
    switch (which) {
    case AccountAPIError::Case::Transport:
        return u"网络异常，请稍后重试"_s;
    case AccountAPIError::Case::SecureConnection:
        return u"安全连接失败，已保留状态，可稍后重试"_s;
    case AccountAPIError::Case::SystemProxy:
        return u"系统代理异常，请关闭或重启代理软件后重试"_s;
    case AccountAPIError::Case::Server:
        break;
    }
    return {};
}

// Proxy failures by the codes the diagnostics know, and curl's own proxy results (the client
// never configures a proxy, so these appear only if one is forced on it).
bool isProxyFailure(const QString& domain, qint64 code)
{
    // A code counts only together with its domain: 5 is a proxy failure under "libcurl" but not
    // under this domain.
    if (domain == QLatin1String("kCFErrorDomainCFNetwork"))
        return code == 306 || code == 310 || code == 311;
    if (domain == QLatin1String("libcurl"))
        return code == 5 || code == 97; // could not resolve proxy, proxy handshake failed
    return false;
}

bool isSecureConnectionFailure(const QString& domain, qint64 code)
{
    // Only codes of the URL error domain match, so a time-out reported under another domain ends
    // as plain Transport.
    return domain == QString::fromUtf16(kURLErrorDomain)
        && (code == URLErrorCode::secureConnectionFailed
            || code == URLErrorCode::networkConnectionLost
            || code == URLErrorCode::cannotConnectToHost || code == URLErrorCode::timedOut);
}

// Whether `test` holds for the error or for its underlying error (one level).
template<typename Test>
bool holdsForErrorOrUnderlying(const std::exception& error, Test test)
{
    if (test(errorDomain(error), errorCode(error)))
        return true;
    // Only the program's own Error can carry an underlying error; other exceptions are judged by
    // the first test alone.
    const auto* ours = dynamic_cast<const Error*>(&error);
    if (!ours || !ours->underlying())
        return false;
    return visitException(ours->underlying(), [&](const std::exception& underlying) {
        return test(errorDomain(underlying), errorCode(underlying));
    });
}

} // namespace

// The position in the enum doubles as the error code, for example 2 for SecureConnection, so
// reordering Case changes the codes.
AccountAPIError::AccountAPIError(Case which, QString message)
    : Error(u"AccountAPIError"_s, static_cast<qint64>(which), std::move(message))
    , m_case(which)
{ }

AccountAPIError AccountAPIError::server(QString message)
{
    return AccountAPIError(Case::Server, std::move(message));
}

AccountAPIError AccountAPIError::transport()
{
    return AccountAPIError(Case::Transport, transportText(Case::Transport));
}

AccountAPIError AccountAPIError::secureConnection()
{
    return AccountAPIError(Case::SecureConnection, transportText(Case::SecureConnection));
}

AccountAPIError AccountAPIError::systemProxy()
{
    return AccountAPIError(Case::SystemProxy, transportText(Case::SystemProxy));
}

std::exception_ptr parseAccountAPIError(const QByteArray& body, int statusCode, int fallbackCode)
{
    // The generic parameter keeps the concrete type. Declared as Error, it would slice an
    // AccountAPIError, and handlers for that type would no longer catch it.
    const auto withStatus = [statusCode](auto error) {
        error.userInfo.insert(QString::fromUtf16(kStatusCodeKey), statusCode);
        return std::make_exception_ptr(std::move(error));
    };
    try {
        const QJsonObject payload = json::parseObject(body);
        // A body of {"detail":" bad code "} gives the message "bad code". A missing or blank
        // detail falls through to the status checks below.
        if (const auto detail = json::optionalString(payload, u"detail"_s)) {
            if (const auto trimmed = trimmedNonEmpty(*detail))
                return withStatus(AccountAPIError::server(*trimmed));
        }
    } catch (const JsonDecodingError&) {
        // Not the service's error body (an HTML page, a "detail" that is no text): the status
        // speaks.
    }
    // Comes after the detail, so a 401 with its own text keeps that text.
    if (statusCode == 401)
        return withStatus(AccountAPIError::server(u"HTTP 401"_s));
    // For example, status 500 with fallback code 10 gives an error of code 10 and no text, with
    // 500 in its userInfo.
    return withStatus(Error(QString::fromUtf16(kAccountAPIErrorDomain), fallbackCode));
}

std::optional<int> accountAPIStatusCode(const std::exception& error)
{
    const auto* ours = dynamic_cast<const Error*>(&error);
    if (!ours)
        return std::nullopt;
    const QVariant status = ours->userInfo.value(QString::fromUtf16(kStatusCodeKey));
    // A missing key yields an invalid QVariant, which toInt would turn into 0, a seeming status.
    if (!status.isValid())
        return std::nullopt;
    return status.toInt();
}

bool isSystemProxyError(const std::exception& error)
{
    return holdsForErrorOrUnderlying(error, isProxyFailure);
}

AccountAPIError accountTransportError(const std::exception& error)
{
    // The proxy test goes first because an error can match both: a URL time-out whose underlying
    // error is libcurl 97 is reported as SystemProxy.
    if (isSystemProxyError(error))
        return AccountAPIError::systemProxy();
    if (holdsForErrorOrUnderlying(error, isSecureConnectionFailure))
        return AccountAPIError::secureConnection();
    return AccountAPIError::transport();
}

AccountAPIError accountTransportError(std::exception_ptr error)
{
    // The lambda's reference parameter selects the overload above, and the result is returned by
    // value, so it outlives the visited exception.
    return visitException(error, [](const std::exception& e) { return accountTransportError(e); });
}

} // namespace velliper
