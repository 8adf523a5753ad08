/*
 * Sends a request for a named stage over a chosen route, with at most one retry on the alternate
 * route. data() drives it: it limits the time-out, lets the route chooser pick the route, refuses
 * at once if the last reported path is unsatisfied, then sends and, when asked, records
 * diagnostics for the attempts. The path monitor's callback and the request code share the latest
 * path through PathState, guarded by its mutex. Failures reach the caller as exceptions.
 */
#include "core/MacNetworkClient.h"

#include "core/NetworkDiagnostics.h"
#include "foundation/Clock.h"
#include "foundation/Error.h"
#include "foundation/ProcessWide.h"
#include "foundation/Text.h"

#include <cmath>

namespace velliper {

namespace {

using namespace networkdiagnostics;

// Time limits in seconds for one stage. requestTimeout bounds the value written into the request,
// while hardTimeout goes to the session as a send option.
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
// Used for a stage name that is not in the table, so an unknown or empty stage gets 30 and 35
// seconds instead of an error.
constexpr StageTimeouts kOtherStage = {u"process_text", 30.0, 35.0};

// The returned reference points at a constant with static storage, so callers may keep it.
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

// The slot is allocated once and never freed, so it can still be used while other static objects
// are being destroyed at exit.
ProcessWide<std::shared_ptr<MacNetworkClient>>& sharedSlot()
{
    static auto* slot = new ProcessWide<std::shared_ptr<MacNetworkClient>>;
    return *slot;
}

} // namespace

MacNetworkClient::MacNetworkClient()
    : MacNetworkClient(Configuration {})
{ }

MacNetworkClient::MacNetworkClient(Configuration configuration)
    : m_configuration(std::move(configuration))
    , m_pathState(std::make_shared<PathState>())
{
    auto& c = m_configuration;
    if (!c.routeChooser)
        c.routeChooser = NetworkFallbackClient::shared();
    // A session supplied by the caller is used as it stands; the 12 second request time-out
    // applies only to the default one.
    if (!c.session) {
        HttpSessionConfiguration session;
        session.timeoutIntervalForRequest = 12.0;
        c.session = makeHttpSession(session);
    }
    // A factory may yield no monitor. latestPath() then keeps returning the default path that
    // PathState was created with.
    m_pathMonitor = c.pathMonitorFactory ? c.pathMonitorFactory() : NetworkPathMonitor::create();
    if (m_pathMonitor) {
        // The callback captures the shared state and not this, so a late call still writes to live
        // memory even if the client is being destroyed.
        m_pathMonitor->start([state = m_pathState](const NetworkPath& path) {
            std::lock_guard lock(state->mutex);
            state->path = path;
        });
    }
}

std::shared_ptr<MacNetworkClient> MacNetworkClient::shared()
{
    return sharedSlot().getOrCreate([] { return std::make_shared<MacNetworkClient>(); });
}

void MacNetworkClient::setShared(std::shared_ptr<MacNetworkClient> client)
{
    sharedSlot().set(std::move(client));
}

// Gives the request time-out for a stage. For "account" with its ceiling of 10, a request for 30
// gives 10, a request for 4 gives 4, and 0 gives 10. For "asr" there is no ceiling: 120 stays 120,
// and zero, negative or NaN gives 90.
double MacNetworkClient::timeout(const QString& stage, double requested)
{
    if (isASRStage(stage))
        return requested > 0 ? requested : 90.0;
    const double ceiling = stageTimeouts(stage).requestTimeout;
    if (!(requested > 0)) // also for NaN
        return ceiling;
    return std::min(ceiling, requested);
}

double MacNetworkClient::hardTimeout(const QString& stage)
{
    return stageTimeouts(stage).hardTimeout;
}

// Chooses the hard limit by URL path, not by stage name. With a stage limit of 90, an upload whose
// own time-out is 120 gets max(90, 125) = 125, while one with 60 gets max(90, 65) = 90. The 5
// second margin lets the request's own time-out expire before the hard one.
double MacNetworkClient::transferLimit(const HttpRequest& request, double hardTimeout)
{
    // A recognition upload may be given more time than its stage by its own time-out.
    if (!request.url.isEmpty() && request.url.path().endsWith(u"/api/asr")
        && request.timeoutInterval > 0)
        return std::max(hardTimeout, request.timeoutInterval + 5.0);
    return hardTimeout;
}

// Returns a copy made under the lock, because the monitor's callback may replace the path at the
// same time.
NetworkPath MacNetworkClient::latestPath() const
{
    std::lock_guard lock(m_pathState->mutex);
    return m_pathState->path;
}

// Only an explicit Unsatisfied status blocks a request; with any other status the attempt goes
// ahead.
bool MacNetworkClient::isNetworkUnsatisfied() const
{
    return latestPath().status == NetworkPathStatus::Unsatisfied;
}

// The label names the route of the given request, not the attempt number, so a first attempt can
// be "global" too.
QString MacNetworkClient::attemptPathOf(const HttpRequest& request) const
{
    return routeChooser().isGlobalRoute(request) ? QStringLiteral("global")
                                                 : QStringLiteral("primary");
}

// The metrics object belongs to the caller, so whatever the session wrote into it can still be
// read after send() throws.
HttpResult MacNetworkClient::dataWithHardTimeout(const HttpRequest& request,
                                                 HttpTaskMetrics& metrics, double timeout,
                                                 std::stop_token stop)
{
    HttpSendOptions options;
    options.hardTimeout = transferLimit(request, timeout);
    return m_configuration.session->send(request, options, stop, &metrics);
}

// Returns the first response obtained, or throws the error of the last attempt made. A response
// with an HTTP error status still counts as a result here, so only an exception can lead to the
// alternate route. The stop token is passed to both attempts and is not checked in this method
// itself.
HttpResult MacNetworkClient::data(const HttpRequest& request, const QString& stage,
                                  bool emitDiagnostics, std::stop_token stop)
{
    NetworkFallbackClient& chooser = routeChooser();
    // The request before routing is kept as well, because the chooser needs it next to the routed
    // one to decide on and build the alternate.
    HttpRequest original = request;
    original.timeoutInterval = timeout(stage, request.timeoutInterval);
    original.cachePolicy = HttpCachePolicy::ReloadIgnoringLocalCacheData;
    const HttpRequest routed = chooser.route(original);

    // Stays empty for "asr", so no slow-request probe is started for recognition uploads.
    std::optional<RouteProbeTask> slowProbe;
    if (!isASRStage(stage))
        slowProbe = chooser.beginSlowRequestProbe();
    // Cancels the probe on each way out, thrown errors included. It holds a reference to
    // slowProbe, so it must be declared after it to be destroyed first.
    struct CancelOnExit
    {
        std::optional<RouteProbeTask>& task;
        ~CancelOnExit()
        {
            if (task)
                task->cancel();
        }
    } cancelOnExit {slowProbe};

    // Nothing is sent in this case. The refusal is recorded as a result with no start event before
    // it, and "path_unsatisfied" takes the place of the route label.
    if (isNetworkUnsatisfied()) {
        const URLError refused(URLErrorCode::notConnectedToInternet);
        if (emitDiagnostics)
            recordNetworkResult(routed, stage, uptimeSeconds(), nullptr, &refused, false,
                                QStringLiteral("path_unsatisfied"), nullptr);
        throw refused;
    }

    // Each attempt gets the full limit. For "process_text" that is 35 seconds twice, so a call
    // with a retry can take about 70.
    const double hardLimit = hardTimeout(stage);
    const auto succeeded = [&](const HttpRequest& sent, double startedAt, bool retry,
                               const HttpResult& result, const HttpTaskMetrics& metrics) {
        if (!emitDiagnostics)
            return;
        recordNetworkResult(sent, stage, startedAt, &result.response, nullptr, retry,
                            attemptPathOf(sent), &metrics);
        // Started after the result is recorded, so the flush can include it. With diagnostics off,
        // the early return above skips this as well.
        UsageTelemetry::shared().startFlush();
    };

    // First attempt, on the chosen route.
    const double started = uptimeSeconds();
    // Declared outside the try block so that the failure record below can still use what the
    // attempt measured.
    HttpTaskMetrics metrics;
    if (emitDiagnostics)
        recordNetworkStart(routed, stage, started, false, attemptPathOf(routed));
    std::exception_ptr failure;
    try {
        HttpResult result = dataWithHardTimeout(routed, metrics, hardLimit, stop);
        succeeded(routed, started, false, result, metrics);
        return result;
    } catch (...) {
        // Holding the exception lets the retry run outside the handler and lets the original error
        // be rethrown with its own type.
        failure = std::current_exception();
    }

    std::optional<HttpRequest> alternate;
    visitException(failure, [&](const std::exception& error) {
        if (emitDiagnostics)
            recordNetworkResult(routed, stage, started, nullptr, &error, false,
                                attemptPathOf(routed), &metrics);
        // The alternate is decided on and built before the failure is marked, so marking the route
        // cannot influence this decision.
        if (chooser.shouldRetryViaAlternate(original, routed, error))
            alternate = chooser.alternateRequest(original, routed);
        chooser.markRouteFailureIfNeeded(routed, error);
    });
    // Without an alternate the caller gets the first error unchanged.
    if (!alternate)
        std::rethrow_exception(failure);

    // One retry on the other route; its outcome is what the caller gets.
    const double retryStarted = uptimeSeconds();
    // A fresh object keeps the first attempt's transactions out of the retry's record.
    HttpTaskMetrics retryMetrics;
    if (emitDiagnostics)
        recordNetworkStart(*alternate, stage, retryStarted, true, attemptPathOf(*alternate));
    std::exception_ptr retryFailure;
    try {
        HttpResult result = dataWithHardTimeout(*alternate, retryMetrics, hardLimit, stop);
        succeeded(*alternate, retryStarted, true, result, retryMetrics);
        // Reached only when the alternate route has returned a response, whatever its status; the
        // chooser judges that response.
        chooser.applyHardFallbackOutcome(*alternate, result.response);
        return result;
    } catch (...) {
        retryFailure = std::current_exception();
    }
    // A failed retry is recorded and marked against the alternate route too, but no third attempt
    // follows.
    visitException(retryFailure, [&](const std::exception& error) {
        if (emitDiagnostics)
            recordNetworkResult(*alternate, stage, retryStarted, nullptr, &error, true,
                                attemptPathOf(*alternate), &retryMetrics);
        chooser.markRouteFailureIfNeeded(*alternate, error);
    });
    std::rethrow_exception(retryFailure);
}

// ---- diagnostics ----------------------------------------------------------------------------

DiagnosticAttributes MacNetworkClient::baseAttributes(const HttpRequest& request,
                                                      const QString& stage, double startedAt,
                                                      bool retry, const QString& attemptPath)
{
    const QUrl& url = request.url;
    const auto orUnknown
        = [](const QString& value) { return value.isEmpty() ? QStringLiteral("unknown") : value; };
    // Builds the attributes that start and result events share. The duration is taken at the time
    // of the call: near zero for a start event, and 250 ms for a result recorded 0.25 seconds
    // after startedAt.
    DiagnosticAttributes attributes;
    set(attributes, QStringLiteral("stage"), stage);
    set(attributes, QStringLiteral("endpoint"), endpointPath(request));
    set(attributes, QStringLiteral("host"), orUnknown(url.host()));
    set(attributes, QStringLiteral("scheme"), orUnknown(url.scheme()));
    set(attributes, QStringLiteral("method"), request.httpMethod());
    set(attributes, QStringLiteral("duration_ms"),
        formatFixed1((uptimeSeconds() - startedAt) * 1000.0));
    set(attributes, QStringLiteral("retry"), flag(retry));
    set(attributes, QStringLiteral("attempt_path"), attemptPath);
    set(attributes, QStringLiteral("timeout"), formatFixed1(request.timeoutInterval));
    set(attributes, QStringLiteral("waits_for_connectivity"), QStringLiteral("1"));
    set(attributes, QStringLiteral("hard_timeout"), formatFixed1(hardTimeout(stage)));
    set(attributes, QStringLiteral("session_configuration"), QStringLiteral("ephemeral"));
    set(attributes, QStringLiteral("proxy_dictionary"), QStringLiteral("empty"));
    // A request without a body has no body_bytes attribute at all, which keeps it distinct from an
    // empty body reported as 0.
    if (request.body)
        set(attributes, QStringLiteral("body_bytes"), QString::number(request.body->size()));
    // Merging keeps keys already present, so the values set above win over the chooser's, and the
    // chooser's win over the path's.
    mergeKeepingExisting(attributes, routeChooser().diagnosticAttributes(&request));
    mergeKeepingExisting(attributes, pathAttributes(latestPath()));
    return attributes;
}

void MacNetworkClient::recordNetworkStart(const HttpRequest& request, const QString& stage,
                                          double startedAt, bool retry, const QString& attemptPath)
{
    DiagnosticAttributes attributes = baseAttributes(request, stage, startedAt, retry, attemptPath);
    set(attributes, QStringLiteral("event"), QStringLiteral("start"));
    UsageTelemetry::shared().recordDiagnosticEvent(QStringLiteral("network_start"), attributes);
}

// The pointers may be null and then add nothing. A success passes a response, a failed attempt
// passes an error with its metrics, and a refusal before sending passes an error alone.
void MacNetworkClient::recordNetworkResult(const HttpRequest& request, const QString& stage,
                                           double startedAt, const HttpResponse* response,
                                           const std::exception* error, bool retry,
                                           const QString& attemptPath,
                                           const HttpTaskMetrics* metrics)
{
    DiagnosticAttributes attributes = baseAttributes(request, stage, startedAt, retry, attemptPath);
    set(attributes, QStringLiteral("event"), QStringLiteral("result"));
    if (response) {
        set(attributes, QStringLiteral("status"), QString::number(response->statusCode));
        set(attributes, QStringLiteral("http_success"), flag(response->isSuccess()));
    }
    if (error)
        mergeKeepingExisting(attributes, errorAttributes(*error));
    if (metrics) {
        if (!metrics->transactions.isEmpty()) {
            // Only the last transaction is described in detail; transaction_count below still
            // tells how many there were. With none, the count is 0 and the connection attributes
            // are left out.
            const HttpTransactionMetrics& t = metrics->transactions.last();
            const QString host = request.url.host();
            set(attributes, QStringLiteral("protocol"),
                t.networkProtocolName.value_or(QStringLiteral("unknown")));
            set(attributes, QStringLiteral("reused"), flag(t.reusedConnection));
            set(attributes, QStringLiteral("proxy"), flag(t.proxyConnection));
            set(attributes, QStringLiteral("remote_host"),
                host.isEmpty() ? QStringLiteral("unknown") : host);
            // Ports and TLS values are optional, and a missing one is omitted instead of being
            // written as zero.
            if (t.localPort)
                set(attributes, QStringLiteral("local_port"), QString::number(*t.localPort));
            if (t.remotePort)
                set(attributes, QStringLiteral("remote_port"), QString::number(*t.remotePort));
            if (t.tlsProtocolVersion)
                set(attributes, QStringLiteral("tls"), QString::number(*t.tlsProtocolVersion));
            if (t.tlsCipherSuite)
                set(attributes, QStringLiteral("tls_cipher"), QString::number(*t.tlsCipherSuite));
            mergeKeepingExisting(attributes, metricAttributes(t));
        }
        set(attributes, QStringLiteral("transaction_count"),
            QString::number(metrics->transactions.size()));
        set(attributes, QStringLiteral("task_ms"), formatFixed1(metrics->taskDuration() * 1000.0));
    }
    UsageTelemetry::shared().recordDiagnosticEvent(QStringLiteral("network_result"), attributes);
}

} // namespace velliper
