#pragma once

#include "core/DetachedTasks.h"
#include "core/RouteRules.h"
#include "foundation/Clock.h"
#include "foundation/SerialQueue.h"
#include "platform/HttpTransport.h"

#include <QList>
#include <QString>

#include <memory>
#include <mutex>
#include <stop_token>

namespace velliper {

class RouteState;

// A probe pass started in the background. Cancelling it before it has stored its results
// discards them. Copies share one task; any thread.
class RouteProbeTask
{
public:
    RouteProbeTask();

    void cancel() const;
    bool isFinished() const;
    // Waits for the task to end; false when `timeout` passed first.
    bool wait(Seconds timeout) const;

private:
    friend class RouteProber;
    struct State;
    std::shared_ptr<State> m_state;
};

// The health probes of both routes ("healthz" on each, at once, 4 s each) and what follows from
// them: the last three results of each route are kept, aggregated and, under the automatic
// policy, turned into the stored route choice; every stored pass is announced with the
// notification "com.velliper.network.routeProbeDidUpdate" on the main thread. One pass at a time.
//
// Thread-safe. Passes run on detached threads counted for waitForBackgroundWork(); a pass keeps
// the prober alive until it ends. Never holds its lock or the route lock across a request.
class RouteProber : public std::enable_shared_from_this<RouteProber>
{
public:
    static constexpr char16_t kRouteProbeDidUpdate[] = u"com.velliper.network.routeProbeDidUpdate";
    static constexpr Seconds kProbeTimeout {4.0};

    struct Configuration
    {
        RouteBases bases;
        const Clock* clock = nullptr; // required
        std::shared_ptr<HttpTransport> session; // required: the probes' own session
        Seconds slowRequestDelay {5.0};
    };

    RouteProber(Configuration configuration, std::shared_ptr<RouteState> state);

    // One probe of a route; failures give a measurement without status.
    RouteProbeMeasurement probe(const QString& route, std::stop_token stop);
    // A whole pass, blocking: probes both routes, then decides and stores. Does nothing while
    // another pass runs; stores nothing when stopped.
    void probeAndUpdateRoute(const QString& reason, std::stop_token stop);

    // A pass in the background, whatever the policy.
    RouteProbeTask start(const QString& reason);
    // A pass in the background under the automatic policy, unless one is running.
    void schedule(const QString& reason);
    // The same, unless the last stored probe is still fresh.
    void scheduleIfStale(const QString& reason);
    // After the configured delay, unless cancelled meanwhile, a pass "slow_request".
    RouteProbeTask beginSlowRequestProbe();

    // Drops the kept results (a new network path, a new policy).
    void forgetRecentProbes();
    bool waitForBackgroundWork(Seconds timeout);

private:
    std::pair<RouteProbeMeasurement, RouteProbeMeasurement>
    appendAndAggregate(const RouteProbeMeasurement& primary, const RouteProbeMeasurement& global);
    void spawnPass(const QString& reason, const RouteProbeTask& task);

    Configuration m_configuration;
    std::shared_ptr<RouteState> m_state;

    std::mutex m_lock;
    bool m_passInFlight = false;
    QList<RouteProbeMeasurement> m_recentPrimary;
    QList<RouteProbeMeasurement> m_recentGlobal;

    SerialQueue m_timerQueue;
    DetachedTasks m_tasks;
};

} // namespace velliper
