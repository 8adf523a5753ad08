/*
 * Measures both routes and feeds the outcome to the route state. start(), schedule() and the
 * slow-request timer all reach spawnPass(), which runs probeAndUpdateRoute() on a background task
 * and then marks the shared task state finished. A pass probes both routes in parallel, merges the
 * results with recent ones under the automatic policy, stores them and posts a notification on the
 * main thread. m_lock guards the in-flight flag and the two histories. Each task has its own
 * state, where an atomic claim decides who must finish it.
 */
#include "core/RouteProber.h"

#include "core/RouteState.h"
#include "foundation/Logging.h"
#include "foundation/MainThread.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Text.h"

#include <condition_variable>
#include <thread>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

QString text(const char16_t* value)
{
    return QString::fromUtf16(value);
}

double secondsSince1970(const Clock& clock)
{
    return double(clock.now().toMSecsSinceEpoch()) / 1000.0;
}

} // namespace

// ---- probe task -----------------------------------------------------------------------------

struct RouteProbeTask::State
{
    // Reaches a running pass: spawnPass() hands its token down to both HTTP requests.
    std::stop_source stop;
    // Set once and never reset; whoever sets it takes on the duty to have finish() called.
    std::atomic<bool> started {false};
    // Set only for a slow-request probe, and guarded by the mutex below; tasks from start() leave
    // it null.
    std::shared_ptr<DispatchWorkItem> timer;
    mutable std::mutex mutex;
    std::condition_variable finished;
    bool done = false;

    // The first caller wins the right to run (or to retire) the task.
    bool claim() { return !started.exchange(true); }
    void finish()
    {
        std::lock_guard lock(mutex);
        done = true;
        finished.notify_all();
    }
};

RouteProbeTask::RouteProbeTask()
    : m_state(std::make_shared<State>())
{ }

// Stop is requested before the claim, so a timer callback that wins the claim can still see the
// request. If the pass has already started, the claim fails here and the pass's own thread calls
// finish(), so isFinished() may stay false for a while after cancelling.
void RouteProbeTask::cancel() const
{
    m_state->stop.request_stop();
    // The handle is copied under the mutex and cancelled after its release, so the queue is not
    // called with the mutex held.
    std::shared_ptr<DispatchWorkItem> timer;
    {
        std::lock_guard lock(m_state->mutex);
        timer = m_state->timer;
    }
    if (timer)
        timer->cancel();
    if (m_state->claim())
        m_state->finish(); // it never started and now never will
}

bool RouteProbeTask::isFinished() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->done;
}

bool RouteProbeTask::wait(Seconds timeout) const
{
    std::unique_lock lock(m_state->mutex);
    // The predicate makes a task that ended before the call return at once, and ignores spurious
    // wake-ups.
    return m_state->finished.wait_for(lock, timeout, [this] { return m_state->done; });
}

// ---- prober ---------------------------------------------------------------------------------

RouteProber::RouteProber(Configuration configuration, std::shared_ptr<RouteState> state)
    : m_configuration(std::move(configuration))
    , m_state(std::move(state))
    , m_timerQueue(u"com.norvessa.velliper.api-route-timer"_s)
{ }

RouteProbeMeasurement RouteProber::probe(const QString& route, std::stop_token stop)
{
    const QUrl base = route == text(kGlobalRoute) ? m_configuration.bases.global
                                                  : m_configuration.bases.primary;
    HttpRequest request(urlByAppendingPath(base, u"healthz"_s));
    request.method = u"GET"_s;
    request.timeoutInterval = kProbeTimeout;
    request.cachePolicy = HttpCachePolicy::ReloadIgnoringLocalCacheData;

    RouteProbeMeasurement measurement;
    measurement.route = route;
    // Durations come from the uptime and not from the wall time, which secondsSince1970() uses for
    // the stored time stamp.
    const double started = m_configuration.clock->uptime();
    try {
        HttpSendOptions options;
        options.hardTimeout = kProbeTimeout;
        const HttpResult result = m_configuration.session->send(request, options, stop);
        measurement.statusCode = result.response.statusCode;
    } catch (const std::exception& error) {
        qCDebug(lcNetworkRoute()) << "[NetworkRoute] probe.failed route=" << route
                                  << describeDiagnosticError(error);
    }
    // Taken on failure too, so a failed probe has a time but no status; the rules judge success by
    // the status alone.
    measurement.elapsedMilliseconds = (m_configuration.clock->uptime() - started) * 1000.0;
    return measurement;
}

