/*
 * Reads and writes the route policy, the automatic route and the last probe results in the
 * settings store. Public operations that touch the store hold m_lock throughout, directly or
 * through snapshot(), while the helpers ending in "Locked" expect the caller to hold it. Passes
 * run without this lock, so the policy may change during one; the writers of the automatic route
 * therefore check the policy again under the lock. Values read back are normalised, so a bad entry
 * leads to a default and not to an unknown route.
 */
#include "core/RouteState.h"

#include "platform/UserDefaults.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

// 9999-12-31T23:59:59Z
constexpr double kLatestProbeTime = 253402300799.0;

UserDefaults& defaults()
{
    return UserDefaults::appGroupOrStandard();
}

QString text(const char16_t* value)
{
    return QString::fromUtf16(value);
}

bool isSuccessStatus(int status)
{
    return status >= 200 && status <= 299;
}

// Without a status the key is removed, so that a failed probe does not leave the previous pass's
// success standing.
void storeProbe(UserDefaults& store, const RouteProbeMeasurement& measurement,
                const SettingKey<std::optional<double>>& millisecondsKey,
                const SettingKey<qint64>& statusKey)
{
    millisecondsKey.set(store, measurement.elapsedMilliseconds);
    if (measurement.statusCode)
        statusKey.set(store, qint64(*measurement.statusCode));
    else
        statusKey.remove(store);
}

} // namespace

// Accepts times above 0 up to and including the limit; NaN and the infinities fail the first test.
// Callers can thus use 0 to mean "no probe".
std::optional<double> RouteState::validProbeTime(double secondsSince1970)
{
    if (!std::isfinite(secondsSince1970) || secondsSince1970 <= 0
        || secondsSince1970 > kLatestProbeTime)
        return std::nullopt;
    return secondsSince1970;
}

// The caller must hold m_lock. It is not recursive, so code that holds it must use this and not
// policy().
APIRoutePolicy RouteState::policyLocked() const
{
    return RouteStateKeys::routePolicy.value(defaults());
}

// The caller must hold m_lock. An absent or unknown stored route becomes primary.
QString RouteState::automaticRouteLocked() const
{
    return RouteStateKeys::route.value(defaults()) == text(kGlobalRoute) ? text(kGlobalRoute)
                                                                         : text(kPrimaryRoute);
}

APIRoutePolicy RouteState::policy()
{
    std::lock_guard lock(m_lock);
    return policyLocked();
}

// Policy and automatic route are read under one lock, so a concurrent setPolicy() cannot fall
// between the two reads.
QString RouteState::preferredRoute()
{
    std::lock_guard lock(m_lock);
    switch (policyLocked()) {
    case APIRoutePolicy::Primary:
        return text(kPrimaryRoute);
    case APIRoutePolicy::Global:
        return text(kGlobalRoute);
    case APIRoutePolicy::Automatic:
        break;
    }
    return automaticRouteLocked();
}

// All fields are read under a single lock, so a probe pass stored through this object appears
// either whole or not at all.
RouteSnapshot RouteState::snapshot()
{
    std::lock_guard lock(m_lock);
    RouteSnapshot snapshot;
    snapshot.policy = policyLocked();
    switch (snapshot.policy) {
    case APIRoutePolicy::Primary:
        snapshot.route = text(kPrimaryRoute);
        break;
    case APIRoutePolicy::Global:
        snapshot.route = text(kGlobalRoute);
        break;
    case APIRoutePolicy::Automatic:
        snapshot.route = automaticRouteLocked();
        break;
    }
    const UserDefaults& store = defaults();
    const std::optional<double> probedAt = RouteStateKeys::lastProbeAt.value(store);
    // A missing and an invalid time both end up as 0, which latestProbe() and isProbeFresh() take
    // as never probed.
    snapshot.lastProbeAt = (probedAt ? validProbeTime(*probedAt) : std::nullopt).value_or(0.0);
    snapshot.lastSwitchReason = RouteStateKeys::lastSwitchReason.value(store);
    snapshot.primaryMilliseconds = RouteStateKeys::primaryProbeMs.value(store);
    snapshot.globalMilliseconds = RouteStateKeys::globalProbeMs.value(store);
    snapshot.primaryStatus = int(RouteStateKeys::primaryProbeStatus.value(store));
    snapshot.globalStatus = int(RouteStateKeys::globalProbeStatus.value(store));
    return snapshot;
}

