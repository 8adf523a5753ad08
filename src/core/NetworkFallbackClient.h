#pragma once

#include "core/DetachedTasks.h"
#include "core/RawValueEnum.h"
#include "core/UsageTelemetry.h"
#include "foundation/Clock.h"
#include "foundation/SerialQueue.h"
#include "platform/HttpTransport.h"
#include "platform/NetworkPathMonitor.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace velliper {

// A probe pass started in the background. Cancelling it before it has stored its results
// discards them.
class RouteProbeTask
{
public:
    RouteProbeTask();

    void cancel() const;
    bool isFinished() const;
    // Waits for the task to end; false when `timeoutSeconds` passed first.
    bool wait(double timeoutSeconds) const;

private:
    friend class NetworkFallbackClient;
    struct State;
    std::shared_ptr<State> m_state;
};

// Chooses between the primary route (the configured API base URL) and the global route (a
// proxy base whose path starts with "/velliper") for every request to the service, rewrites
// requests onto the chosen route, retries recognition uploads once on the other route, and keeps
// the route state: the user's policy, the automatic choice, health probes of both routes and the
// reason of the last switch, stored in the app-group settings under "network.api.*".
class NetworkFallbackClient : public std::enable_shared_from_this<NetworkFallbackClient>
{
public:
    enum class APIRoutePolicy { Automatic, Primary, Global };

    struct ProbeMeasurement
    {
        QString route; // "primary" or "global"
        std::optional<double> elapsedMilliseconds;
        std::optional<int> statusCode;
        bool operator==(const ProbeMeasurement& other) const = default;
    };

    // What the settings page shows of the latest probes.
    struct RouteProbeSnapshot
    {
        std::optional<QDateTime> measuredAt;
        std::optional<double> primaryMilliseconds;
        std::optional<double> globalMilliseconds;
        bool primarySucceeded = false;
        bool globalSucceeded = false;
        bool operator==(const RouteProbeSnapshot& other) const = default;
    };

    struct RouteSnapshot
    {
        APIRoutePolicy policy = APIRoutePolicy::Automatic;
        QString route; // "primary" or "global"
        double lastProbeAt = 0.0; // seconds since 1970; 0 when never probed
        QString lastSwitchReason; // "none" when none is stored
        std::optional<double> primaryMilliseconds;
        std::optional<double> globalMilliseconds;
        int primaryStatus = 0;
        int globalStatus = 0;
    };

    struct Configuration
    {
        QUrl primaryBaseURL;
        QUrl globalBaseURL;
        const Clock* clock = nullptr;
        // Session of data(); idle 12 s, resource 86,400 s.
        std::shared_ptr<HttpTransport> session;
        // Session of the health probes; 4 s for each probe.
        std::shared_ptr<HttpTransport> probeSession;
        NetworkPathMonitor::Factory pathMonitorFactory;
        double slowRequestDelaySeconds = 5.0;
    };

    static constexpr char16_t kRouteProbeDidUpdate[] = u"com.velliper.network.routeProbeDidUpdate";
    static constexpr char16_t kPrimary[] = u"primary";
    static constexpr char16_t kGlobal[] = u"global";
    static constexpr double kProbeFreshnessSeconds = 120.0;
    static constexpr double kProbeTimeoutSeconds = 4.0;
    static constexpr double kDefaultRequestTimeoutSeconds = 12.0;

    // Settings keys of the route state.
    static constexpr char16_t kRoutePolicyKey[] = u"network.api.routePolicy";
    static constexpr char16_t kRouteKey[] = u"network.api.route";
    static constexpr char16_t kLastSwitchReasonKey[] = u"network.api.route.lastSwitchReason";
    static constexpr char16_t kLastProbeAtKey[] = u"network.api.primary.lastProbeAt";
    static constexpr char16_t kPrimaryProbeMsKey[] = u"network.api.route.primaryProbeMs";
    static constexpr char16_t kPrimaryProbeStatusKey[] = u"network.api.route.primaryProbeStatus";
    static constexpr char16_t kGlobalProbeMsKey[] = u"network.api.route.globalProbeMs";
    static constexpr char16_t kGlobalProbeStatusKey[] = u"network.api.route.globalProbeStatus";

    // Unset members of `configuration` get the defaults: the API base URL, the global base URL
    // of the deployment, the system clock, new sessions and the platform's path monitor.
    NetworkFallbackClient();
    explicit NetworkFallbackClient(Configuration configuration);
    ~NetworkFallbackClient();

    // The process-wide chooser; tests install their own.
    static std::shared_ptr<NetworkFallbackClient> shared();
    static void setShared(std::shared_ptr<NetworkFallbackClient> client);

