/*
 * Sends service requests on the primary or the global base URL and learns from the outcome which
 * one to prefer. A request is first prepared, then rewritten if the stored route is the global
 * one, then sent; a recognition upload that fails with a retryable error may go out once more on
 * the other route. The stored policy and route live in a RouteState shared with the prober, so
 * probe passes and requests work on the same choice. Failures and network path changes ask the
 * prober for new measurements. Path monitoring starts lazily, on the first call that needs it.
 */
#include "core/NetworkFallbackClient.h"

#include "core/AppConfig.h"
#include "core/ScopedRouteProbe.h"
#include "foundation/Error.h"
#include "foundation/Logging.h"
#include "foundation/ProcessWide.h"
#include "foundation/Text.h"
#include "platform/Bundle.h"

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

QString text(const char16_t* value)
{
    return QString::fromUtf16(value);
}

// Used when the information dictionary has no non-blank value of its own.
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
    // Allocated once and not deleted, so the slot can still be used by code that runs while other
    // static objects are being destroyed at exit.
    static auto* slot = new ProcessWide<std::shared_ptr<NetworkFallbackClient>>;
    return *slot;
}

} // namespace

// ---- construction ---------------------------------------------------------------------------

QUrl NetworkFallbackClient::defaultGlobalBaseURL()
{
    const QString configured = trimmedNonEmpty(Bundle::infoString(u"GLOBAL_API_BASE_URL"_s))
                                   .value_or(text(kDefaultGlobalBaseURL));
    // Strict parsing rejects a malformed text instead of repairing it, which leads to the warning
    // and the API base URL below.
    const QUrl url(configured, QUrl::StrictMode);
    if (isUsableBaseURL(url))
        return url;
    qCWarning(lcNetworkRoute()) << "[NetworkRoute] global_base.invalid";
    return AppConfig::apiBaseURL();
}

NetworkFallbackClient::NetworkFallbackClient()
    : NetworkFallbackClient(Configuration {})
{ }

// Fills the unset members first and builds the prober last, because the prober is handed the
// finished bases, clock and probe session. The clock is a plain pointer that is not owned: it must
// outlive the client and also the prober, which a background pass can keep alive for longer.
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
        session.timeoutIntervalForRequest = kDefaultRouteRequestTimeout;
        session.timeoutIntervalForResource = Seconds(86400.0);
        c.session = makeHttpSession(session);
    }
    if (!c.probeSession) {
        HttpSessionConfiguration probes;
        // Both limits are the same, so the whole probe is bounded and not just its idle time.
        probes.timeoutIntervalForRequest = RouteProber::kProbeTimeout;
        probes.timeoutIntervalForResource = RouteProber::kProbeTimeout;
        c.probeSession = makeHttpSession(probes);
    }
    if (!c.pathMonitorFactory)
        c.pathMonitorFactory = [] { return NetworkPathMonitor::create(); };
    m_prober = std::make_shared<RouteProber>(
        RouteProber::Configuration {bases(), c.clock, c.probeSession, c.slowRequestDelay}, m_state);
}

// Members are destroyed in reverse order of declaration, so the path monitor goes before the
// client gives up its hold on the prober.
NetworkFallbackClient::~NetworkFallbackClient() = default;

std::shared_ptr<NetworkFallbackClient> NetworkFallbackClient::shared()
{
    return sharedSlot().getOrCreate([] { return std::make_shared<NetworkFallbackClient>(); });
}

// Callers that already hold the previous client keep it through their own shared_ptr; only later
// calls of shared() get the new one.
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

// Expects a prepared request. It comes back unchanged when the primary route is preferred or when
// the request cannot be rewritten onto the global base.
HttpRequest NetworkFallbackClient::routeWithoutScheduling(const HttpRequest& request)
{
    if (preferredRoute() == text(kGlobalRoute)) {
        if (auto rewritten = globalRouteRequest(request, bases()))
            return *rewritten;
    }
    return request;
}

// Takes the same steps as the start of data(), for callers that send the request themselves. A
// recognition upload does not ask for a probe here.
HttpRequest NetworkFallbackClient::route(const HttpRequest& request)
{
    startPathMonitoringIfNeeded();
    const HttpRequest prepared = preparedRouteRequest(request);
    if (!isASRRequest(prepared))
        scheduleProbeIfStale(u"request_stale"_s);
    return routeWithoutScheduling(prepared);
}

