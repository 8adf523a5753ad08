/*
 * Checks the rules for choosing and using a route without a server that answers. Two tables cover
 * the pure functions: one folds the kept probes of a route into a single measurement, the other
 * compares two such measurements and names the route to use. The remaining tests build a client
 * with a scripted network and a test clock, and check how it rewrites requests, which failures it
 * retries and how it reads stored state. Many of them write values straight into the user defaults
 * and then read them back through the client.
 */
#include "core/NetworkFallbackClient.h"
#include "foundation/Error.h"
#include "foundation/Text.h"
#include "platform/UserDefaults.h"
#include "support/NetworkTestSupport.h"

#include <gtest/gtest.h>

using namespace velliper;
using Probe = RouteProbeMeasurement;
using Policy = APIRoutePolicy;

namespace {

Probe ok(double ms, const char* route = "primary")
{
    return {route, ms, 200};
}
// Status 0 stands for a probe that got no answer and is turned into a missing status. The 40 ms
// stay in either case, so the tables also show that the short time of a failed probe is not used.
Probe failed(int status = 503, const char* route = "primary")
{
    return {route, 40.0, status == 0 ? std::nullopt : std::optional<int>(status)};
}
// A measurement without time and status, which is also what aggregation returns for a route it
// finds unusable.
Probe none(const char* route = "primary")
{
    return {route, std::nullopt, std::nullopt};
}

struct AggregateCase
{
    const char* name;
    // Oldest first; the last entry gives the result its route.
    QList<Probe> kept;
    Probe expected;
};

// GoogleTest finds this overload through the argument's namespace and prints the case name instead
// of the raw bytes of the struct.
void PrintTo(const AggregateCase& c, std::ostream* os)
{
    *os << c.name;
}

class ProbeAggregation : public ::testing::TestWithParam<AggregateCase>
{
};

TEST_P(ProbeAggregation, MedianOfHealthyMajority)
{
    EXPECT_EQ(aggregatedProbe(GetParam().kept), GetParam().expected);
}

// More than half of the probes must be healthy, so one of two is not enough. The result is the
// middle healthy time, or the larger of two: 120 and 480 give 480, and 100, failed, 300 give 300.
// The healthy result carries status 200 even where the probe had 204, and a healthy majority
// without any time counts as unusable.
INSTANTIATE_TEST_SUITE_P(
    Table, ProbeAggregation,
    ::testing::Values(
        AggregateCase {"empty", {}, none()}, AggregateCase {"one healthy", {ok(250)}, ok(250)},
        AggregateCase {"one failed", {failed()}, none()},
        AggregateCase {"two healthy take the larger", {ok(120), ok(480)}, ok(480)},
        AggregateCase {"two with one healthy is unusable", {ok(120), failed()}, none()},
        AggregateCase {"three healthy take the middle", {ok(300), ok(100), ok(200)}, ok(200)},
        AggregateCase {"two of three healthy", {ok(100), failed(), ok(300)}, ok(300)},
        AggregateCase {"one of three healthy", {failed(), ok(100), failed(0)}, none()},
        AggregateCase {"2xx counts as healthy", {{"primary", 90.0, 204}}, ok(90)},
        AggregateCase {"healthy without times", {{"global", std::nullopt, 200}}, none("global")},
        AggregateCase {"route of the newest entry",
                       {ok(100, "primary"), ok(200, "global")},
                       ok(200, "global")}));

struct ChoiceCase
{
    const char* name;
    // Text as it might be stored; a value other than the two route names is read as primary.
    QString current;
    Probe primary;
    Probe global;
    QString expected;
};

void PrintTo(const ChoiceCase& c, std::ostream* os)
{
    *os << c.name;
}

class RouteChoice : public ::testing::TestWithParam<ChoiceCase>
{
};

TEST_P(RouteChoice, SwitchesOnlyForAClearGain)
{
    const ChoiceCase& c = GetParam();
    EXPECT_EQ(preferredRoute(c.current, c.primary, c.global), c.expected);
}

// A route that alone is usable wins at any speed. If both are usable, a switch needs a gain of at
// least 300 ms and at least 25 percent of the current time. From 1200 to 900 is 300 ms and 300 /
// 1200 = 25 percent, just enough; 1300 to 1000 is also 300 ms but only 23 percent; 350 to 100 is
// 71 percent but only 250 ms. Without a time there is no gain to compute, and the current route
// stays.
INSTANTIATE_TEST_SUITE_P(
    Table, RouteChoice,
    ::testing::Values(
        ChoiceCase {"only primary usable", "global", ok(900), none("global"), "primary"},
        ChoiceCase {"only global usable", "primary", none(), ok(900, "global"), "global"},
        ChoiceCase {"neither usable keeps global", "global", none(), none("global"), "global"},
        ChoiceCase {"neither usable keeps primary", "primary", none(), none("global"), "primary"},
        ChoiceCase {"unknown current reads as primary", "elsewhere", none(), none(), "primary"},
        ChoiceCase {"both usable without a time",
                    "global",
                    {"primary", std::nullopt, 200},
                    ok(100, "global"),
                    "global"},
        ChoiceCase {"400 ms and 44 percent faster", "primary", ok(900), ok(500, "global"),
                    "global"},
        ChoiceCase {"300 ms but only 23 percent", "primary", ok(1300), ok(1000, "global"),
                    "primary"},
        ChoiceCase {"back to primary", "global", ok(350), ok(700, "global"), "primary"},
        ChoiceCase {"exactly 300 ms and 25 percent", "primary", ok(1200), ok(900, "global"),
                    "global"},
        ChoiceCase {"a quarter but under 300 ms", "primary", ok(350), ok(100, "global"), "primary"},
        ChoiceCase {"the other route is slower", "primary", ok(100), ok(900, "global"),
                    "primary"}));

// ---- routing, without any network traffic ---------------------------------------------------

class RouteRewriting : public ::testing::Test
{
protected:
    void SetUp() override
    {
        NetworkFallbackClient::Configuration configuration;
        configuration.primaryBaseURL = QUrl("https://api.velliper.example");
        // The port and the path of this base differ from primary, so the rewriting tests show that
        // both are taken over.
        configuration.globalBaseURL = QUrl("https://global.velliper.example:8443/velliper");
        configuration.clock = &clock;
        configuration.pathMonitorFactory = network->factory();
        client = std::make_shared<NetworkFallbackClient>(configuration);
    }

