/*
 * Performs stage-based HTTP requests with route fallback and telemetry. data() prepares a copy of
 * the request, routes it, checks the last known network path and makes one attempt, then possibly
 * a second on the alternate route that the chooser supplies. The stage name sets both the request
 * time-out and the hard limit. A path monitor updates shared state from its callback, and a mutex
 * guards that state against the requests reading it. Results are returned, failures are thrown.
 */
#include "core/NetworkClient.h"

#include "core/NetworkDiagnostics.h"
#include "core/ScopedRouteProbe.h"
#include "foundation/Clock.h"
#include "foundation/DiagnosticText.h"
#include "foundation/Error.h"
#include "foundation/ProcessWide.h"
#include "foundation/Text.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

using namespace networkdiagnostics;

// The values are plain doubles in seconds; timeout() and hardTimeout() wrap them in Seconds for
// their callers.
struct StageTimeouts
{
    const char16_t* stage;
    double requestTimeout; // the ceiling of the request's own time-out
    double hardTimeout;
};

// "asr" is special: the request's own time-out is kept as it is (see timeout()).
constexpr StageTimeouts kStages[] = {
    {u"asr", 90.0, 90.0},
    {u"account", 10.0, 12.0},
    {u"telemetry", 8.0, 10.0},
    {u"extract_hotwords", 20.0, 25.0},
};
// The fallback for stage names that the table does not list.
constexpr StageTimeouts kOtherStage = {u"process_text", 30.0, 35.0};

// A linear search with an exact, case-sensitive match, so "ASR" would not find the "asr" entry and
// would get the fallback.
const StageTimeouts& stageTimeouts(const QString& stage)
{
    for (const auto& entry : kStages) {
        if (stage == QStringView(entry.stage))
            return entry;
    }
    return kOtherStage;
}

bool isASRStage(const QString& stage)
{
    return stage == u"asr";
}

// Deliberately left allocated for the life of the process, so use during static destruction does
// not touch a dead slot.
ProcessWide<std::shared_ptr<NetworkClient>>& sharedSlot()
{
    static auto* slot = new ProcessWide<std::shared_ptr<NetworkClient>>;
    return *slot;
}

// Fills in only the members that are empty. It runs while m_configuration is being initialised, so
// the later code can use the session and the route chooser without testing them for null.
NetworkClient::Configuration withDefaults(NetworkClient::Configuration c)
{
    if (!c.routeChooser)
        c.routeChooser = NetworkFallbackClient::shared();
    if (!c.session) {
        HttpSessionConfiguration session;
        session.timeoutIntervalForRequest = Seconds(12.0);
        c.session = makeHttpSession(session);
    }
    return c;
}

} // namespace

NetworkClient::NetworkClient()
    : NetworkClient(Configuration {})
{ }

NetworkClient::NetworkClient(Configuration configuration)
    : m_configuration(withDefaults(std::move(configuration)))
    , m_pathState(std::make_shared<PathState>())
{
    const auto& c = m_configuration;
    m_pathMonitor = c.pathMonitorFactory ? c.pathMonitorFactory() : NetworkPathMonitor::create();
    // Without a monitor no path is ever reported, and the default path in PathState stays in
    // force.
    if (m_pathMonitor) {
        // Sharing ownership of the state, instead of capturing this, keeps it alive for a callback
        // that outlasts the client.
        m_pathMonitor->start([state = m_pathState](const NetworkPath& path) {
            std::lock_guard lock(state->mutex);
            state->path = path;
        });
    }
}

std::shared_ptr<NetworkClient> NetworkClient::shared()
{
    // The client is made on first use, unless setShared() has already put one in the slot.
    return sharedSlot().getOrCreate([] { return std::make_shared<NetworkClient>(); });
}

void NetworkClient::setShared(std::shared_ptr<NetworkClient> client)
{
    sharedSlot().set(std::move(client));
}

