#pragma once

#include "core/NetworkFallbackClient.h"
#include "core/UsageTelemetry.h"
#include "platform/HttpTransport.h"
#include "platform/NetworkPathMonitor.h"

#include <QString>

#include <memory>
#include <mutex>
#include <stop_token>

namespace velliper {

// The one staged path of the service's ordinary HTTP requests (recognition upload, account,
// telemetry, text clean-up, hotword extraction). The stage decides the request's own time-out
// and a hard time-out on the whole transfer; requests are refused at once while the network path
// is unsatisfied, routed by the route chooser, retried once on the other route where it allows,
// and, with diagnostics on, described by a "network_start" and a "network_result" event per
// attempt. An HTTP error status is returned as a response.
class NetworkClient
{
public:
    struct Configuration
    {
        std::shared_ptr<NetworkFallbackClient> routeChooser; // the shared one when unset
        std::shared_ptr<HttpTransport> session; // idle 12 s when unset
        NetworkPathMonitor::Factory pathMonitorFactory; // the platform's when unset
    };

    NetworkClient();
    explicit NetworkClient(Configuration configuration);

    // The process-wide client; tests install their own.
    static std::shared_ptr<NetworkClient> shared();
    static void setShared(std::shared_ptr<NetworkClient> client);

    // Blocking. Throws the transfer's error (velliper::URLError for transport failures,
    // -1001 for the hard time-out, -1009 while the path is unsatisfied, -999 when `stop` fires).
    HttpResult data(const HttpRequest& request, const QString& stage, bool emitDiagnostics,
                    std::stop_token stop = {});

    // The request time-out a stage gives a request whose own time-out is `requested`.
    static Seconds timeout(const QString& stage, Seconds requested);
    // The stage's limit on the whole transfer.
    static Seconds hardTimeout(const QString& stage);
    // The limit a transfer of `request` really gets: `hardTimeout`, raised to the request's own
    // time-out + 5 s for a recognition upload ("/api/asr") that carries a longer one.
    static Seconds transferLimit(const HttpRequest& request, Seconds hardTimeout);

    NetworkFallbackClient& routeChooser() const { return *m_configuration.routeChooser; }
    NetworkPath latestPath() const;

private:
    bool isNetworkUnsatisfied() const;
    HttpResult dataWithHardTimeout(const HttpRequest& request, HttpTaskMetrics& metrics,
                                   Seconds timeout, std::stop_token stop);
    DiagnosticAttributes baseAttributes(const HttpRequest& request, const QString& stage,
                                        double startedAt, bool retry, const QString& attemptPath);
    void recordNetworkStart(const HttpRequest& request, const QString& stage, double startedAt,
                            bool retry, const QString& attemptPath);
    void recordNetworkResult(const HttpRequest& request, const QString& stage, double startedAt,
                             const HttpResponse* response, const std::exception* error, bool retry,
                             const QString& attemptPath, const HttpTaskMetrics* metrics,
                             bool flushAfter = false);
    QString attemptPathOf(const HttpRequest& request) const;

    // The latest path, shared with the monitor's handler.
    struct PathState
    {
        std::mutex mutex;
        NetworkPath path;
    };

    Configuration m_configuration;
    std::shared_ptr<PathState> m_pathState;
    std::unique_ptr<NetworkPathMonitor> m_pathMonitor;
};

} // namespace velliper
