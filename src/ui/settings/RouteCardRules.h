#pragma once

#include "core/RouteRules.h"
#include "core/RouteState.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace velliper::routecard {

// How a route's latency dot is coloured: faint when nothing usable was measured, green when the
// route was at least as fast as the other one (or the other has nothing), muted when slower.
enum class LatencyTone { Faint, Faster, Slower };

// A probe counts as long as the route chooser counts it.
inline constexpr Seconds kFreshness = RouteState::kProbeFreshness;

// The measured latency of a fixed route while the probe is fresh and that route answered with
// 2xx; nothing for the automatic policy.
std::optional<double> latency(const RouteProbeSnapshot& probe, APIRoutePolicy policy,
                              const QDateTime& now);
// "—" without a latency (or one that is not a finite number a whole count can hold), else the
// rounded milliseconds and " ms".
QString latencyText(std::optional<double> milliseconds);
LatencyTone latencyTone(const RouteProbeSnapshot& probe, APIRoutePolicy policy,
                        const QDateTime& now);
// "自动", "国内入口", "海外入口".
QString policyTitle(APIRoutePolicy policy);

} // namespace velliper::routecard