// Limits a requested time-out to the stage's ceiling. With "telemetry" and its ceiling of 8
// seconds, 20 becomes 8, 5 stays 5, and a negative value becomes 8. An "asr" request keeps any
// positive value and otherwise gets 90.
Seconds NetworkClient::timeout(const QString& stage, Seconds requested)
{
    if (isASRStage(stage))
        return requested > Seconds::zero() ? requested : Seconds(90.0);
    const Seconds ceiling(stageTimeouts(stage).requestTimeout);
    if (!(requested > Seconds::zero())) // also for NaN
        return ceiling;
    return std::min(ceiling, requested);
}

Seconds NetworkClient::hardTimeout(const QString& stage)
{
    return Seconds(stageTimeouts(stage).hardTimeout);
}

// The URL path decides, not the stage. Given a hard limit of 90 seconds, a recognition time-out of
// 200 yields 205, whereas 30 yields max(90, 35) = 90. Other requests keep the stage's limit.
Seconds NetworkClient::transferLimit(const HttpRequest& request, Seconds hardTimeout)
{
    // A recognition upload may be given more time than its stage by its own time-out.
    if (!request.url.isEmpty() && request.url.path().endsWith(u"/api/asr")
        && request.timeoutInterval > Seconds::zero())
        return std::max(hardTimeout, request.timeoutInterval + Seconds(5.0));
    return hardTimeout;
}

// Copies under the lock, so the caller holds a consistent path even if the monitor reports a new
// one right afterwards.
NetworkPath NetworkClient::latestPath() const
{
    std::lock_guard lock(m_pathState->mutex);
    return m_pathState->path;
}

bool NetworkClient::isNetworkUnsatisfied() const
{
    return latestPath().status == NetworkPathStatus::Unsatisfied;
}

QString NetworkClient::attemptPathOf(const HttpRequest& request) const
{
    return routeChooser().isGlobalRoute(request) ? u"global"_s : u"primary"_s;
}

// The request passed here already carries its final time-out, which transferLimit() relies on for
// recognition uploads.
HttpResult NetworkClient::dataWithHardTimeout(const HttpRequest& request, HttpTaskMetrics& metrics,
                                              Seconds timeout, std::stop_token stop)
{
    HttpSendOptions options;
    options.hardTimeout = transferLimit(request, timeout);
    return m_configuration.session->send(request, options, stop, &metrics);
}

