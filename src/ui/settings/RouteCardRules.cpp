/*
 * Decides how a route's probe result is shown: which latency counts, its text, its tone and the
 * policy's title. The functions depend only on their arguments, with the current time passed in.
 * latencyTone() builds on latency() and latencyText(), so a value shown as a dash is never
 * compared.
 */
#include "ui/settings/RouteCardRules.h"

#include <cmath>

namespace velliper::routecard {

using namespace Qt::StringLiterals;

std::optional<double> latency(const RouteProbeSnapshot& probe, APIRoutePolicy policy,
                              const QDateTime& now)
{
    if (!probe.measuredAt)
        return std::nullopt;
    const double age = probe.measuredAt->msecsTo(now) / 1000.0;
    // An age of exactly kFreshness is already stale.
    if (!(age < kFreshness.count()))
        return std::nullopt;
    switch (policy) {
    case APIRoutePolicy::Automatic:
        return std::nullopt;
    case APIRoutePolicy::Primary:
        return probe.primarySucceeded ? probe.primaryMilliseconds : std::nullopt;
    case APIRoutePolicy::Global:
        return probe.globalSucceeded ? probe.globalMilliseconds : std::nullopt;
    }
    return std::nullopt;
}

QString latencyText(std::optional<double> milliseconds)
{
    // The bound also keeps the cast to qint64 below in range. 12.5 becomes "13 ms".
    if (!milliseconds || !std::isfinite(*milliseconds) || std::abs(*milliseconds) >= 1e15)
        return u"—"_s;
    return u"%1 ms"_s.arg(static_cast<qint64>(std::round(*milliseconds)));
}

LatencyTone latencyTone(const RouteProbeSnapshot& probe, APIRoutePolicy policy,
                        const QDateTime& now)
{
    const std::optional<double> own = latency(probe, policy, now);
    if (!own || latencyText(own) == u"—"_s)
        return LatencyTone::Faint;
    const APIRoutePolicy other
        = policy == APIRoutePolicy::Primary ? APIRoutePolicy::Global : APIRoutePolicy::Primary;
    const std::optional<double> theirs = latency(probe, other, now);
    // A tie or a rival without a usable value counts as Faster. Unrounded values are compared:
    // 80.4 against 80.2 is Slower, though both read "80 ms".
    if (!theirs || latencyText(theirs) == u"—"_s || *own <= *theirs)
        return LatencyTone::Faster;
    return LatencyTone::Slower;
}

QString policyTitle(APIRoutePolicy policy)
{
    switch (policy) {
    case APIRoutePolicy::Automatic:
        return u"自动"_s;
    case APIRoutePolicy::Primary:
        return u"国内入口"_s;
    case APIRoutePolicy::Global:
        return u"海外入口"_s;
    }
    return {};
}

} // namespace velliper::routecard