    // "GLOBAL_API_BASE_URL" of the information dictionary, else the built-in placeholder; a text
    // that is not a usable URL falls back to the API base URL.
    static QUrl defaultGlobalBaseURL();

    QUrl primaryBaseURL() const { return m_configuration.primaryBaseURL; }
    QUrl globalBaseURL() const { return m_configuration.globalBaseURL; }

    // ---- routing and retry

    // Sends on the chosen route; a recognition upload that fails at the connection level is
    // sent once more on the other route. HTTP error statuses are answers, not failures.
    HttpResult data(const HttpRequest& request, std::stop_token stop = {});
    // The request to send: prepared and rewritten onto the chosen route.
    HttpRequest route(const HttpRequest& request);
    bool shouldRetryViaAlternate(const HttpRequest& original, const HttpRequest& routed,
                                 const std::exception& error);
    std::optional<HttpRequest> alternateRequest(const HttpRequest& original,
                                                const HttpRequest& routed) const;
    void markRouteFailureIfNeeded(const HttpRequest& request, const std::exception& error);
    bool isGlobalRoute(const HttpRequest& request) const;
    // What a retry on the other route that got an answer means for the route choice.
    void applyHardFallbackOutcome(const HttpRequest& retried, const HttpResponse& response);

    static bool isRetryableNetworkError(const std::exception& error);

    // ---- probes, policy and state

    RouteProbeTask beginRecordingRouteProbe();
    void setRoutePolicy(APIRoutePolicy policy);
    RouteSnapshot routeSnapshot();
    APIRoutePolicy currentRoutePolicy();
    RouteProbeSnapshot latestRouteProbe();
    DiagnosticAttributes diagnosticAttributes(const HttpRequest* request = nullptr);
    // The start-up probe pass; blocking.
    void prepareForLaunch();
    void refreshRouteIfStale(const QString& reason);

    void startPathMonitoringIfNeeded();
    void scheduleProbeIfStale(const QString& reason);
    void scheduleProbe(const QString& reason);
    RouteProbeTask beginSlowRequestProbe();
    void selectAutomaticRoute(const QString& route, const QString& reason);
    // Takes the route lock itself.
    QString preferredRouteLocked();

    // The rules behind the automatic choice.
    static ProbeMeasurement aggregatedProbe(const QList<ProbeMeasurement>& measurements);
    static QString preferredRoute(const QString& current, const ProbeMeasurement& primary,
                                  const ProbeMeasurement& global);

    // Waits until no probe pass or other background work of this chooser is running.
    bool waitForBackgroundWork(double timeoutSeconds);

private:
    HttpRequest prepared(const HttpRequest& request) const;
    std::optional<HttpRequest> globalRequest(const HttpRequest& request) const;
    HttpRequest routeWithoutScheduling(const HttpRequest& request);
    bool isPrimaryAPIRequest(const HttpRequest& request) const;
    static bool isASRRequest(const HttpRequest& request);

    APIRoutePolicy routePolicyLocked() const;
    void probeAndUpdateRoute(const QString& reason, std::stop_token stop);
    ProbeMeasurement probe(const QString& route, std::stop_token stop);
    std::pair<ProbeMeasurement, ProbeMeasurement>
    appendAndAggregateProbeResults(const ProbeMeasurement& primary, const ProbeMeasurement& global);
    void storeProbeResults(const ProbeMeasurement& primary, const ProbeMeasurement& global,
                           const QString& selected, const QString& current, const QString& reason);
    void storeProbe(const ProbeMeasurement& measurement, const QString& millisecondsKey,
                    const QString& statusKey);
    void spawnProbePass(const QString& reason, const RouteProbeTask& task);

    Configuration m_configuration;

    std::mutex m_routeLock;
    bool m_probeInFlight = false;
    bool m_pathMonitorStarted = false;
    QList<ProbeMeasurement> m_recentPrimaryProbes;
    QList<ProbeMeasurement> m_recentGlobalProbes;
    std::unique_ptr<NetworkPathMonitor> m_pathMonitor;

    SerialQueue m_timerQueue;
    DetachedTasks m_tasks;
};

// "automatic", "primary", "global": stored under "network.api.routePolicy" and listed in this
// order by the settings page.
template<>
struct RawValueTable<NetworkFallbackClient::APIRoutePolicy>
{
    using Policy = NetworkFallbackClient::APIRoutePolicy;
    static constexpr std::array entries {
        RawValueEntry<Policy> {Policy::Automatic, u"automatic"},
        RawValueEntry<Policy> {Policy::Primary, u"primary"},
        RawValueEntry<Policy> {Policy::Global, u"global"},
    };
};

} // namespace velliper