// Makes at most two attempts. A returned response ends the call whatever its HTTP status, since
// only a thrown error is considered for the alternate route. If the retry fails as well, its error
// is thrown and the first one is not.
HttpResult NetworkClient::data(const HttpRequest& request, const QString& stage,
                               bool emitDiagnostics, std::stop_token stop)
{
    NetworkFallbackClient& chooser = routeChooser();
    // The caller's request is left untouched. This copy has the final time-out and cache policy
    // but no route, and the chooser compares it with the routed request after a failure.
    HttpRequest original = request;
    original.timeoutInterval = timeout(stage, request.timeoutInterval);
    original.cachePolicy = HttpCachePolicy::ReloadIgnoringLocalCacheData;
    const HttpRequest routed = chooser.route(original);

    // Lives until data() returns or throws, so the probe's scope covers both attempts. For "asr"
    // the chooser is not asked to begin one.
    const ScopedRouteProbe slowProbe(
        isASRStage(stage) ? std::nullopt : std::optional(chooser.beginSlowRequestProbe()));

    // Fails fast, without a send or a retry. The record gets a start time of now, hence a duration
    // near zero, and has neither response nor metrics.
    if (isNetworkUnsatisfied()) {
        const URLError refused(URLErrorCode::notConnectedToInternet);
        if (emitDiagnostics)
            recordNetworkResult(routed, stage, uptimeSeconds(), nullptr, &refused, false,
                                u"path_unsatisfied"_s, nullptr);
        throw refused;
    }

    // The limit applies per attempt, not to the whole call: "extract_hotwords" may use 25 seconds
    // on each route.
    const Seconds hardLimit = hardTimeout(stage);
    const auto succeeded = [&](const HttpRequest& sent, double startedAt, bool retry,
                               const HttpResult& result, const HttpTaskMetrics& metrics) {
        if (!emitDiagnostics)
            return;
        // The upload follows the result's recording, so it carries the result.
        recordNetworkResult(sent, stage, startedAt, &result.response, nullptr, retry,
                            attemptPathOf(sent), &metrics, true);
    };

    // First attempt, on the chosen route.
    const double started = uptimeSeconds();
    // Must outlive the try block, because the failure record reads it.
    HttpTaskMetrics metrics;
    if (emitDiagnostics)
        recordNetworkStart(routed, stage, started, false, attemptPathOf(routed));
    std::exception_ptr failure;
    try {
        HttpResult result = dataWithHardTimeout(routed, metrics, hardLimit, stop);
        succeeded(routed, started, false, result, metrics);
        return result;
    } catch (...) {
        // Stored so that the decision about a retry is made after the handler has ended, while the
        // error can still be rethrown as it was.
        failure = std::current_exception();
    }

    std::optional<HttpRequest> alternate;
    visitException(failure, [&](const std::exception& error) {
        if (emitDiagnostics)
            recordNetworkResult(routed, stage, started, nullptr, &error, false,
                                attemptPathOf(routed), &metrics);
        // The chooser is asked for the alternate first and told about the failure afterwards, so
        // the answer does not depend on that mark.
        if (chooser.shouldRetryViaAlternate(original, routed, error))
            alternate = chooser.alternateRequest(original, routed);
        // Marking happens whether or not there will be a retry, so later requests can take this
        // failure into account.
        chooser.markRouteFailureIfNeeded(routed, error);
    });
    if (!alternate)
        std::rethrow_exception(failure);

    // One retry on the other route; its outcome is what the caller gets.
    const double retryStarted = uptimeSeconds();
    // Separate from the first attempt's metrics, so each result event describes one attempt.
    HttpTaskMetrics retryMetrics;
    if (emitDiagnostics)
        recordNetworkStart(*alternate, stage, retryStarted, true, attemptPathOf(*alternate));
    std::exception_ptr retryFailure;
    try {
        HttpResult result = dataWithHardTimeout(*alternate, retryMetrics, hardLimit, stop);
        succeeded(*alternate, retryStarted, true, result, retryMetrics);
        // Gives the chooser the alternate's response so it can act on the fallback's outcome; a
        // retry that throws skips this.
        chooser.applyHardFallbackOutcome(*alternate, result.response);
        return result;
    } catch (...) {
        retryFailure = std::current_exception();
    }
    // The alternate's failure is reported to the chooser in the same way as the first, then ends
    // the call.
    visitException(retryFailure, [&](const std::exception& error) {
        if (emitDiagnostics)
            recordNetworkResult(*alternate, stage, retryStarted, nullptr, &error, true,
                                attemptPathOf(*alternate), &retryMetrics);
        chooser.markRouteFailureIfNeeded(*alternate, error);
    });
    std::rethrow_exception(retryFailure);
}

// ---- diagnostics ----------------------------------------------------------------------------

DiagnosticAttributes NetworkClient::baseAttributes(const HttpRequest& request, const QString& stage,
                                                   double startedAt, bool retry,
                                                   const QString& attemptPath)
{
    const QUrl& url = request.url;
    const auto orUnknown
        = [](const QString& value) { return value.isEmpty() ? u"unknown"_s : value; };
    // Common attributes for both event kinds. Time and network path are read anew on each call, so
    // the start and result events of one attempt can show different paths if the network changed
    // in between.
    DiagnosticAttributes attributes;
    set(attributes, u"stage"_s, stage);
    set(attributes, u"endpoint"_s, endpointPath(request));
    set(attributes, u"host"_s, orUnknown(url.host()));
    set(attributes, u"scheme"_s, orUnknown(url.scheme()));
    set(attributes, u"method"_s, request.httpMethod());
    set(attributes, u"duration_ms"_s, millisecondsText(uptimeSeconds() - startedAt));
    set(attributes, u"retry"_s, flagText(retry));
    set(attributes, u"attempt_path"_s, attemptPath);
    set(attributes, u"timeout"_s, formatFixed1(request.timeoutInterval.count()));
    set(attributes, u"waits_for_connectivity"_s, u"1"_s);
    set(attributes, u"hard_timeout"_s, formatFixed1(hardTimeout(stage).count()));
    set(attributes, u"session_configuration"_s, u"ephemeral"_s);
    set(attributes, u"proxy_dictionary"_s, u"empty"_s);
    // The attribute is absent when there is no body, while an empty body gives 0.
    if (request.body)
        set(attributes, u"body_bytes"_s, QString::number(request.body->size()));
    // Keys set earlier take precedence: first the request's own, then the chooser's, then those of
    // the path.
    mergeKeepingExisting(attributes, routeChooser().diagnosticAttributes(&request));
    mergeKeepingExisting(attributes, pathAttributes(latestPath()));
    return attributes;
}

