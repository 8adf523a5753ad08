#pragma once

#include "core/RouteRules.h"
#include "core/settings/SettingKey.h"

#include <QDateTime>
#include <QString>

#include <mutex>
#include <optional>

namespace velliper {

// The stored route state, in the app-group settings. Reads are lenient: a value of the wrong type
// or an unknown text reads as absent (or the default).
namespace RouteStateKeys {
inline const SettingKey<APIRoutePolicy> routePolicy {.name = u"network.api.routePolicy",
                                                     .defaultValue = APIRoutePolicy::Automatic};
// The route the automatic policy prefers, "primary" or "global".
inline const SettingKey<std::optional<QString>> route {.name = u"network.api.route"};
inline const SettingKey<QString> lastSwitchReason {.name = u"network.api.route.lastSwitchReason",
                                                   .defaultValue = QStringLiteral("none")};
// Seconds since 1970.
inline const SettingKey<std::optional<double>> lastProbeAt {.name
                                                            = u"network.api.primary.lastProbeAt"};
inline const SettingKey<std::optional<double>> primaryProbeMs {
    .name = u"network.api.route.primaryProbeMs"};
inline const SettingKey<qint64> primaryProbeStatus {.name
                                                    = u"network.api.route.primaryProbeStatus"};
inline const SettingKey<std::optional<double>> globalProbeMs {.name
                                                              = u"network.api.route.globalProbeMs"};
inline const SettingKey<qint64> globalProbeStatus {.name = u"network.api.route.globalProbeStatus"};
} // namespace RouteStateKeys

// The route state as the settings page and diagnostics see it.
struct RouteSnapshot
{
    APIRoutePolicy policy = APIRoutePolicy::Automatic;
    QString route; // "primary" or "global"
    double lastProbeAt = 0.0; // seconds since 1970; 0 when never probed (or unreadable)
    QString lastSwitchReason; // "none" when none is stored
    std::optional<double> primaryMilliseconds;
    std::optional<double> globalMilliseconds;
    int primaryStatus = 0;
    int globalStatus = 0;
};

// What the settings page shows of the latest probes.
struct RouteProbeSnapshot
{
    std::optional<QDateTime> measuredAt;
    std::optional<double> primaryMilliseconds;
    std::optional<double> globalMilliseconds;
    bool primarySucceeded = false;
    bool globalSucceeded = false;
    bool operator==(const RouteProbeSnapshot& other) const = default;
};

// The stored route state (RouteStateKeys): the user's policy, the
// route the automatic policy prefers, the last probe results and the reason of the last switch.
// Reads are lenient: a value of the wrong type or an unknown text reads as absent, and so does a
// probe time that is not a finite time within the calendar. Every operation takes the route lock
// for its own duration; no lock is held across a network request. Thread-safe.
class RouteState
{
public:
    // A stored probe younger than this needs no new pass.
    static constexpr Seconds kProbeFreshness {120.0};

    APIRoutePolicy policy();
    // The route of a manual policy, else the stored automatic route ("primary" when none).
    QString preferredRoute();
    RouteSnapshot snapshot();
    RouteProbeSnapshot latestProbe();
    // Whether the last probe was stored less than the freshness time before `now` (seconds since
    // 1970). A probe time in the future (a clock set back) is not fresh.
    bool isProbeFresh(double now);

    // Stores the policy, forgets the automatic route and records "manual_<policy>".
    void setPolicy(APIRoutePolicy policy);
    // Stores `route` ("primary" or "global") with `reason`, under the automatic policy only.
    void selectAutomaticRoute(const QString& route, const QString& reason);
    // Stores a probe pass taken at `probedAt`: both measurements, and under the automatic policy
    // the route `selected` with the reason "probe_kept_<reason>" or "probe_switched_<reason>"
    // (compared with `current`). A policy the user chose meanwhile keeps its route and reason.
    void storeProbeResults(double probedAt, const RouteProbeMeasurement& primary,
                           const RouteProbeMeasurement& global, const QString& selected,
                           const QString& current, const QString& reason);

    // A probe time as stored, or nothing when it cannot be one: not finite, not after 1970, or
    // beyond the year 9999 (whose milliseconds would not even fit a 64-bit count).
    static std::optional<double> validProbeTime(double secondsSince1970);

private:
    APIRoutePolicy policyLocked() const;
    QString automaticRouteLocked() const;

    std::mutex m_lock;
};

} // namespace velliper
