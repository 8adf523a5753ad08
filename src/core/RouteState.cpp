#include "core/RouteState.h"

#include "platform/UserDefaults.h"

#include <cmath>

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

std::optional<double> storedNumber(const QString& key)
{
    const QVariant value = defaults().object(key);
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::LongLong:
    case QMetaType::Int:
        return value.toDouble();
    default:
        return std::nullopt;
    }
}

bool isSuccessStatus(int status)
{
    return status >= 200 && status <= 299;
}

void storeProbe(UserDefaults& store, const RouteProbeMeasurement& measurement,
                const QString& millisecondsKey, const QString& statusKey)
{
    if (measurement.elapsedMilliseconds)
        store.set(millisecondsKey, *measurement.elapsedMilliseconds);
    else
        store.removeObject(millisecondsKey);
    if (measurement.statusCode)
        store.set(statusKey, qint64(*measurement.statusCode));
    else
        store.removeObject(statusKey);
}

} // namespace

std::optional<double> RouteState::validProbeTime(double secondsSince1970)
{
    if (!std::isfinite(secondsSince1970) || secondsSince1970 <= 0
        || secondsSince1970 > kLatestProbeTime)
        return std::nullopt;
    return secondsSince1970;
}

APIRoutePolicy RouteState::policyLocked() const
{
    const QVariant stored = defaults().object(text(kRoutePolicyKey));
    if (stored.typeId() != QMetaType::QString)
        return APIRoutePolicy::Automatic;
    return fromRawValue<APIRoutePolicy>(stored.toString()).value_or(APIRoutePolicy::Automatic);
}

QString RouteState::automaticRouteLocked() const
{
    const QVariant stored = defaults().object(text(kRouteKey));
    return stored.typeId() == QMetaType::QString && stored.toString() == text(kGlobalRoute)
        ? text(kGlobalRoute)
        : text(kPrimaryRoute);
}

APIRoutePolicy RouteState::policy()
{
    std::lock_guard lock(m_lock);
    return policyLocked();
}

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
    const std::optional<double> probedAt = storedNumber(text(kLastProbeAtKey));
    snapshot.lastProbeAt = (probedAt ? validProbeTime(*probedAt) : std::nullopt).value_or(0.0);
    const QVariant reason = defaults().object(text(kLastSwitchReasonKey));
    snapshot.lastSwitchReason
        = reason.typeId() == QMetaType::QString ? reason.toString() : QStringLiteral("none");
    snapshot.primaryMilliseconds = storedNumber(text(kPrimaryProbeMsKey));
    snapshot.globalMilliseconds = storedNumber(text(kGlobalProbeMsKey));
    snapshot.primaryStatus = int(defaults().integer(text(kPrimaryProbeStatusKey)));
    snapshot.globalStatus = int(defaults().integer(text(kGlobalProbeStatusKey)));
    return snapshot;
}

RouteProbeSnapshot RouteState::latestProbe()
{
    const RouteSnapshot state = snapshot();
    RouteProbeSnapshot probe;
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
    return age >= 0 && age < kProbeFreshnessSeconds;
}

void RouteState::setPolicy(APIRoutePolicy policy)
{
    std::lock_guard lock(m_lock);
    UserDefaults& store = defaults();
    store.set(text(kRoutePolicyKey), rawValue(policy));
    store.removeObject(text(kRouteKey));
    store.set(text(kLastSwitchReasonKey), QStringLiteral("manual_") + rawValue(policy));
    store.synchronize();
}

void RouteState::selectAutomaticRoute(const QString& route, const QString& reason)
{
    if (route != text(kPrimaryRoute) && route != text(kGlobalRoute))
        return;
    std::lock_guard lock(m_lock);
    if (policyLocked() != APIRoutePolicy::Automatic)
        return;
    UserDefaults& store = defaults();
    store.set(text(kRouteKey), route);
    store.set(text(kLastSwitchReasonKey), reason);
    store.synchronize();
}

void RouteState::storeProbeResults(double probedAt, const RouteProbeMeasurement& primary,
                                   const RouteProbeMeasurement& global, const QString& selected,
                                   const QString& current, const QString& reason)
{
    std::lock_guard lock(m_lock);
    UserDefaults& store = defaults();
    store.set(text(kLastProbeAtKey), probedAt);
    storeProbe(store, primary, text(kPrimaryProbeMsKey), text(kPrimaryProbeStatusKey));
    storeProbe(store, global, text(kGlobalProbeMsKey), text(kGlobalProbeStatusKey));
    if (policyLocked() == APIRoutePolicy::Automatic) {
        store.set(text(kRouteKey), selected);
        store.set(text(kLastSwitchReasonKey),
                  (selected == current ? QStringLiteral("probe_kept_")
                                       : QStringLiteral("probe_switched_"))
                      + reason);
    }
    store.synchronize();
}

} // namespace velliper