    // Declared before client and so destroyed after it; the configuration holds only the clock's
    // address.
    test::TestClock clock;
    std::shared_ptr<test::ScriptedNetwork> network = test::ScriptedNetwork::make();
    std::shared_ptr<NetworkFallbackClient> client;
};

TEST_F(RouteRewriting, GlobalRouteKeepsEverythingButTheOrigin)
{
    client->setRoutePolicy(Policy::Global);
    // The escaped space and the fully encoded comparison below show that the query is passed on as
    // it is, without being decoded.
    HttpRequest request(QUrl("https://api.velliper.example/api/account/me?x=1&y=%20z"));
    request.method = "POST";
    request.setHeader("X-Velliper-Install-ID", "abc");
    request.body = QByteArray("{\"a\":1}");
    request.timeoutInterval = Seconds(3);

    const HttpRequest routed = client->route(request);
    EXPECT_EQ(routed.url.toString(QUrl::FullyEncoded),
              "https://global.velliper.example:8443/velliper/api/account/me?x=1&y=%20z");
    EXPECT_EQ(routed.method, "POST");
    EXPECT_EQ(routed.header("X-Velliper-Install-ID"), "abc");
    EXPECT_EQ(routed.body, request.body);
    EXPECT_EQ(routed.timeoutInterval, Seconds(3.0));
    // Set by routing itself; the request did not ask for it.
    EXPECT_EQ(routed.cachePolicy, HttpCachePolicy::ReloadIgnoringLocalCacheData);
    EXPECT_TRUE(client->isGlobalRoute(routed));
    // route() returns a changed copy, and the original still points at primary.
    EXPECT_FALSE(client->isGlobalRoute(request));
}

TEST_F(RouteRewriting, OnlyPrimaryAPIRequestsAreRewritten)
{
    client->setRoutePolicy(Policy::Global);
    // The host decides, not scheme or port: the http request to port 9000 is rewritten as well. Of
    // the paths only healthz and those below api/ qualify; apix shows that comparing the first
    // letters without the slash would be too wide.
    const struct
    {
        const char* url;
        const char* expected;
    } cases[] = {
        {"https://api.velliper.example/healthz",
         "https://global.velliper.example:8443/velliper/healthz"},
        {"http://api.velliper.example:9000/api/asr",
         "https://global.velliper.example:8443/velliper/api/asr"},
        {"https://api.velliper.example/version", "https://api.velliper.example/version"},
        {"https://api.velliper.example/apix/y", "https://api.velliper.example/apix/y"},
        {"https://other.example/api/account/me", "https://other.example/api/account/me"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(client->route(HttpRequest(QUrl(c.url))).url.toString(), c.expected) << c.url;
    }
    // A request without a URL passes through unchanged.
    EXPECT_EQ(client->route(HttpRequest()).url, QUrl());
}

TEST_F(RouteRewriting, PreparingSetsTheDefaultTimeOutAndIgnoresTheCache)
{
    client->setRoutePolicy(Policy::Primary);
    const struct
    {
        double own;
        // Zero and negative values mean that the request has no limit of its own and become 12
        // seconds. The 60 seconds are kept, so 12 is a default and not an upper limit.
        double sent;
    } cases[] = {{0, 12}, {-1, 12}, {3, 3}, {60, 60}};
    for (const auto& c : cases) {
        HttpRequest request(QUrl("https://api.velliper.example/api/process-text"));
        request.timeoutInterval = Seconds(c.own);
        const HttpRequest routed = client->route(request);
        EXPECT_EQ(routed.timeoutInterval, Seconds(c.sent)) << c.own;
        EXPECT_EQ(routed.cachePolicy, HttpCachePolicy::ReloadIgnoringLocalCacheData);
        EXPECT_EQ(routed.url, request.url);
    }
}

TEST_F(RouteRewriting, AlternateOfAGlobalRequestIsThePreparedOriginal)
{
    client->setRoutePolicy(Policy::Global);
    HttpRequest original(QUrl("https://api.velliper.example/api/asr"));
    // Lets the test see that the alternate is prepared like a routed request: its time-out becomes
    // 12 seconds although the original has none.
    original.timeoutInterval = Seconds::zero();
    const HttpRequest routed = client->route(original);
    const auto alternate = client->alternateRequest(original, routed);
    ASSERT_TRUE(alternate);
    EXPECT_EQ(alternate->url, original.url);
    EXPECT_EQ(alternate->timeoutInterval, Seconds(12.0));

    // The alternate depends on the request that was sent, not on the policy: from primary it leads
    // to global even though the policy is Global. The result equals the routed request in full.
    const auto fromPrimary = client->alternateRequest(original, *alternate);
    ASSERT_TRUE(fromPrimary);
    EXPECT_EQ(*fromPrimary, routed);
    // A request to a foreign host has no second route, so the result is empty.
    EXPECT_FALSE(client->alternateRequest(HttpRequest(QUrl("https://other.example/api/asr")),
                                          HttpRequest(QUrl("https://other.example/api/asr"))));
}

TEST_F(RouteRewriting, RetryOnlyForRecognitionUploadsWithRouteErrorsUnderAutomatic)
{
    client->setRoutePolicy(Policy::Primary); // routing below then starts no probe
    const HttpRequest asr
        = client->route(HttpRequest(QUrl("https://api.velliper.example/api/asr")));
    const HttpRequest text
        = client->route(HttpRequest(QUrl("https://api.velliper.example/api/process-text")));
    // A retry needs three things at once: the automatic policy, a recognition upload and an error
    // that the other route might avoid. Each group of rows breaks one of them. Being offline, a
    // cancelled request and an untrusted certificate are not treated as route errors.
    const struct
    {
        const char* name;
        Policy policy;
        const HttpRequest& request;
        qint64 code;
        bool retry;
    } cases[] = {
        {"asr connect", Policy::Automatic, asr, URLErrorCode::cannotConnectToHost, true},
        {"asr lost", Policy::Automatic, asr, URLErrorCode::networkConnectionLost, true},
        {"asr timeout", Policy::Automatic, asr, URLErrorCode::timedOut, true},
        {"asr dns", Policy::Automatic, asr, URLErrorCode::dnsLookupFailed, true},
        {"asr host", Policy::Automatic, asr, URLErrorCode::cannotFindHost, true},
        {"asr tls", Policy::Automatic, asr, URLErrorCode::secureConnectionFailed, true},
        {"asr offline", Policy::Automatic, asr, URLErrorCode::notConnectedToInternet, false},
        {"asr cancelled", Policy::Automatic, asr, URLErrorCode::cancelled, false},
        {"asr untrusted", Policy::Automatic, asr, URLErrorCode::serverCertificateUntrusted, false},
        {"text lost", Policy::Automatic, text, URLErrorCode::networkConnectionLost, false},
        {"manual primary", Policy::Primary, asr, URLErrorCode::cannotConnectToHost, false},
        {"manual global", Policy::Global, asr, URLErrorCode::cannotConnectToHost, false},
    };
    for (const auto& c : cases) {
        // A manual policy is stored directly so that no probe pass is started.
        UserDefaults::appGroupOrStandard().set(RouteStateKeys::routePolicy.key(),
                                               rawValue(c.policy));
        EXPECT_EQ(client->shouldRetryViaAlternate(c.request, c.request, URLError(c.code)), c.retry)
            << c.name;
    }
    // The last row left a manual policy stored, which alone would prevent a retry. Without
    // removing it the next check would pass for the wrong reason.
    UserDefaults::appGroupOrStandard().removeObject(RouteStateKeys::routePolicy.key());
    // The same code in another error domain must not count as a connection error.
    EXPECT_FALSE(client->shouldRetryViaAlternate(
        asr, asr, Error(QStringLiteral("NSCocoaErrorDomain"), URLErrorCode::cannotConnectToHost)));
}

// ---- policy and stored state ----------------------------------------------------------------

TEST_F(RouteRewriting, FreshInstallationState)
{
    // With nothing stored, the policy reads as automatic and the route as primary, and a probe
    // time of 0 means that no probe was made.
    const auto snapshot = client->routeSnapshot();
    EXPECT_EQ(snapshot.policy, Policy::Automatic);
    EXPECT_EQ(snapshot.route, "primary");
    EXPECT_EQ(snapshot.lastProbeAt, 0.0);
    EXPECT_EQ(snapshot.lastSwitchReason, "none");
    EXPECT_FALSE(snapshot.primaryMilliseconds);
    EXPECT_EQ(snapshot.primaryStatus, 0);
    EXPECT_EQ(client->latestRouteProbe(), RouteProbeSnapshot {});

    const DiagnosticAttributes attributes = client->diagnosticAttributes();
    // The whole map is compared, so attributes for probe times and statuses must be absent before
    // the first probe, not present with a zero. A new attribute that is reported without a probe
    // has to be added here.
    EXPECT_EQ(attributes,
              (DiagnosticAttributes {
                  {"primary_api_base_url", "https://api.velliper.example"},
                  {"global_api_base_url", "https://global.velliper.example:8443/velliper"},
                  {"configured_api_route_policy", "automatic"},
                  {"cached_api_route", "primary"},
                  {"route_probe_freshness_seconds", "120"},
                  {"route_last_switch_reason", "none"},
                  {"route_last_probe_at", "0.000"},
              }));
}

TEST_F(RouteRewriting, ManualPolicyOverridesTheStoredRoute)
{
    auto& store = UserDefaults::appGroupOrStandard();
    // Stands for an automatic choice made earlier; it counts as long as the policy is automatic.
    store.set(RouteStateKeys::route.key(), QStringLiteral("global"));
    EXPECT_EQ(client->preferredRoute(), "global");

    client->setRoutePolicy(Policy::Primary);
    EXPECT_EQ(store.string(RouteStateKeys::routePolicy.key()), "primary");
    // The manual choice removes the stored route, so a later return to automatic does not start
    // from an old one.
    EXPECT_FALSE(store.contains(RouteStateKeys::route.key()));
    EXPECT_EQ(client->routeSnapshot().lastSwitchReason, "manual_primary");
    EXPECT_EQ(client->preferredRoute(), "primary");

    // The automatic choice is not written under a manual policy.
    client->selectAutomaticRoute("global", "hard_fallback_succeeded");
    EXPECT_FALSE(store.contains(RouteStateKeys::route.key()));
    EXPECT_EQ(client->routeSnapshot().lastSwitchReason, "manual_primary");

    client->setRoutePolicy(Policy::Global);
    // The route now comes from the policy, as the store still holds none.
    EXPECT_EQ(client->routeSnapshot().route, "global");
    EXPECT_EQ(client->routeSnapshot().lastSwitchReason, "manual_global");
}

TEST_F(RouteRewriting, ProbeTimesOutsideTheCalendarReadAsNeverProbed)
{
    struct Case
    {
        const char* name;
        double stored;
        double read; // 0: never probed
    };
    // The upper limit is tested on both sides: the last second of 9999 is accepted, one second
    // more is not. The value 1e300 cannot be held as 64-bit milliseconds, so the range has to be
    // checked before any conversion to an integer.
    const std::vector<Case> table = {
        {"an ordinary time", 1'750'000'000.25, 1'750'000'000.25},
        {"the last second of the year 9999", 253'402'300'799.0, 253'402'300'799.0},
        {"a second later", 253'402'300'800.0, 0},
        {"milliseconds beyond 64 bits", 1e300, 0},
        {"far before 1970", -1e300, 0},
        {"before 1970", -5.0, 0},
    };
    auto& store = UserDefaults::appGroupOrStandard();
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        store.set(RouteStateKeys::lastProbeAt.key(), c.stored);
        EXPECT_EQ(client->routeSnapshot().lastProbeAt, c.read);
        const auto measuredAt = client->latestRouteProbe().measuredAt;
        if (c.read > 0) {
            ASSERT_TRUE(measuredAt);
            // The fraction survives: 1750000000.25 seconds become 1750000000250 milliseconds.
            EXPECT_EQ(measuredAt->toMSecsSinceEpoch(), qint64(c.read * 1000));
        } else {
            EXPECT_FALSE(measuredAt);
        }
        // The diagnostics show the checked value, not the stored one, so 1e300 is reported as
        // "0.000".
        EXPECT_EQ(client->diagnosticAttributes().value("route_last_probe_at"),
                  formatFixed3(c.read));
    }
}

TEST_F(RouteRewriting, StoredTextsAreReadLeniently)
{
    auto& store = UserDefaults::appGroupOrStandard();
    // Stored names are matched with their exact case. "Global" is no policy and falls back to
    // automatic, "GLOBAL" is no route and falls back to primary, and the text "12" is not accepted
    // as a time because it is not stored as a number.
    store.set(RouteStateKeys::routePolicy.key(), QStringLiteral("Global"));
    store.set(RouteStateKeys::route.key(), QStringLiteral("GLOBAL"));
    store.set(RouteStateKeys::globalProbeMs.key(), QStringLiteral("12"));
    store.set(RouteStateKeys::primaryProbeMs.key(), 250.5);
    store.set(RouteStateKeys::primaryProbeStatus.key(), 204);
    const auto snapshot = client->routeSnapshot();
    EXPECT_EQ(snapshot.policy, Policy::Automatic);
    EXPECT_EQ(snapshot.route, "primary");
    EXPECT_FALSE(snapshot.globalMilliseconds);
    EXPECT_EQ(snapshot.primaryMilliseconds, 250.5);
    const auto probe = client->latestRouteProbe();
    // Success follows from the stored status alone, here 204. Global has none and counts as
    // failed.
    EXPECT_TRUE(probe.primarySucceeded);
    EXPECT_FALSE(probe.globalSucceeded);
    // No probe time was stored, so the result has no date although it has other values.
    EXPECT_FALSE(probe.measuredAt);
}

TEST_F(RouteRewriting, AutomaticRouteAcceptsOnlyTheTwoRouteNames)
{
    // An unknown name is ignored as a whole: the reason passed with it is not stored either.
    client->selectAutomaticRoute("elsewhere", "x");
    EXPECT_EQ(client->routeSnapshot().lastSwitchReason, "none");
    client->selectAutomaticRoute("global", "hard_fallback_succeeded");
    EXPECT_EQ(client->routeSnapshot().route, "global");
    EXPECT_EQ(client->routeSnapshot().lastSwitchReason, "hard_fallback_succeeded");
}

TEST_F(RouteRewriting, RequestAttributesNameTheRouteAndItsServer)
{
    const HttpRequest global(QUrl("https://global.velliper.example:8443/velliper/api/asr"));
    const HttpRequest primary(QUrl("https://api.velliper.example/api/asr"));
    const HttpRequest none;
    // The attributes follow the URL of the request, not the current route, which is still primary
    // here.
    const DiagnosticAttributes g = client->diagnosticAttributes(&global);
    EXPECT_EQ(g.value("api_route"), "global");
    EXPECT_EQ(g.value("api_server_role"), "global_proxy");
    EXPECT_EQ(g.value("api_server_host"), "global.velliper.example");
    EXPECT_EQ(g.value("api_route_base_url"), "https://global.velliper.example:8443/velliper");
    const DiagnosticAttributes p = client->diagnosticAttributes(&primary);
    EXPECT_EQ(p.value("api_route"), "primary");
    EXPECT_EQ(p.value("api_server_role"), "primary_origin");
    EXPECT_EQ(p.value("api_route_base_url"), "https://api.velliper.example");
    // An empty URL has no host, and the attribute says "unknown" instead of being left empty.
    EXPECT_EQ(client->diagnosticAttributes(&none).value("api_server_host"), "unknown");
}

TEST(RouteGlobalBase, DeploymentValueFromTheInformationDictionary)
{
    // The build writes the placeholder deployment value into Info.json.
    EXPECT_EQ(NetworkFallbackClient::defaultGlobalBaseURL(),
              QUrl("https://global.velliper.example/velliper"));
}

} // namespace

TEST(RoutePolicy, RawValuesInSettingsPageOrder)
{
    // Compares the order as well as the members, so moving a policy in the list fails here.
    EXPECT_EQ(allCases<Policy>(),
              (QList<Policy> {Policy::Automatic, Policy::Primary, Policy::Global}));
    // These texts are what setRoutePolicy() stores. After a change to one of them, an existing
    // setting would no longer be recognized and would read as automatic.
    EXPECT_EQ(rawValue(Policy::Automatic), "automatic");
    EXPECT_EQ(rawValue(Policy::Primary), "primary");
    EXPECT_EQ(rawValue(Policy::Global), "global");
    EXPECT_EQ(fromRawValue<Policy>(u"global"), Policy::Global);
    // Parsing neither ignores case nor trims spaces; such text gives no value, and the caller has
    // to supply the default.
    EXPECT_FALSE(fromRawValue<Policy>(u"Global"));
    EXPECT_FALSE(fromRawValue<Policy>(u" primary"));
}