void NetworkClient::recordNetworkStart(const HttpRequest& request, const QString& stage,
                                       double startedAt, bool retry, const QString& attemptPath)
{
    DiagnosticAttributes attributes = baseAttributes(request, stage, startedAt, retry, attemptPath);
    set(attributes, u"event"_s, u"start"_s);
    // The final false asks for no flush, so a start event waits for a later upload.
    UsageTelemetry::shared().recordDiagnosticEventAsync(u"network_start"_s, attributes, false);
}

// Null response, error or metrics simply leave out their attributes. A response that arrived with
// an error status still goes in as a response, with http_success telling the two cases apart.
void NetworkClient::recordNetworkResult(const HttpRequest& request, const QString& stage,
                                        double startedAt, const HttpResponse* response,
                                        const std::exception* error, bool retry,
                                        const QString& attemptPath, const HttpTaskMetrics* metrics,
                                        bool flushAfter)
{
    DiagnosticAttributes attributes = baseAttributes(request, stage, startedAt, retry, attemptPath);
    set(attributes, u"event"_s, u"result"_s);
    if (response) {
        set(attributes, u"status"_s, QString::number(response->statusCode));
        set(attributes, u"http_success"_s, flagText(response->isSuccess()));
    }
    // Error details are merged, not set, so they cannot overwrite the common attributes such as
    // stage or host.
    if (error)
        mergeKeepingExisting(attributes, errorAttributes(*error));
    if (metrics) {
        // An attempt can end with no transaction recorded. The connection details are then
        // skipped, but the count of 0 and the task time are still written.
        if (!metrics->transactions.isEmpty()) {
            const HttpTransactionMetrics& t = metrics->transactions.last();
            const QString host = request.url.host();
            set(attributes, u"protocol"_s, t.networkProtocolName.value_or(u"unknown"_s));
            set(attributes, u"reused"_s, flagText(t.reusedConnection));
            set(attributes, u"proxy"_s, flagText(t.proxyConnection));
            set(attributes, u"remote_host"_s, host.isEmpty() ? u"unknown"_s : host);
            if (t.localPort)
                set(attributes, u"local_port"_s, QString::number(*t.localPort));
            if (t.remotePort)
                set(attributes, u"remote_port"_s, QString::number(*t.remotePort));
            if (t.tlsProtocolVersion)
                set(attributes, u"tls"_s, QString::number(*t.tlsProtocolVersion));
            if (t.tlsCipherSuite)
                set(attributes, u"tls_cipher"_s, QString::number(*t.tlsCipherSuite));
            // Merged after the explicit values, so the names set above keep their meaning if the
            // metric attributes contain the same key.
            mergeKeepingExisting(attributes, metricAttributes(t));
        }
        set(attributes, u"transaction_count"_s, QString::number(metrics->transactions.size()));
        set(attributes, u"task_ms"_s, millisecondsText(metrics->taskDuration()));
    }
    // Recording and the optional flush go in one call, which lets the telemetry side keep them in
    // order.
    UsageTelemetry::shared().recordDiagnosticEventAsync(u"network_result"_s, attributes,
                                                        flushAfter);
}

} // namespace velliper
