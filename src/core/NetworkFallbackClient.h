#pragma once

#include "core/RouteProber.h"
#include "core/RouteRules.h"
#include "core/RouteState.h"
#include "core/UsageTelemetry.h"
#include "foundation/Clock.h"
#include "platform/HttpTransport.h"
#include "platform/NetworkPathMonitor.h"

#include <QString>
#include <QUrl>

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace velliper {

// Chooses between the primary route (the configured API base URL) and the global route (a
// proxy base whose path starts with "/velliper") for every request to the service, rewrites
// requests onto the chosen route, and retries recognition uploads once on the other route. The
// choice rests on the stored route state (RouteState) and the health probes (RouteProber); the
// rules themselves are the free functions of RouteRules.h.
//
// Thread-safe and blocking: call it from any thread, never on the GUI thread for data(). Lives
// as long as its last owner; background probe passes keep their prober alive, not the client.
class NetworkFallbackClient
{
public:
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
        Seconds slowRequestDelay {5.0};
    };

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
    // The route a request goes on now: the manual policy's, else the automatic choice.
    QString preferredRoute();

    // Waits until no probe pass or other background work of this chooser is running.
    bool waitForBackgroundWork(Seconds timeout);

private:
    HttpRequest routeWithoutScheduling(const HttpRequest& request);
    RouteBases bases() const;

    Configuration m_configuration;
    std::shared_ptr<RouteState> m_state;
    std::shared_ptr<RouteProber> m_prober;

    std::mutex m_monitorLock;
    bool m_pathMonitorStarted = false;
    std::unique_ptr<NetworkPathMonitor> m_pathMonitor;
};

} // namespace velliper