// The other route is worked out from the request that was sent, not from the stored choice, so a
// route switch in the meantime cannot make the alternate the same route again. Empty when the
// original cannot be rewritten onto the global base.
std::optional<HttpRequest> NetworkFallbackClient::alternateRequest(const HttpRequest& original,
                                                                   const HttpRequest& routed) const
{
    if (isGlobalRoute(routed))
        return preparedRouteRequest(original);
    return globalRouteRequest(preparedRouteRequest(original), bases());
}

// A retry needs the automatic policy, a recognition upload, a retryable error and an original
// addressed to the primary API; a manual policy keeps its route even when it fails. True does not
// promise that an alternate exists, so callers must still check the result of alternateRequest, as
// data() does.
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

// Does not switch the route itself: it only asks for a probe, and that only under the automatic
// policy and for requests to one of the two bases.
void NetworkFallbackClient::markRouteFailureIfNeeded(const HttpRequest& request,
                                                     const std::exception& error)
{
    if (m_state->policy() != APIRoutePolicy::Automatic)
        return;
    if (isRetryableNetworkError(error)
        && (isPrimaryAPIRequest(request, m_configuration.primaryBaseURL) || isGlobalRoute(request)))
        scheduleProbe(u"route_error"_s);
}

// Only a successful answer moves the route. If the primary fails and the global retry answers 200,
// the global route is selected and then probed; if it answers 503, the stored route stays and only
// a probe is scheduled.
void NetworkFallbackClient::applyHardFallbackOutcome(const HttpRequest& retried,
                                                     const HttpResponse& response)
{
    if (response.isSuccess()) {
        selectAutomaticRoute(isGlobalRoute(retried) ? text(kGlobalRoute) : text(kPrimaryRoute),
                             u"hard_fallback_succeeded"_s);
        scheduleProbe(u"hard_fallback_succeeded"_s);
    } else {
        scheduleProbe(u"hard_fallback_http_failed"_s);
    }
}