// The in-flight flag is tested and set in one locked step, so of two simultaneous callers one
// returns without probing. A task whose pass is dropped this way still ends as finished.
void RouteProber::probeAndUpdateRoute(const QString& reason, std::stop_token stop)
{
    {
        std::lock_guard lock(m_lock);
        if (m_passInFlight)
            return;
        m_passInFlight = true;
    }
    // Resets the flag on each way out from here on, including the return after a stop; otherwise
    // no later pass could run. It takes m_lock itself, so it must not be destroyed while this
    // thread holds that lock.
    struct ClearInFlight
    {
        RouteProber* self;
        ~ClearInFlight()
        {
            std::lock_guard lock(self->m_lock);
            self->m_passInFlight = false;
        }
    } clearInFlight {this};

    RouteProbeMeasurement global;
    std::thread globalProbe([&] { global = probe(text(kGlobalRoute), stop); });
    const RouteProbeMeasurement primary = probe(text(kPrimaryRoute), stop);
    // `global` is written by the other thread and may be read only after this join.
    globalProbe.join();
    // Checked before the results enter the history, so probes cut short by a stop do not count as
    // failures in later aggregates.
    if (stop.stop_requested())
        return;

    const QString current = m_state->preferredRoute();
    QString selected = current;
    // Under a manual policy the results skip the history and `selected` stays equal to `current`;
    // the measurements are still stored below.
    if (m_state->policy() == APIRoutePolicy::Automatic) {
        const auto [aggregatedPrimary, aggregatedGlobal] = appendAndAggregate(primary, global);
        selected = preferredRoute(current, aggregatedPrimary, aggregatedGlobal);
    }
    m_state->storeProbeResults(secondsSince1970(*m_configuration.clock), primary, global, selected,
                               current, reason);
    qCInfo(lcNetworkRoute()) << "[NetworkRoute] probe.stored reason=" << reason
                             << "selected=" << selected;
    // The lambda captures nothing, so it does not depend on the prober still being alive when the
    // main thread runs it.
    dispatchToMain([] { NotificationCenter::shared().post(text(kRouteProbeDidUpdate)); });
}

// Appends one result per route and trims from the front, so a fourth result pushes out the oldest
// of the three kept. Both lists change under one lock and stay in step with each other.
std::pair<RouteProbeMeasurement, RouteProbeMeasurement>
RouteProber::appendAndAggregate(const RouteProbeMeasurement& primary,
                                const RouteProbeMeasurement& global)
{
    constexpr qsizetype kKept = 3;
    std::lock_guard lock(m_lock);
    m_recentPrimary.append(primary);
    m_recentGlobal.append(global);
    if (m_recentPrimary.size() > kKept)
        m_recentPrimary.remove(0, m_recentPrimary.size() - kKept);
    if (m_recentGlobal.size() > kKept)
        m_recentGlobal.remove(0, m_recentGlobal.size() - kKept);
    return {aggregatedProbe(m_recentPrimary), aggregatedProbe(m_recentGlobal)};
}

void RouteProber::forgetRecentProbes()
{
    std::lock_guard lock(m_lock);
    m_recentPrimary.clear();
    m_recentGlobal.clear();
}

// Needs a prober owned by a shared_ptr, because of shared_from_this(), and a task that is already
// claimed, because finish() is called here without a claim.
void RouteProber::spawnPass(const QString& reason, const RouteProbeTask& task)
{
    std::shared_ptr<RouteProber> self = shared_from_this();
    m_tasks.spawn([self, reason, state = task.m_state] {
        self->probeAndUpdateRoute(reason, state->stop.get_token());
        state->finish();
    });
}

RouteProbeTask RouteProber::start(const QString& reason)
{
    RouteProbeTask task;
    // Claimed before the thread exists, so cancel() cannot declare the task finished while its
    // pass is still running.
    task.m_state->claim();
    spawnPass(reason, task);
    return task;
}

void RouteProber::schedule(const QString& reason)
{
    if (m_state->policy() != APIRoutePolicy::Automatic)
        return;
    {
        // Only a shortcut: two callers may both get past it, and probeAndUpdateRoute() then drops
        // the later one if the passes overlap.
        std::lock_guard lock(m_lock);
        if (m_passInFlight)
            return; // the pass itself would drop it; no need for a thread
    }
    start(reason);
}

void RouteProber::scheduleIfStale(const QString& reason)
{
    if (m_state->policy() != APIRoutePolicy::Automatic)
        return;
    if (m_state->isProbeFresh(secondsSince1970(*m_configuration.clock)))
        return;
    schedule(reason);
}

RouteProbeTask RouteProber::beginSlowRequestProbe()
{
    RouteProbeTask task;
    // A weak reference, so a waiting timer does not prolong the prober's life.
    std::weak_ptr<RouteProber> weak = weak_from_this();
    auto timer
        = m_timerQueue.asyncAfter(m_configuration.slowRequestDelay, [weak, state = task.m_state] {
              if (!state->claim())
                  return; // cancelled meanwhile
              auto self = weak.lock();
              // The claim is already won here, so cancel() will not finish the task; this path
              // must do it or wait() would run into its time-out.
              if (!self || state->stop.stop_requested()) {
                  state->finish();
                  return;
              }
              // A second handle on the same state, so cancelling the task the caller holds also
              // stops the spawned pass.
              RouteProbeTask running;
              running.m_state = state;
              self->spawnPass(u"slow_request"_s, running);
          });
    // The timer may fire before its handle is stored; the callback never reads the handle, so the
    // order does not matter.
    std::lock_guard lock(task.m_state->mutex);
    task.m_state->timer = std::move(timer);
    return task;
}

bool RouteProber::waitForBackgroundWork(Seconds timeout)
{
    return m_tasks.waitUntilIdle(timeout);
}

} // namespace velliper
