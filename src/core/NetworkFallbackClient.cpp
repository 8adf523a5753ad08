#include "core/NetworkFallbackClient.h"

#include "core/AppConfig.h"
#include "foundation/Error.h"
#include "foundation/Logging.h"
#include "foundation/MainThread.h"
#include "foundation/NotificationCenter.h"
#include "foundation/ProcessWide.h"
#include "foundation/Text.h"
#include "platform/Bundle.h"
#include "platform/UserDefaults.h"

#include <algorithm>
#include <condition_variable>
#include <thread>

namespace velliper {

namespace {

const QLoggingCategory& log()
{
    return logCategory("NetworkRoute");
}

UserDefaults& defaults()
{
    return UserDefaults::appGroupOrStandard();
}

QString text(const char16_t* value)
{
    return QString::fromUtf16(value);
}

constexpr char16_t kDefaultGlobalBaseURL[] = u"https://global.velliper.example/velliper";
// The role of the primary deployment in diagnostics, the counterpart of "global_proxy".
constexpr char16_t kPrimaryServerRole[] = u"primary_origin";
constexpr char16_t kGlobalServerRole[] = u"global_proxy";

// Retrying these on the other route may help: the route itself failed, not the request.
constexpr qint64 kRetryableCodes[] = {
    URLErrorCode::networkConnectionLost, URLErrorCode::timedOut,
    URLErrorCode::cannotConnectToHost,   URLErrorCode::cannotFindHost,
    URLErrorCode::dnsLookupFailed,       URLErrorCode::secureConnectionFailed,
};

bool isSuccessStatus(std::optional<int> status)
{
    return status && *status >= 200 && *status <= 299;
}

QString trimmedSlashes(QString path)
{
    while (path.startsWith(u'/'))
        path.remove(0, 1);
    while (path.endsWith(u'/'))
        path.chop(1);
    return path;
}

bool isUsableBaseURL(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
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

ProcessWide<std::shared_ptr<NetworkFallbackClient>>& sharedSlot()
{
    static auto* slot = new ProcessWide<std::shared_ptr<NetworkFallbackClient>>;
    return *slot;
}

} // namespace

// ---- probe task -----------------------------------------------------------------------------

struct RouteProbeTask::State
{
    std::stop_source stop;
    std::atomic<bool> started {false};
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

void RouteProbeTask::cancel() const
{
    m_state->stop.request_stop();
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

bool RouteProbeTask::wait(double timeoutSeconds) const
{
    std::unique_lock lock(m_state->mutex);
    return m_state->finished.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                                      [this] { return m_state->done; });
}

// ---- construction ---------------------------------------------------------------------------

QUrl NetworkFallbackClient::defaultGlobalBaseURL()
{
    const QString configured
        = trimmedNonEmpty(Bundle::infoString(QStringLiteral("GLOBAL_API_BASE_URL")))
              .value_or(text(kDefaultGlobalBaseURL));
    const QUrl url(configured, QUrl::StrictMode);
    if (isUsableBaseURL(url))
        return url;
    qCWarning(log()) << "[NetworkRoute] global_base.invalid";
    return AppConfig::apiBaseURL();
}

NetworkFallbackClient::NetworkFallbackClient()
    : NetworkFallbackClient(Configuration {})
{ }

NetworkFallbackClient::NetworkFallbackClient(Configuration configuration)
    : m_configuration(std::move(configuration))
    , m_timerQueue(QStringLiteral("com.norvessa.velliper.api-route-timer"))
{
    auto& c = m_configuration;
    if (c.primaryBaseURL.isEmpty())
        c.primaryBaseURL = AppConfig::apiBaseURL();
    if (c.globalBaseURL.isEmpty())
        c.globalBaseURL = defaultGlobalBaseURL();
    if (!c.clock)
        c.clock = &Clock::system();
    if (!c.session) {
        HttpSessionConfiguration session;
        session.timeoutIntervalForRequest = kDefaultRequestTimeoutSeconds;
        session.timeoutIntervalForResource = 86400.0;
        c.session = makeHttpSession(session);
    }
    if (!c.probeSession) {
        HttpSessionConfiguration probes;
        probes.timeoutIntervalForRequest = kProbeTimeoutSeconds;
        probes.timeoutIntervalForResource = kProbeTimeoutSeconds;
        c.probeSession = makeHttpSession(probes);
    }
    if (!c.pathMonitorFactory)
        c.pathMonitorFactory = [] { return NetworkPathMonitor::create(); };
}

NetworkFallbackClient::~NetworkFallbackClient() = default;

std::shared_ptr<NetworkFallbackClient> NetworkFallbackClient::shared()
{
    return sharedSlot().getOrCreate([] { return std::make_shared<NetworkFallbackClient>(); });
}

void NetworkFallbackClient::setShared(std::shared_ptr<NetworkFallbackClient> client)
{
    sharedSlot().set(std::move(client));
}

// ---- request classes ------------------------------------------------------------------------

bool NetworkFallbackClient::isASRRequest(const HttpRequest& request)
{
    return !request.url.isEmpty() && request.url.path() == u"/api/asr";
}

bool NetworkFallbackClient::isPrimaryAPIRequest(const HttpRequest& request) const
{
    if (request.url.isEmpty())
        return false;
    const QString host = request.url.host();
    const QString primaryHost = m_configuration.primaryBaseURL.host();
    if (host.isEmpty() || primaryHost.isEmpty() || host != primaryHost)
        return false;
    const QString path = request.url.path();
    return path.startsWith(u"/api/") || path == u"/healthz";
}

bool NetworkFallbackClient::isGlobalRoute(const HttpRequest& request) const
{
    if (request.url.isEmpty())
        return false;
    const QUrl& global = m_configuration.globalBaseURL;
    if (request.url.host() != global.host())
        return false;
    return request.url.path().startsWith(global.path());
}

bool NetworkFallbackClient::isRetryableNetworkError(const std::exception& error)
{
    if (errorDomain(error) != QString::fromUtf16(kURLErrorDomain))
        return false;
    const qint64 code = errorCode(error);
    return std::find(std::begin(kRetryableCodes), std::end(kRetryableCodes), code)
        != std::end(kRetryableCodes);
}

// ---- routing --------------------------------------------------------------------------------

HttpRequest NetworkFallbackClient::prepared(const HttpRequest& request) const
{
    HttpRequest copy = request;
    if (!(copy.timeoutInterval > 0))
        copy.timeoutInterval = kDefaultRequestTimeoutSeconds;
    copy.cachePolicy = HttpCachePolicy::ReloadIgnoringLocalCacheData;
    return copy;
}

std::optional<HttpRequest> NetworkFallbackClient::globalRequest(const HttpRequest& request) const
{
    if (!isPrimaryAPIRequest(request))
        return std::nullopt;
    const QUrl& global = m_configuration.globalBaseURL;
    if (!global.isValid())
        return std::nullopt;
    QStringList parts;
    for (const QString& part : {trimmedSlashes(global.path(QUrl::FullyEncoded)),
                                trimmedSlashes(request.url.path(QUrl::FullyEncoded))}) {
        if (!part.isEmpty())
            parts.append(part);
    }
    QUrl url;
    url.setScheme(global.scheme());
    url.setHost(global.host());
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

HttpRequest NetworkFallbackClient::routeWithoutScheduling(const HttpRequest& request)
{
    if (preferredRouteLocked() == text(kGlobal)) {
        if (auto rewritten = globalRequest(request))
            return *rewritten;
    }
    return request;
}

HttpRequest NetworkFallbackClient::route(const HttpRequest& request)
{
    startPathMonitoringIfNeeded();
    const HttpRequest preparedRequest = prepared(request);
    if (!isASRRequest(preparedRequest))
        scheduleProbeIfStale(QStringLiteral("request_stale"));
    return routeWithoutScheduling(preparedRequest);
}

std::optional<HttpRequest> NetworkFallbackClient::alternateRequest(const HttpRequest& original,
                                                                   const HttpRequest& routed) const
{
    if (isGlobalRoute(routed))
        return prepared(original);
    return globalRequest(prepared(original));
}

bool NetworkFallbackClient::shouldRetryViaAlternate(const HttpRequest& original,
                                                    const HttpRequest& routed,
                                                    const std::exception& error)
{
    {
        std::lock_guard lock(m_routeLock);
        if (routePolicyLocked() != APIRoutePolicy::Automatic)
            return false;
    }
    if (!isASRRequest(original) || !isRetryableNetworkError(error)
        || !isPrimaryAPIRequest(original))
        return false;
    const std::optional<HttpRequest> alternate = alternateRequest(original, routed);
    return !alternate || *alternate != routed;
}

void NetworkFallbackClient::markRouteFailureIfNeeded(const HttpRequest& request,
                                                     const std::exception& error)
{
    {
        std::lock_guard lock(m_routeLock);
        if (routePolicyLocked() != APIRoutePolicy::Automatic)
            return;
    }
    if (isRetryableNetworkError(error) && (isPrimaryAPIRequest(request) || isGlobalRoute(request)))
        scheduleProbe(QStringLiteral("route_error"));
}

void NetworkFallbackClient::applyHardFallbackOutcome(const HttpRequest& retried,
                                                     const HttpResponse& response)
{
    if (response.isSuccess()) {
        selectAutomaticRoute(isGlobalRoute(retried) ? text(kGlobal) : text(kPrimary),
                             QStringLiteral("hard_fallback_succeeded"));
        scheduleProbe(QStringLiteral("hard_fallback_succeeded"));
    } else {
        scheduleProbe(QStringLiteral("hard_fallback_http_failed"));
    }
}

HttpResult NetworkFallbackClient::data(const HttpRequest& request, std::stop_token stop)
{
    startPathMonitoringIfNeeded();
    const HttpRequest original = prepared(request);
    const bool asr = isASRRequest(original);
    if (!asr)
        scheduleProbeIfStale(QStringLiteral("request_stale"));
    const HttpRequest routed = routeWithoutScheduling(original);

    std::optional<RouteProbeTask> slowProbe;
    if (!asr)
        slowProbe = beginSlowRequestProbe();
    struct CancelOnExit
    {
        std::optional<RouteProbeTask>& task;
        ~CancelOnExit()
        {
            if (task)
                task->cancel();
        }
    } cancelOnExit {slowProbe};

    std::exception_ptr failure;
    try {
        return m_configuration.session->send(routed, {}, stop);
    } catch (...) {
        failure = std::current_exception();
    }
    scheduleProbe(QStringLiteral("request_error"));
    std::optional<HttpRequest> alternate;
    visitException(failure, [&](const std::exception& error) {
        if (shouldRetryViaAlternate(original, routed, error))
            alternate = alternateRequest(original, routed);
    });
    if (!alternate)
        std::rethrow_exception(failure);
    try {
        HttpResult result = m_configuration.session->send(*alternate, {}, stop);
        applyHardFallbackOutcome(*alternate, result.response);
        return result;
    } catch (...) {
        scheduleProbe(QStringLiteral("hard_fallback_failed"));
        throw;
    }
}

// ---- policy and state -----------------------------------------------------------------------

NetworkFallbackClient::APIRoutePolicy NetworkFallbackClient::routePolicyLocked() const
{
    const QVariant stored = defaults().object(text(kRoutePolicyKey));
    if (stored.typeId() != QMetaType::QString)
        return APIRoutePolicy::Automatic;
    return fromRawValue<APIRoutePolicy>(stored.toString()).value_or(APIRoutePolicy::Automatic);
}

NetworkFallbackClient::APIRoutePolicy NetworkFallbackClient::currentRoutePolicy()
{
    std::lock_guard lock(m_routeLock);
    return routePolicyLocked();
}

QString NetworkFallbackClient::preferredRouteLocked()
{
    std::lock_guard lock(m_routeLock);
    switch (routePolicyLocked()) {
    case APIRoutePolicy::Primary:
        return text(kPrimary);
    case APIRoutePolicy::Global:
        return text(kGlobal);
    case APIRoutePolicy::Automatic:
        break;
    }
    const QVariant stored = defaults().object(text(kRouteKey));
    return stored.typeId() == QMetaType::QString && stored.toString() == u"global" ? text(kGlobal)
                                                                                   : text(kPrimary);
}

void NetworkFallbackClient::setRoutePolicy(APIRoutePolicy policy)
{
    {
        std::lock_guard lock(m_routeLock);
        UserDefaults& store = defaults();
        store.set(text(kRoutePolicyKey), rawValue(policy));
        store.removeObject(text(kRouteKey));
        store.set(text(kLastSwitchReasonKey), QStringLiteral("manual_") + rawValue(policy));
        m_recentPrimaryProbes.clear();
        m_recentGlobalProbes.clear();
        store.synchronize();
    }
    qCInfo(log()) << "[NetworkRoute] policy.set policy=" << rawValue(policy);
    if (policy == APIRoutePolicy::Automatic)
        scheduleProbe(QStringLiteral("policy_changed"));
}

void NetworkFallbackClient::selectAutomaticRoute(const QString& route, const QString& reason)
{
    if (route != text(kPrimary) && route != text(kGlobal))
        return;
    std::lock_guard lock(m_routeLock);
    if (routePolicyLocked() != APIRoutePolicy::Automatic)
        return;
    UserDefaults& store = defaults();
    store.set(text(kRouteKey), route);
    store.set(text(kLastSwitchReasonKey), reason);
    store.synchronize();
}

NetworkFallbackClient::RouteSnapshot NetworkFallbackClient::routeSnapshot()
{
    std::lock_guard lock(m_routeLock);
    RouteSnapshot snapshot;
    snapshot.policy = routePolicyLocked();
    switch (snapshot.policy) {
    case APIRoutePolicy::Primary:
        snapshot.route = text(kPrimary);
        break;
    case APIRoutePolicy::Global:
        snapshot.route = text(kGlobal);
        break;
    case APIRoutePolicy::Automatic: {
        const QVariant stored = defaults().object(text(kRouteKey));
        snapshot.route = stored.typeId() == QMetaType::QString && stored.toString() == u"global"
            ? text(kGlobal)
            : text(kPrimary);
        break;
    }
    }
    snapshot.lastProbeAt = storedNumber(text(kLastProbeAtKey)).value_or(0.0);
    const QVariant reason = defaults().object(text(kLastSwitchReasonKey));
    snapshot.lastSwitchReason
        = reason.typeId() == QMetaType::QString ? reason.toString() : QStringLiteral("none");
    snapshot.primaryMilliseconds = storedNumber(text(kPrimaryProbeMsKey));
    snapshot.globalMilliseconds = storedNumber(text(kGlobalProbeMsKey));
    snapshot.primaryStatus = int(defaults().integer(text(kPrimaryProbeStatusKey)));
    snapshot.globalStatus = int(defaults().integer(text(kGlobalProbeStatusKey)));
    return snapshot;
}

NetworkFallbackClient::RouteProbeSnapshot NetworkFallbackClient::latestRouteProbe()
{
    const RouteSnapshot snapshot = routeSnapshot();
    RouteProbeSnapshot probe;
    if (snapshot.lastProbeAt > 0)
        probe.measuredAt
            = QDateTime::fromMSecsSinceEpoch(qint64(snapshot.lastProbeAt * 1000.0), Qt::UTC);
    probe.primaryMilliseconds = snapshot.primaryMilliseconds;
    probe.globalMilliseconds = snapshot.globalMilliseconds;
    probe.primarySucceeded = isSuccessStatus(snapshot.primaryStatus);
    probe.globalSucceeded = isSuccessStatus(snapshot.globalStatus);
    return probe;
}

DiagnosticAttributes NetworkFallbackClient::diagnosticAttributes(const HttpRequest* request)
{
    const RouteSnapshot snapshot = routeSnapshot();
    const QString primaryBase = m_configuration.primaryBaseURL.toString();
    const QString globalBase = m_configuration.globalBaseURL.toString();
    DiagnosticAttributes attributes;
    attributes.insert(QStringLiteral("primary_api_base_url"), primaryBase);
    attributes.insert(QStringLiteral("global_api_base_url"), globalBase);
    attributes.insert(QStringLiteral("configured_api_route_policy"), rawValue(snapshot.policy));
    attributes.insert(QStringLiteral("cached_api_route"), snapshot.route);
    attributes.insert(QStringLiteral("route_probe_freshness_seconds"),
                      formatFixed(kProbeFreshnessSeconds, 0));
    attributes.insert(QStringLiteral("route_last_switch_reason"), snapshot.lastSwitchReason);
    attributes.insert(QStringLiteral("route_last_probe_at"), formatFixed3(snapshot.lastProbeAt));
    if (snapshot.primaryMilliseconds)
        attributes.insert(QStringLiteral("route_primary_probe_ms"),
                          formatFixed1(*snapshot.primaryMilliseconds));
    if (snapshot.globalMilliseconds)
        attributes.insert(QStringLiteral("route_global_probe_ms"),
                          formatFixed1(*snapshot.globalMilliseconds));
    if (snapshot.primaryStatus > 0)
        attributes.insert(QStringLiteral("route_primary_probe_status"),
                          QString::number(snapshot.primaryStatus));
    if (snapshot.globalStatus > 0)
        attributes.insert(QStringLiteral("route_global_probe_status"),
                          QString::number(snapshot.globalStatus));
    if (request) {
        const bool global = isGlobalRoute(*request);
        const QString host = request->url.host();
        attributes.insert(QStringLiteral("api_route"), global ? text(kGlobal) : text(kPrimary));
        attributes.insert(QStringLiteral("api_server_role"),
                          global ? text(kGlobalServerRole) : text(kPrimaryServerRole));
        attributes.insert(QStringLiteral("api_server_host"),
                          host.isEmpty() ? QStringLiteral("unknown") : host);
        attributes.insert(QStringLiteral("api_route_base_url"), global ? globalBase : primaryBase);
    }
    return attributes;
}

// ---- probes ---------------------------------------------------------------------------------

void NetworkFallbackClient::startPathMonitoringIfNeeded()
{
    {
        std::lock_guard lock(m_routeLock);
        if (m_pathMonitorStarted)
            return;
        m_pathMonitorStarted = true;
    }
    std::unique_ptr<NetworkPathMonitor> monitor = m_configuration.pathMonitorFactory();
    if (!monitor)
        return;
    std::weak_ptr<NetworkFallbackClient> weak = weak_from_this();
    monitor->start([weak](const NetworkPath&) {
        auto self = weak.lock();
        if (!self)
            return;
        {
            std::lock_guard lock(self->m_routeLock);
            self->m_recentPrimaryProbes.clear();
            self->m_recentGlobalProbes.clear();
        }
        self->scheduleProbe(QStringLiteral("network_path_changed"));
    });
    std::lock_guard lock(m_routeLock);
    m_pathMonitor = std::move(monitor);
}

void NetworkFallbackClient::prepareForLaunch()
{
    startPathMonitoringIfNeeded();
    probeAndUpdateRoute(QStringLiteral("launch"), {});
}

void NetworkFallbackClient::spawnProbePass(const QString& reason, const RouteProbeTask& task)
{
    std::shared_ptr<NetworkFallbackClient> self = shared_from_this();
    m_tasks.spawn([self, reason, state = task.m_state] {
        self->probeAndUpdateRoute(reason, state->stop.get_token());
        state->finish();
    });
}

RouteProbeTask NetworkFallbackClient::beginRecordingRouteProbe()
{
    startPathMonitoringIfNeeded();
    RouteProbeTask task;
    task.m_state->claim();
    spawnProbePass(QStringLiteral("recording_started"), task);
    return task;
}

RouteProbeTask NetworkFallbackClient::beginSlowRequestProbe()
{
    RouteProbeTask task;
    std::weak_ptr<NetworkFallbackClient> weak = weak_from_this();
    auto timer = m_timerQueue.asyncAfter(
        m_configuration.slowRequestDelaySeconds, [weak, state = task.m_state] {
            if (!state->claim())
                return; // cancelled meanwhile
            auto self = weak.lock();
            if (!self || state->stop.stop_requested()) {
                state->finish();
                return;
            }
            RouteProbeTask running;
            running.m_state = state;
            self->spawnProbePass(QStringLiteral("slow_request"), running);
        });
    std::lock_guard lock(task.m_state->mutex);
    task.m_state->timer = std::move(timer);
    return task;
}

void NetworkFallbackClient::scheduleProbe(const QString& reason)
{
    {
        std::lock_guard lock(m_routeLock);
        if (routePolicyLocked() != APIRoutePolicy::Automatic)
            return;
        if (m_probeInFlight)
            return; // the pass itself would drop it; no need for a thread
    }
    RouteProbeTask task;
    task.m_state->claim();
    spawnProbePass(reason, task);
}

void NetworkFallbackClient::scheduleProbeIfStale(const QString& reason)
{
    {
        std::lock_guard lock(m_routeLock);
        if (routePolicyLocked() != APIRoutePolicy::Automatic)
            return;
    }
    const RouteSnapshot snapshot = routeSnapshot();
    const double now = double(m_configuration.clock->now().toMSecsSinceEpoch()) / 1000.0;
    if (snapshot.lastProbeAt > 0 && now - snapshot.lastProbeAt < kProbeFreshnessSeconds)
        return;
    scheduleProbe(reason);
}

void NetworkFallbackClient::refreshRouteIfStale(const QString& reason)
{
    startPathMonitoringIfNeeded();
    scheduleProbeIfStale(reason);
}

NetworkFallbackClient::ProbeMeasurement NetworkFallbackClient::probe(const QString& route,
                                                                     std::stop_token stop)
{
    const QUrl base
        = route == text(kGlobal) ? m_configuration.globalBaseURL : m_configuration.primaryBaseURL;
    HttpRequest request(urlByAppendingPath(base, QStringLiteral("healthz")));
    request.method = QStringLiteral("GET");
    request.timeoutInterval = kProbeTimeoutSeconds;
    request.cachePolicy = HttpCachePolicy::ReloadIgnoringLocalCacheData;

    ProbeMeasurement measurement;
    measurement.route = route;
    const double started = m_configuration.clock->uptime();
    try {
        HttpSendOptions options;
        options.hardTimeout = kProbeTimeoutSeconds;
        const HttpResult result = m_configuration.probeSession->send(request, options, stop);
        measurement.statusCode = result.response.statusCode;
    } catch (const std::exception& error) {
        qCDebug(log()) << "[NetworkRoute] probe.failed route=" << route
                       << describeDiagnosticError(error);
    }
    measurement.elapsedMilliseconds = (m_configuration.clock->uptime() - started) * 1000.0;
    return measurement;
}

void NetworkFallbackClient::probeAndUpdateRoute(const QString& reason, std::stop_token stop)
{
    {
        std::lock_guard lock(m_routeLock);
        if (m_probeInFlight)
            return;
        m_probeInFlight = true;
    }
    struct ClearInFlight
    {
        NetworkFallbackClient* self;
        ~ClearInFlight()
        {
            std::lock_guard lock(self->m_routeLock);
            self->m_probeInFlight = false;
        }
    } clearInFlight {this};

    ProbeMeasurement global;
    std::thread globalProbe([&] { global = probe(text(kGlobal), stop); });
    const ProbeMeasurement primary = probe(text(kPrimary), stop);
    globalProbe.join();
    if (stop.stop_requested())
        return;

    const QString current = preferredRouteLocked();
    QString selected = current;
    if (currentRoutePolicy() == APIRoutePolicy::Automatic) {
        const auto [aggregatedPrimary, aggregatedGlobal]
            = appendAndAggregateProbeResults(primary, global);
        selected = preferredRoute(current, aggregatedPrimary, aggregatedGlobal);
    }
    storeProbeResults(primary, global, selected, current, reason);
}

std::pair<NetworkFallbackClient::ProbeMeasurement, NetworkFallbackClient::ProbeMeasurement>
NetworkFallbackClient::appendAndAggregateProbeResults(const ProbeMeasurement& primary,
                                                      const ProbeMeasurement& global)
{
    constexpr qsizetype kKept = 3;
    std::lock_guard lock(m_routeLock);
    m_recentPrimaryProbes.append(primary);
    m_recentGlobalProbes.append(global);
    if (m_recentPrimaryProbes.size() > kKept)
        m_recentPrimaryProbes.remove(0, m_recentPrimaryProbes.size() - kKept);
    if (m_recentGlobalProbes.size() > kKept)
        m_recentGlobalProbes.remove(0, m_recentGlobalProbes.size() - kKept);
    return {aggregatedProbe(m_recentPrimaryProbes), aggregatedProbe(m_recentGlobalProbes)};
}

NetworkFallbackClient::ProbeMeasurement
NetworkFallbackClient::aggregatedProbe(const QList<ProbeMeasurement>& measurements)
{
    if (measurements.isEmpty())
        return {text(kPrimary), std::nullopt, std::nullopt};
    const QString route = measurements.last().route;
    QList<ProbeMeasurement> healthy;
    for (const ProbeMeasurement& m : measurements) {
        if (isSuccessStatus(m.statusCode))
            healthy.append(m);
    }
    // A majority of the kept probes must have succeeded.
    if (healthy.size() <= measurements.size() / 2)
        return {route, std::nullopt, std::nullopt};
    QList<double> times;
    for (const ProbeMeasurement& m : healthy) {
        if (m.elapsedMilliseconds)
            times.append(*m.elapsedMilliseconds);
    }
    if (times.isEmpty())
        return {route, std::nullopt, std::nullopt};
    std::sort(times.begin(), times.end());
    return {route, times[times.size() / 2], 200};
}

QString NetworkFallbackClient::preferredRoute(const QString& current,
                                              const ProbeMeasurement& primary,
                                              const ProbeMeasurement& global)
{
    const QString normalized = current == text(kGlobal) ? text(kGlobal) : text(kPrimary);
    const bool primaryUsable = isSuccessStatus(primary.statusCode);
    const bool globalUsable = isSuccessStatus(global.statusCode);
    if (primaryUsable && !globalUsable)
        return text(kPrimary);
    if (globalUsable && !primaryUsable)
        return text(kGlobal);
    if (!primaryUsable && !globalUsable)
        return normalized;
    if (!primary.elapsedMilliseconds || !global.elapsedMilliseconds)
        return normalized;
    const bool onGlobal = normalized == text(kGlobal);
    const double currentMs = onGlobal ? *global.elapsedMilliseconds : *primary.elapsedMilliseconds;
    const double otherMs = onGlobal ? *primary.elapsedMilliseconds : *global.elapsedMilliseconds;
    // Switch only for a clear gain: 300 ms and a quarter of the current route's time.
    const double gain = currentMs - otherMs;
    if (currentMs > 0 && gain >= 300.0 && gain / currentMs >= 0.25)
        return onGlobal ? text(kPrimary) : text(kGlobal);
    return normalized;
}

void NetworkFallbackClient::storeProbe(const ProbeMeasurement& measurement,
                                       const QString& millisecondsKey, const QString& statusKey)
{
    UserDefaults& store = defaults();
    if (measurement.elapsedMilliseconds)
        store.set(millisecondsKey, *measurement.elapsedMilliseconds);
    else
        store.removeObject(millisecondsKey);
    if (measurement.statusCode)
        store.set(statusKey, qint64(*measurement.statusCode));
    else
        store.removeObject(statusKey);
}

void NetworkFallbackClient::storeProbeResults(const ProbeMeasurement& primary,
                                              const ProbeMeasurement& global,
                                              const QString& selected, const QString& current,
                                              const QString& reason)
{
    {
        std::lock_guard lock(m_routeLock);
        UserDefaults& store = defaults();
        const double now = double(m_configuration.clock->now().toMSecsSinceEpoch()) / 1000.0;
        store.set(text(kLastProbeAtKey), now);
        storeProbe(primary, text(kPrimaryProbeMsKey), text(kPrimaryProbeStatusKey));
        storeProbe(global, text(kGlobalProbeMsKey), text(kGlobalProbeStatusKey));
        // A policy chosen by the user during the pass keeps its route and reason.
        if (routePolicyLocked() == APIRoutePolicy::Automatic) {
            store.set(text(kRouteKey), selected);
            store.set(text(kLastSwitchReasonKey),
                      (selected == current ? QStringLiteral("probe_kept_")
                                           : QStringLiteral("probe_switched_"))
                          + reason);
        }
        store.synchronize();
    }
    qCInfo(log()) << "[NetworkRoute] probe.stored reason=" << reason << "selected=" << selected;
    dispatchToMain([] { NotificationCenter::defaultCenter().post(text(kRouteProbeDidUpdate)); });
}

bool NetworkFallbackClient::waitForBackgroundWork(double timeoutSeconds)
{
    return m_tasks.waitUntilIdle(timeoutSeconds);
}

} // namespace velliper
