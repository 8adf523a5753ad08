#pragma once

#include "core/RawValueEnum.h"
#include "platform/HttpTypes.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <exception>
#include <optional>

namespace velliper {

// The two routes to the service and the rules that choose between them: pure functions of
// their arguments, callable from any thread.

// The user's route policy: the automatic choice or one route for good.
enum class APIRoutePolicy { Automatic, Primary, Global };

// "automatic", "primary", "global": stored under "network.api.routePolicy" and listed in this
// order by the settings page.
template<>
struct RawValueTable<APIRoutePolicy>
{
    static constexpr std::array entries {
        RawValueEntry<APIRoutePolicy> {APIRoutePolicy::Automatic, u"automatic"},
        RawValueEntry<APIRoutePolicy> {APIRoutePolicy::Primary, u"primary"},
        RawValueEntry<APIRoutePolicy> {APIRoutePolicy::Global, u"global"},
    };
};

// Route names, as stored and reported.
inline constexpr char16_t kPrimaryRoute[] = u"primary";
inline constexpr char16_t kGlobalRoute[] = u"global";

// The base URL of each route: the configured API base and the global proxy base (whose path
// starts with "/velliper").
struct RouteBases
{
    QUrl primary;
    QUrl global;
};

// One health probe of a route, or the aggregate of the last few.
struct RouteProbeMeasurement
{
    QString route; // "primary" or "global"
    std::optional<double> elapsedMilliseconds;
    std::optional<int> statusCode;
    bool operator==(const RouteProbeMeasurement& other) const = default;
};

// A request's time-out when it brings none of its own.
inline constexpr Seconds kDefaultRouteRequestTimeout {12.0};

// A one-shot recognition upload: the path is exactly "/api/asr" (the stream is not one).
bool isASRRequest(const HttpRequest& request);
// Addressed to the primary host (exact text; both present) under "/api/" or at "/healthz";
// scheme and port are not compared.
bool isPrimaryAPIRequest(const HttpRequest& request, const QUrl& primaryBase);
// Addressed to the global host, under the global base's path as a plain text prefix.
bool isGlobalRouteRequest(const HttpRequest& request, const QUrl& globalBase);
// A connection-level URL error that a retry on the other route may cure.
bool isRetryableNetworkError(const std::exception& error);

// A copy with the default time-out where the request has none, that never uses a cache.
HttpRequest preparedRouteRequest(const HttpRequest& request);
// A primary API request moved onto the global route: its path under the global base, its query,
// everything else kept. Nothing for any other request or when no URL can be formed.
std::optional<HttpRequest> globalRouteRequest(const HttpRequest& request, const RouteBases& bases);

// The last probes of one route as one: healthy (200) with the median time of the successful
// ones when most of them succeeded, else without status or time.
RouteProbeMeasurement aggregatedProbe(const QList<RouteProbeMeasurement>& measurements);
// The route that the automatic policy takes after a pass: the only usable route, or the other
// route only for a clear gain (300 ms and a quarter of the current route's time).
QString preferredRoute(const QString& current, const RouteProbeMeasurement& primary,
                       const RouteProbeMeasurement& global);

} // namespace velliper