// Works on the copy from snapshot(), which takes the lock itself; calling this with m_lock held
// would deadlock.
RouteProbeSnapshot RouteState::latestProbe()
{
    const RouteSnapshot state = snapshot();
    RouteProbeSnapshot probe;
    // validProbeTime() has already bounded the time, so even the largest one, about 2.5e14 in
    // milliseconds, fits the 64-bit conversion.
    if (state.lastProbeAt > 0)
        probe.measuredAt = QDateTime::fromMSecsSinceEpoch(
            qint64(std::llround(state.lastProbeAt * 1000.0)), Qt::UTC);
    probe.primaryMilliseconds = state.primaryMilliseconds;
    probe.globalMilliseconds = state.globalMilliseconds;
    probe.primarySucceeded = isSuccessStatus(state.primaryStatus);
    probe.globalSucceeded = isSuccessStatus(state.globalStatus);
    return probe;
}

bool RouteState::isProbeFresh(double now)
{
    const double probedAt = snapshot().lastProbeAt;
    if (!(probedAt > 0))
        return false;
    const double age = now - probedAt;
    // An age of 119 s is fresh, 120 s is not, and a negative age is not either.
    return age >= 0 && age < kProbeFreshness.count();
}

void RouteState::setPolicy(APIRoutePolicy policy)
{
    std::lock_guard lock(m_lock);
    UserDefaults& store = defaults();
    RouteStateKeys::routePolicy.set(store, policy);
    // Back under the automatic policy, the route therefore starts as primary until a pass or
    // selectAutomaticRoute() stores another.
    RouteStateKeys::route.remove(store);
    RouteStateKeys::lastSwitchReason.set(store, u"manual_"_s + rawValue(policy));
    store.synchronize();
}

void RouteState::selectAutomaticRoute(const QString& route, const QString& reason)
{
    if (route != text(kPrimaryRoute) && route != text(kGlobalRoute))
        return;
    std::lock_guard lock(m_lock);
    // Check and write share one lock, so a manual choice cannot slip in between and have its
    // reason overwritten.
    if (policyLocked() != APIRoutePolicy::Automatic)
        return;
    UserDefaults& store = defaults();
    RouteStateKeys::route.set(store, route);
    RouteStateKeys::lastSwitchReason.set(store, reason);
    store.synchronize();
}

// The measurements are stored under any policy, since they describe the routes and not the choice.
// `current` is the route read during the pass and not read again here, so the reason tells what
// that pass decided: "slow_request" with an unchanged route gives "probe_kept_slow_request".
void RouteState::storeProbeResults(double probedAt, const RouteProbeMeasurement& primary,
                                   const RouteProbeMeasurement& global, const QString& selected,
                                   const QString& current, const QString& reason)
{
    std::lock_guard lock(m_lock);
    UserDefaults& store = defaults();
    RouteStateKeys::lastProbeAt.set(store, probedAt);
    storeProbe(store, primary, RouteStateKeys::primaryProbeMs, RouteStateKeys::primaryProbeStatus);
    storeProbe(store, global, RouteStateKeys::globalProbeMs, RouteStateKeys::globalProbeStatus);
    if (policyLocked() == APIRoutePolicy::Automatic) {
        RouteStateKeys::route.set(store, selected);
        RouteStateKeys::lastSwitchReason.set(
            store, (selected == current ? u"probe_kept_"_s : u"probe_switched_"_s) + reason);
    }
    store.synchronize();
}

} // namespace velliper
