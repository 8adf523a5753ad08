#pragma once

#include "core/NetworkClient.h"
#include "core/NetworkFallbackClient.h"
#include "foundation/Clock.h"
#include "platform/HttpTransport.h"
#include "platform/NetworkPathMonitor.h"
#include "platform/UserDefaults.h"
#include "support/StandInService.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace velliper::test {

// A network whose path the test sets; monitors made by factory() report it like the platform's
// monitor would: the current path when they start, then every change.
class ScriptedNetwork : public std::enable_shared_from_this<ScriptedNetwork>
{
public:
    static std::shared_ptr<ScriptedNetwork> make(NetworkPath initial = {})
    {
        auto network = std::shared_ptr<ScriptedNetwork>(new ScriptedNetwork);
        network->m_path = initial;
        return network;
    }

    static NetworkPath path(NetworkPathStatus status)
    {
        NetworkPath path;
        path.status = status;
        if (status == NetworkPathStatus::Satisfied)
            path.interfaces = {NetworkInterfaceKind::Ethernet};
        return path;
    }

    void setPath(const NetworkPath& path)
    {
        std::vector<NetworkPathMonitor::UpdateHandler> handlers;
        {
            std::lock_guard lock(m_mutex);
            m_path = path;
            handlers = m_handlers;
        }
        for (auto& handler : handlers)
            handler(path);
    }

    int monitorsStarted() const
    {
        std::lock_guard lock(m_mutex);
        return int(m_handlers.size());
    }

    NetworkPathMonitor::Factory factory()
    {
        return [self = shared_from_this()] { return std::make_unique<Monitor>(self); };
    }

private:
    ScriptedNetwork() = default;

    class Monitor final : public NetworkPathMonitor
    {
    public:
        explicit Monitor(std::shared_ptr<ScriptedNetwork> network)
            : m_network(std::move(network))
        { }
        void start(UpdateHandler handler) override
        {
            NetworkPath current;
            {
                std::lock_guard lock(m_network->m_mutex);
                m_network->m_handlers.push_back(handler);
                current = m_network->m_path;
            }
            handler(current);
        }
        NetworkPath currentPath() const override
        {
            std::lock_guard lock(m_network->m_mutex);
            return m_network->m_path;
        }

    private:
        std::shared_ptr<ScriptedNetwork> m_network;
    };

    mutable std::mutex m_mutex;
    NetworkPath m_path;
    std::vector<NetworkPathMonitor::UpdateHandler> m_handlers;
};

// Real monotonic time (probe durations are measured for real) and a wall clock the test sets.
class TestClock final : public Clock
{
public:
    double uptime() const override { return uptimeSeconds(); }
    double continuous() const override { return continuousSeconds(); }
    QDateTime now() const override
    {
        std::lock_guard lock(m_mutex);
        return m_now.isValid() ? m_now : QDateTime::currentDateTimeUtc();
    }
    void setNow(const QDateTime& now)
    {
        std::lock_guard lock(m_mutex);
        m_now = now;
    }
    void advance(double seconds)
    {
        std::lock_guard lock(m_mutex);
        if (!m_now.isValid())
            m_now = QDateTime::currentDateTimeUtc();
        m_now = m_now.addMSecs(qint64(seconds * 1000.0));
    }

private:
    mutable std::mutex m_mutex;
    QDateTime m_now;
};

// Holds stand-in handlers until the test opens it (never longer than `limitMs`).
class Gate
{
public:
    void wait(int limitMs = 20000)
    {
        std::unique_lock lock(m_mutex);
        ++m_waiting;
        m_changed.notify_all();
        m_changed.wait_for(lock, std::chrono::milliseconds(limitMs), [this] { return m_open; });
    }
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    bool waitForWaiters(int count, int limitMs = 20000)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(limitMs),
                                  [&] { return m_waiting >= count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    int m_waiting = 0;
};

// The service's client on one route, for programs and child processes that talk to one stand-in:
// both routes lead to `base` (its path dropped), the network is always there, the primary policy
// is set (no probes), and the chooser and client are installed as the process-wide instances, so
// that telemetry goes the same way.
struct OneRouteClient
{
    std::shared_ptr<ScriptedNetwork> network
        = ScriptedNetwork::make(ScriptedNetwork::path(NetworkPathStatus::Satisfied));
    std::shared_ptr<NetworkFallbackClient> chooser;
    std::shared_ptr<NetworkClient> client;