HttpResult NetworkFallbackClient::data(const HttpRequest& request, std::stop_token stop)
{
    startPathMonitoringIfNeeded();
    const HttpRequest original = preparedRouteRequest(request);
    const bool asr = isASRRequest(original);
    if (!asr)
        scheduleProbeIfStale(u"request_stale"_s);
    const HttpRequest routed = routeWithoutScheduling(original);

    // Held until this function returns or throws, so it spans the send below. Recognition uploads
    // hold an empty one.
    const ScopedRouteProbe slowProbe(asr ? std::nullopt : std::optional(beginSlowRequestProbe()));

    // Kept as a pointer so that the error can be examined after the catch block and rethrown with
    // its original type.
    std::exception_ptr failure;
    try {
        return m_configuration.session->send(routed, {}, stop);
    } catch (...) {
        failure = std::current_exception();
    }
    // Asked for after any failed send, whatever the kind of request and before the retry is
    // decided.
    scheduleProbe(u"request_error"_s);
    std::optional<HttpRequest> alternate;
    visitException(failure, [&](const std::exception& error) {
        if (shouldRetryViaAlternate(original, routed, error))
            alternate = alternateRequest(original, routed);
    });
    // Covers both a refused retry and one for which no alternate could be built; the caller gets
    // the first error.
    if (!alternate)
        std::rethrow_exception(failure);
    // The second and last attempt. An HTTP error status is still returned as the result, while an
    // exception here replaces the first error for the caller.
    try {
        HttpResult result = m_configuration.session->send(*alternate, {}, stop);
        applyHardFallbackOutcome(*alternate, result.response);
        return result;
    } catch (...) {
        scheduleProbe(u"hard_fallback_failed"_s);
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

// The policy is stored before the probe is scheduled, so a pass that reads the shared state finds
// the new one. A manual policy schedules no probe.
void NetworkFallbackClient::setRoutePolicy(APIRoutePolicy policy)
{
    m_state->setPolicy(policy);
    m_prober->forgetRecentProbes();
    qCInfo(lcNetworkRoute()) << "[NetworkRoute] policy.set policy=" << rawValue(policy);
    if (policy == APIRoutePolicy::Automatic)
        scheduleProbe(u"policy_changed"_s);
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
    // One snapshot serves all the route keys, so they describe the same moment even if a probe
    // changes the state meanwhile.
    const RouteSnapshot snapshot = routeSnapshot();
    const QString primaryBase = m_configuration.primaryBaseURL.toString();
    const QString globalBase = m_configuration.globalBaseURL.toString();
    DiagnosticAttributes attributes;
    attributes.insert(u"primary_api_base_url"_s, primaryBase);
    attributes.insert(u"global_api_base_url"_s, globalBase);
    attributes.insert(u"configured_api_route_policy"_s, rawValue(snapshot.policy));
    attributes.insert(u"cached_api_route"_s, snapshot.route);
    attributes.insert(u"route_probe_freshness_seconds"_s,
                      formatFixed(RouteState::kProbeFreshness.count(), 0));
    attributes.insert(u"route_last_switch_reason"_s, snapshot.lastSwitchReason);
    attributes.insert(u"route_last_probe_at"_s, formatFixed3(snapshot.lastProbeAt));
    if (snapshot.primaryMilliseconds)
        attributes.insert(u"route_primary_probe_ms"_s, formatFixed1(*snapshot.primaryMilliseconds));
    if (snapshot.globalMilliseconds)
        attributes.insert(u"route_global_probe_ms"_s, formatFixed1(*snapshot.globalMilliseconds));
    // A status of 0 or below is treated as no answer, and its key is left out.
    if (snapshot.primaryStatus > 0)
        attributes.insert(u"route_primary_probe_status"_s, QString::number(snapshot.primaryStatus));
    if (snapshot.globalStatus > 0)
        attributes.insert(u"route_global_probe_status"_s, QString::number(snapshot.globalStatus));
    // These keys are judged from the request's own URL and can differ from "cached_api_route", for
    // example when the route was switched after the request had been sent.
    if (request) {
        const bool global = isGlobalRoute(*request);
        const QString host = request->url.host();
        attributes.insert(u"api_route"_s, global ? text(kGlobalRoute) : text(kPrimaryRoute));
        attributes.insert(u"api_server_role"_s,
                          global ? text(kGlobalServerRole) : text(kPrimaryServerRole));
        attributes.insert(u"api_server_host"_s, host.isEmpty() ? u"unknown"_s : host);
        attributes.insert(u"api_route_base_url"_s, global ? globalBase : primaryBase);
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
        // Set under the lock before the monitor is created, so of several simultaneous callers
        // only one goes on. It stays set if the factory returns null, and no further attempt is
        // made.
        m_pathMonitorStarted = true;
    }
    std::unique_ptr<NetworkPathMonitor> monitor = m_configuration.pathMonitorFactory();
    if (!monitor)
        return;
    // The handler holds the prober weakly and does not capture the client, so it neither prolongs
    // the prober's life nor depends on the client still existing.
    std::weak_ptr<RouteProber> prober = m_prober;
    monitor->start([prober](const NetworkPath&) {
        if (auto self = prober.lock()) {
            self->forgetRecentProbes();
            self->schedule(u"network_path_changed"_s);
        }
    });
    // The factory and start() ran without the lock; it is taken again only to store the monitor,
    // which must be kept for as long as changes are to be reported.
    std::lock_guard lock(m_monitorLock);
    m_pathMonitor = std::move(monitor);
}

// Calls the probe pass directly instead of scheduling it, so the caller waits for it.
void NetworkFallbackClient::prepareForLaunch()
{
    startPathMonitoringIfNeeded();
    m_prober->probeAndUpdateRoute(u"launch"_s, {});
}

// Unlike scheduleProbe, this hands the caller a task for the pass it starts.
RouteProbeTask NetworkFallbackClient::beginRecordingRouteProbe()
{
    startPathMonitoringIfNeeded();
    return m_prober->start(u"recording_started"_s);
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

bool NetworkFallbackClient::waitForBackgroundWork(Seconds timeout)
{
    return m_prober->waitForBackgroundWork(timeout);
}

} // namespace velliper
