/*
 * Decides which requests belong to a route, rewrites primary requests for the global one and picks
 * the better route from probe results. Nothing here keeps state. A pass first reduces the recent
 * probes of each route with aggregatedProbe() and gives the two aggregates to preferredRoute(),
 * which leans towards the current route so that small differences do not cause switching. Requests
 * take a separate path: globalRouteRequest() accepts only what isPrimaryAPIRequest() recognises.
 */
#include "core/RouteRules.h"

#include "foundation/Error.h"

#include <algorithm>

namespace velliper {

namespace {

// Retrying these on the other route may help: the route itself failed, not the request.
constexpr qint64 kRetryableCodes[] = {
    URLErrorCode::networkConnectionLost, URLErrorCode::timedOut,
    URLErrorCode::cannotConnectToHost,   URLErrorCode::cannotFindHost,
    URLErrorCode::dnsLookupFailed,       URLErrorCode::secureConnectionFailed,
};

// A missing status, as left by a failed probe, counts as no success.
bool isSuccessStatus(std::optional<int> status)
{
    return status && *status >= 200 && *status <= 299;
}

// Removes all leading and trailing slashes, so "//api/asr/" gives "api/asr" and "/" gives an empty
// string.
QString trimmedSlashes(QString path)
{
    while (path.startsWith(u'/'))
        path.remove(0, 1);
    while (path.endsWith(u'/'))
        path.chop(1);
    return path;
}

QString text(const char16_t* value)
{
    return QString::fromUtf16(value);
}

} // namespace

bool isASRRequest(const HttpRequest& request)
{
    return !request.url.isEmpty() && request.url.path() == u"/api/asr";
}

bool isPrimaryAPIRequest(const HttpRequest& request, const QUrl& primaryBase)
{
    if (request.url.isEmpty())
        return false;
    const QString host = request.url.host();
    const QString primaryHost = primaryBase.host();
    // Two empty hosts would compare equal, so they are ruled out first.
    if (host.isEmpty() || primaryHost.isEmpty() || host != primaryHost)
        return false;
    const QString path = request.url.path();
    // The slash after "/api" is required: "/api/asr" matches, "/api" and "/apis" do not.
    return path.startsWith(u"/api/") || path == u"/healthz";
}

bool isGlobalRouteRequest(const HttpRequest& request, const QUrl& globalBase)
{
    if (request.url.isEmpty())
        return false;
    if (request.url.host() != globalBase.host())
        return false;
    // With a base path of "/velliper", "/velliper/api/asr" matches and "/api/asr" does not.
    return request.url.path().startsWith(globalBase.path());
}

bool isRetryableNetworkError(const std::exception& error)
{
    // Codes have meaning only within their domain; an equal number from another domain must not
    // count.
    if (errorDomain(error) != QString::fromUtf16(kURLErrorDomain))
        return false;
    const qint64 code = errorCode(error);
    return std::find(std::begin(kRetryableCodes), std::end(kRetryableCodes), code)
        != std::end(kRetryableCodes);
}

HttpRequest preparedRouteRequest(const HttpRequest& request)
{
    HttpRequest copy = request;
    // Written as a negation so that a NaN time-out gets the default as well, like zero and
    // negative ones.
    if (!(copy.timeoutInterval > Seconds::zero()))
        copy.timeoutInterval = kDefaultRouteRequestTimeout;
    copy.cachePolicy = HttpCachePolicy::ReloadIgnoringLocalCacheData;
    return copy;
}

std::optional<HttpRequest> globalRouteRequest(const HttpRequest& request, const RouteBases& bases)
{
    if (!isPrimaryAPIRequest(request, bases.primary))
        return std::nullopt;
    const QUrl& global = bases.global;
    if (!global.isValid())
        return std::nullopt;
    // Joining trimmed, non-empty parts gives exactly one slash between them: "/velliper/" and
    // "/api/asr" become "/velliper/api/asr", and a base without a path gives "/api/asr". Paths
    // stay percent-encoded, so an escaped slash in a segment is not turned into a separator.
    QStringList parts;
    for (const QString& part : {trimmedSlashes(global.path(QUrl::FullyEncoded)),
                                trimmedSlashes(request.url.path(QUrl::FullyEncoded))}) {
        if (!part.isEmpty())
            parts.append(part);
    }
    QUrl url;
    url.setScheme(global.scheme());
    url.setHost(global.host());
    // An unset port reads as -1, and setting -1 leaves the new URL without one, so the primary's
    // port never carries over.
    url.setPort(global.port());
    url.setPath(u'/' + parts.join(u'/'), QUrl::TolerantMode);
    if (request.url.hasQuery())
        url.setQuery(request.url.query(QUrl::FullyEncoded), QUrl::TolerantMode);
    if (!url.isValid())
        return std::nullopt;
    HttpRequest rewritten = request;
    rewritten.url = url;
    return rewritten;
}

// Takes the route name from the newest entry. Integer division sets the majority: one of one, two
// of two or two of three must succeed. With an even number of times the upper middle one is taken,
// so 100 and 300 ms give 300.
RouteProbeMeasurement aggregatedProbe(const QList<RouteProbeMeasurement>& measurements)
{
    if (measurements.isEmpty())
        return {text(kPrimaryRoute), std::nullopt, std::nullopt};
    const QString route = measurements.last().route;
    QList<RouteProbeMeasurement> healthy;
    for (const RouteProbeMeasurement& m : measurements) {
        if (isSuccessStatus(m.statusCode))
            healthy.append(m);
    }
    // A majority of the kept probes must have succeeded.
    if (healthy.size() <= measurements.size() / 2)
        return {route, std::nullopt, std::nullopt};
    QList<double> times;
    for (const RouteProbeMeasurement& m : healthy) {
        if (m.elapsedMilliseconds)
            times.append(*m.elapsedMilliseconds);
    }
    if (times.isEmpty())
        return {route, std::nullopt, std::nullopt};
    std::sort(times.begin(), times.end());
    // The 200 stands for "healthy" and need not be a status that was received; preferredRoute()
    // only tests the success range.
    return {route, times[times.size() / 2], 200};
}

QString preferredRoute(const QString& current, const RouteProbeMeasurement& primary,
                       const RouteProbeMeasurement& global)
{
    // Any text other than "global" counts as primary, so the result is always one of the two known
    // names.
    const QString normalized
        = current == text(kGlobalRoute) ? text(kGlobalRoute) : text(kPrimaryRoute);
    const bool primaryUsable = isSuccessStatus(primary.statusCode);
    const bool globalUsable = isSuccessStatus(global.statusCode);
    if (primaryUsable && !globalUsable)
        return text(kPrimaryRoute);
    if (globalUsable && !primaryUsable)
        return text(kGlobalRoute);
    // With neither route usable there is no ground for a switch, so the current one stays.
    if (!primaryUsable && !globalUsable)
        return normalized;
    if (!primary.elapsedMilliseconds || !global.elapsedMilliseconds)
        return normalized;
    const bool onGlobal = normalized == text(kGlobalRoute);
    const double currentMs = onGlobal ? *global.elapsedMilliseconds : *primary.elapsedMilliseconds;
    const double otherMs = onGlobal ? *primary.elapsedMilliseconds : *global.elapsedMilliseconds;
    // Switch only for a clear gain: 300 ms and a quarter of the current route's time.
    const double gain = currentMs - otherMs;
    // Both limits must hold. From 1000 to 700 ms gains 300 ms and 30 %, so it switches; from 2000
    // to 1600 ms gains 400 ms but only 20 %, so it stays. The test for a positive time comes first
    // and protects the division.
    if (currentMs > 0 && gain >= 300.0 && gain / currentMs >= 0.25)
        return onGlobal ? text(kPrimaryRoute) : text(kGlobalRoute);
    return normalized;
}

} // namespace velliper