    explicit OneRouteClient(QUrl base, Seconds requestTimeout = Seconds(60))
    {
        base.setPath(QString());
        HttpSessionConfiguration http;
        http.timeoutIntervalForRequest = requestTimeout;
        NetworkFallbackClient::Configuration routes;
        routes.primaryBaseURL = base;
        routes.globalBaseURL = base;
        routes.clock = &Clock::system();
        routes.session = makeHttpSession(http);
        routes.probeSession = makeHttpSession(http);
        routes.pathMonitorFactory = network->factory();
        chooser = std::make_shared<NetworkFallbackClient>(routes);
        chooser->setRoutePolicy(APIRoutePolicy::Primary);
        NetworkClient::Configuration staged;
        staged.routeChooser = chooser;
        staged.session = makeHttpSession(http);
        staged.pathMonitorFactory = routes.pathMonitorFactory;
        client = std::make_shared<NetworkClient>(staged);
        NetworkFallbackClient::setShared(chooser);
        NetworkClient::setShared(client);
    }
};

// Both routes played by stand-ins: the primary at "localhost" without a base path, the global
// route at "127.0.0.1" under "/velliper", so that hosts and paths tell them apart as in production.
// The chooser and the client are wired to them with a scripted network path and a test clock,
// and installed as the process-wide instances. The route state starts fresh (probed "now" on the
// test clock, nothing else stored) with no probe pass running.
class TwoRoutes
{
public:
    explicit TwoRoutes(bool tls = false, Seconds slowRequestDelay = Seconds(5.0))
        : primary({.tls = tls})
        , global({.tls = tls, .basePath = QStringLiteral("/velliper/")})
    {
        clock.setNow(QDateTime::fromSecsSinceEpoch(1'750'000'000, Qt::UTC));
        network = ScriptedNetwork::make(ScriptedNetwork::path(NetworkPathStatus::Satisfied));

        QUrl primaryBase = primary.baseUrl();
        primaryBase.setHost(QStringLiteral("localhost"));
        primaryBase.setPath(QString());
        QUrl globalBase = global.baseUrl();
        globalBase.setPath(QStringLiteral("/velliper"));

        HttpSessionConfiguration session;
        session.timeoutIntervalForRequest = Seconds(12);
        HttpSessionConfiguration probes;
        probes.timeoutIntervalForRequest = Seconds(4);
        probes.timeoutIntervalForResource = Seconds(4);
        if (tls) {
            caFile = combinedAuthorities();
            session.additionalCaCertificatesFile = caFile;
            probes.additionalCaCertificatesFile = caFile;
        }

        NetworkFallbackClient::Configuration routes;
        routes.primaryBaseURL = primaryBase;
        routes.globalBaseURL = globalBase;
        routes.clock = &clock;
        routes.session = makeHttpSession([&] {
            auto c = session;
            c.timeoutIntervalForResource = Seconds(86400);
            return c;
        }());
        routes.probeSession = makeHttpSession(probes);
        routes.pathMonitorFactory = network->factory();
        routes.slowRequestDelay = slowRequestDelay;
        chooser = std::make_shared<NetworkFallbackClient>(routes);

        NetworkClient::Configuration staged;
        staged.routeChooser = chooser;
        staged.session = makeHttpSession(session);
        staged.pathMonitorFactory = network->factory();
        client = std::make_shared<NetworkClient>(staged);

        NetworkFallbackClient::setShared(chooser);
        NetworkClient::setShared(client);

        // The monitor's first update would start a probe pass; under a manual policy it only
        // empties the (empty) probe lists. Afterwards the route state is fresh and untouched.
        UserDefaults& defaults = UserDefaults::appGroupOrStandard();
        defaults.set(RouteStateKeys::routePolicy.key(), QStringLiteral("primary"));
        chooser->startPathMonitoringIfNeeded();
        defaults.removeObject(RouteStateKeys::routePolicy.key());
        defaults.set(RouteStateKeys::lastProbeAt.key(), double(clock.now().toSecsSinceEpoch()));
    }

    ~TwoRoutes()
    {
        primaryGate.open();
        globalGate.open();
        telemetryGate.open();
        settle();
        NetworkClient::setShared(nullptr);
        NetworkFallbackClient::setShared(nullptr);
    }

    // Waits for probe passes and telemetry uploads started in the background.
    void settle()
    {
        chooser->waitForBackgroundWork(Seconds(60));
        UsageTelemetry::shared().waitForBackgroundWork(Seconds(60));
        chooser->waitForBackgroundWork(Seconds(60));
    }

    QUrl primaryURL(const QString& path) const
    {
        return urlByAppendingPath(chooser->primaryBaseURL(), path);
    }

    // Health checks that wait for the gate before answering `status`.
    void holdHealthChecks(int primaryStatus = 200, int globalStatus = 200)
    {
        primary.setHandler("GET", "healthz", [this, primaryStatus](const StandInRequest&) {
            primaryGate.wait();
            return ScriptedResponse {primaryStatus, {}, "ok"};
        });
        global.setHandler("GET", "healthz", [this, globalStatus](const StandInRequest&) {
            globalGate.wait();
            return ScriptedResponse {globalStatus, {}, "ok"};
        });
    }
    void releaseHealthChecks()
    {
        primaryGate.open();
        globalGate.open();
    }

    StandInService primary;
    StandInService global;
    TestClock clock;
    std::shared_ptr<ScriptedNetwork> network;
    std::shared_ptr<NetworkFallbackClient> chooser;
    std::shared_ptr<NetworkClient> client;
    QString caFile;
    Gate primaryGate;
    Gate globalGate;
    Gate telemetryGate;

private:
    QString combinedAuthorities() const
    {
        QByteArray pem;
        for (const StandInService* service : {&primary, &global}) {
            QFile file(service->caCertificatePath());
            if (file.open(QIODevice::ReadOnly))
                pem += file.readAll() + '\n';
        }
        const QString path
            = QString::fromUtf8(qgetenv("HOME")) + QStringLiteral("/stand-in-ca.pem");
        QFile out(path);
        if (out.open(QIODevice::WriteOnly))
            out.write(pem);
        return path;
    }
};

// The attributes of the recorded events of one name, oldest first, once the recordings queued so
// far have landed.
QList<DiagnosticAttributes> recordedEvents(const QString& name);

} // namespace velliper::test
