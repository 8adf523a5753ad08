#include "platform/HttpRedirects.h"

#include "foundation/Error.h"
#include "platform/CurlErrors.h"

using namespace Qt::StringLiterals;

namespace velliper {

bool isSupportedHttpScheme(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == u"http" || scheme == u"https";
}

bool isSameOrigin(const QUrl& a, const QUrl& b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && a.port(a.scheme() == u"https" ? 443 : 80) == b.port(b.scheme() == u"https" ? 443 : 80);
}

bool isRedirectStatus(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The request of the next hop, as browsers and the original platform follow a redirect.
HttpRequest redirectedRequest(const HttpRequest& previous, const QUrl& target, long status)
{
    HttpRequest next = previous;
    next.url = target;
    const QString method = previous.httpMethod().toUpper();
    if ((status == 303 && method != u"HEAD")
        || ((status == 301 || status == 302) && method == u"POST")) {
        next.method = u"GET"_s;
        next.body.reset();
        next.removeHeader(u"Content-Type"_s);
        next.removeHeader(u"Content-Length"_s);
    }
    // Credentials stay with the origin they were meant for.
    if (!isSameOrigin(previous.url, target))
        next.removeHeader(u"Authorization"_s);
    return next;
}

// Why a hop must not be followed: a body (a password, a refresh token) re-sent to another origin,
// or anything leaving TLS for plain HTTP.
std::optional<qint64> refusedRedirect(const HttpRequest& previous, const HttpRequest& next)
{
    if (previous.url.scheme().compare(u"https", Qt::CaseInsensitive) == 0
        && next.url.scheme().compare(u"https", Qt::CaseInsensitive) != 0)
        return URLErrorCode::appTransportSecurityRequiresSecureConnection;
    if (next.body && !isSameOrigin(previous.url, next.url))
        return URLErrorCode::badServerResponse;
    return std::nullopt;
}

} // namespace velliper
