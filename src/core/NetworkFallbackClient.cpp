#include "core/NetworkFallbackClient.h"

#include "core/AppConfig.h"
#include "foundation/Error.h"
#include "foundation/Logging.h"
#include "foundation/ProcessWide.h"
#include "foundation/Text.h"
#include "platform/Bundle.h"

namespace velliper {

namespace {

const QLoggingCategory& log()
{
    return logCategory("NetworkRoute");
}

QString text(const char16_t* value)
{
    return QString::fromUtf16(value);
}

constexpr char16_t kDefaultGlobalBaseURL[] = u"https://global.velliper.example/velliper";
// The role of the primary deployment in diagnostics, the counterpart of "global_proxy".
constexpr char16_t kPrimaryServerRole[] = u"primary_origin";
constexpr char16_t kGlobalServerRole[] = u"global_proxy";

bool isUsableBaseURL(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

ProcessWide<std::shared_ptr<NetworkFallbackClient>>& sharedSlot()
{
    static auto* slot = new ProcessWide<std::shared_ptr<NetworkFallbackClient>>;
    return *slot;
}

} // namespace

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
    , m_state(std::make_shared<RouteState>())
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
        session.timeoutIntervalForRequest = kDefaultRouteRequestTimeoutSeconds;
        session.timeoutIntervalForResource = 86400.0;
        c.session = makeHttpSession(session);
    }
    if (!c.probeSession) {
        HttpSessionConfiguration probes;
        probes.timeoutIntervalForRequest = RouteProber::kProbeTimeoutSeconds;
        probes.timeoutIntervalForResource = RouteProber::kProbeTimeoutSeconds;
        c.probeSession = makeHttpSession(probes);
    }
    if (!c.pathMonitorFactory)
        c.pathMonitorFactory = [] { return NetworkPathMonitor::create(); };
    m_prober = std::make_shared<RouteProber>(
        RouteProber::Configuration {bases(), c.clock, c.probeSession, c.slowRequestDelaySeconds},
        m_state);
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

RouteBases NetworkFallbackClient::bases() const
{
    return {m_configuration.primaryBaseURL, m_configuration.globalBaseURL};
}

// ---- routing --------------------------------------------------------------------------------

bool NetworkFallbackClient::isGlobalRoute(const HttpRequest& request) const
{
    return isGlobalRouteRequest(request, m_configuration.globalBaseURL);
}

HttpRequest NetworkFallbackClient::routeWithoutScheduling(const HttpRequest& request)
{
    if (preferredRoute() == text(kGlobalRoute)) {
        if (auto rewritten = globalRouteRequest(request, bases()))
            return *rewritten;
    }
    return request;
}

HttpRequest NetworkFallbackClient::route(const HttpRequest& request)
{
    startPathMonitoringIfNeeded();
    const HttpRequest prepared = preparedRouteRequest(request);
    if (!isASRRequest(prepared))
        scheduleProbeIfStale(QStringLiteral("request_stale"));
    return routeWithoutScheduling(prepared);
}

std::optional<HttpRequest> NetworkFallbackClient::alternateRequest(const HttpRequest& original,
                                                                   const HttpRequest& routed) const
{
    if (isGlobalRoute(routed))
        return preparedRouteRequest(original);
    return globalRouteRequest(preparedRouteRequest(original), bases());
}

bool NetworkFallbackClient::shouldRetryViaAlternate(const HttpRequest& original,
                                                    const HttpRequest& routed,
                                                    const std::exception& error)
{
    if (m_state->policy() != APIRoutePolicy::Automatic)
        return false;
    if (!isASRRequest(original) || !isRetryableNetworkError(error)
        || !isPrimaryAPIRequest(original, m_configuration.primaryBaseURL))
        return false;
    const std::optional<HttpRequest> alternate = alternateRequest(original, routed);
    return !alternate || *alternate != routed;
}

void NetworkFallbackClient::markRouteFailureIfNeeded(const HttpRequest& request,
                                                     const std::exception& error)
{
    if (m_state->policy() != APIRoutePolicy::Automatic)
        return;
    if (isRetryableNetworkError(error)
        && (isPrimaryAPIRequest(request, m_configuration.primaryBaseURL) || isGlobalRoute(request)))
        scheduleProbe(QStringLiteral("route_error"));
}

void NetworkFallbackClient::applyHardFallbackOutcome(const HttpRequest& retried,
                                                     const HttpResponse& response)
{
    if (response.isSuccess()) {
        selectAutomaticRoute(isGlobalRoute(retried) ? text(kGlobalRoute) : text(kPrimaryRoute),
                             QStringLiteral("hard_fallback_succeeded"));
        scheduleProbe(QStringLiteral("hard_fallback_succeeded"));
    } else {
        scheduleProbe(QStringLiteral("hard_fallback_http_failed"));
    }
}

HttpResult NetworkFallbackClient::data(const HttpRequest& request, std::stop_token stop)
{
    startPathMonitoringIfNeeded();
    const HttpRequest original = preparedRouteRequest(request);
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

APIRoutePolicy NetworkFallbackClient::currentRoutePolicy()
{
    return m_state->policy();
}

QString NetworkFallbackClient::preferredRoute()
{
    return m_state->preferredRoute();
}

void NetworkFallbackClient::setRoutePolicy(APIRoutePolicy policy)
{
    m_state->setPolicy(policy);
    m_prober->forgetRecentProbes();
    qCInfo(log()) << "[NetworkRoute] policy.set policy=" << rawValue(policy);
    if (policy == APIRoutePolicy::Automatic)
        scheduleProbe(QStringLiteral("policy_changed"));
}

void NetworkFallbackClient::selectAutomaticRoute(const QString& route, const QString& reason)
{
    m_state->selectAutomaticRoute(route, reason);
}

RouteSnapshot NetworkFallbackClient::routeSnapshot()
{
    return m_state->snapshot();
}

RouteProbeSnapshot NetworkFallbackClient::latestRouteProbe()
{
    return m_state->latestProbe();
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
                      formatFixed(RouteState::kProbeFreshnessSeconds, 0));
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
        attributes.insert(QStringLiteral("api_route"),
                          global ? text(kGlobalRoute) : text(kPrimaryRoute));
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
        std::lock_guard lock(m_monitorLock);
        if (m_pathMonitorStarted)
            return;
        m_pathMonitorStarted = true;
    }
    std::unique_ptr<NetworkPathMonitor> monitor = m_configuration.pathMonitorFactory();
    if (!monitor)
        return;
    std::weak_ptr<RouteProber> prober = m_prober;
    monitor->start([prober](const NetworkPath&) {
        if (auto self = prober.lock()) {
            self->forgetRecentProbes();
            self->schedule(QStringLiteral("network_path_changed"));
        }
    });
    std::lock_guard lock(m_monitorLock);
    m_pathMonitor = std::move(monitor);
}

void NetworkFallbackClient::prepareForLaunch()
{
    startPathMonitoringIfNeeded();
    m_prober->probeAndUpdateRoute(QStringLiteral("launch"), {});
}

RouteProbeTask NetworkFallbackClient::beginRecordingRouteProbe()
{
    startPathMonitoringIfNeeded();
    return m_prober->start(QStringLiteral("recording_started"));
}

RouteProbeTask NetworkFallbackClient::beginSlowRequestProbe()
{
    return m_prober->beginSlowRequestProbe();
}

void NetworkFallbackClient::scheduleProbe(const QString& reason)
{
    m_prober->schedule(reason);
}

void NetworkFallbackClient::scheduleProbeIfStale(const QString& reason)
{
    m_prober->scheduleIfStale(reason);
}

void NetworkFallbackClient::refreshRouteIfStale(const QString& reason)
{
    startPathMonitoringIfNeeded();
    scheduleProbeIfStale(reason);
}

bool NetworkFallbackClient::waitForBackgroundWork(double timeoutSeconds)
{
    return m_prober->waitForBackgroundWork(timeoutSeconds);
}

} // namespace velliper
