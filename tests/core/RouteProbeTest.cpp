#include "core/NetworkFallbackClient.h"
#include "foundation/Error.h"
#include "foundation/MainThread.h"
#include "foundation/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/NetworkTestSupport.h"
#include "support/TestEnvironment.h"

#include <QObject>

#include <atomic>
#include <gtest/gtest.h>

using namespace velliper;
using namespace velliper::test;
using Policy = APIRoutePolicy;

namespace {

QString key(const char16_t* text)
{
    return QString::fromUtf16(text);
}

// Counts route-probe notifications and where they were delivered.
struct NotificationCounter
{
    QObject context;
    // Atomic because the callback may run on another thread, which is just what offMainThread has
    // to record.
    std::atomic<int> count {0};
    std::atomic<bool> offMainThread {false};

    NotificationCounter()
    {
        NotificationCenter::shared().observe(key(RouteProber::kRouteProbeDidUpdate), &context,
                                             [this](const Notification&) {
                                                 if (!isMainThread())
                                                     offMainThread = true;
                                                 ++count;
                                             });
    }
};

// Scripts the answers to GET healthz in order, one per pass. The tests rely on the last one being
// repeated: a single 200 serves any number of passes.
void answerHealth(StandInService& service, QList<int> statuses, int delayMs = 0)
{
    QList<ScriptedResponse> responses;
    for (int status : statuses)
        responses.append({status, {}, "health", delayMs});
    service.setRouteSequence("GET", "healthz", responses);
}

class RouteProbes : public ::testing::Test
{
protected:
    // Must stay above chooser: members are initialized in the order of declaration, and chooser
    // binds to the client that routes holds.
    TwoRoutes routes;
    NetworkFallbackClient& chooser = *routes.chooser;
};

TEST_F(RouteProbes, APassStoresBothRoutesAndAnnouncesIt)
{
    NotificationCounter notifications;
    answerHealth(routes.primary, {200});
    answerHealth(routes.global, {503});
    // A fixed whole second, so that the stored time and its text with three decimals can be
    // compared exactly.
    routes.clock.setNow(QDateTime::fromSecsSinceEpoch(1'760'000'000, Qt::UTC));

    chooser.prepareForLaunch();
    const auto snapshot = chooser.routeSnapshot();
    EXPECT_EQ(snapshot.route, "primary");
    // The reason joins the outcome, kept or switched, with the trigger of the pass. Primary was
    // the current route and the only healthy one, so it was kept.
    EXPECT_EQ(snapshot.lastSwitchReason, "probe_kept_launch");
    EXPECT_EQ(snapshot.lastProbeAt, 1'760'000'000.0);
    EXPECT_EQ(snapshot.primaryStatus, 200);
    EXPECT_EQ(snapshot.globalStatus, 503);
    ASSERT_TRUE(snapshot.primaryMilliseconds && snapshot.globalMilliseconds);
    EXPECT_GE(*snapshot.primaryMilliseconds, 0.0);

    const auto probe = chooser.latestRouteProbe();
    EXPECT_EQ(probe.measuredAt, QDateTime::fromSecsSinceEpoch(1'760'000'000, Qt::UTC));
    EXPECT_TRUE(probe.primarySucceeded);
    EXPECT_FALSE(probe.globalSucceeded);

    EXPECT_EQ(routes.primary.requests("GET", "healthz").first().path, "/healthz");
    // The global base URL has a path of its own, which goes in front of the endpoint.
    EXPECT_EQ(routes.global.requests("GET", "healthz").first().path, "/velliper/healthz");

    // The notification is delivered later than prepareForLaunch() returns, on the main thread, so
    // the test waits for it.
    ASSERT_TRUE(waitUntil([&] { return notifications.count.load() == 1; }));
    EXPECT_FALSE(notifications.offMainThread.load());

    const DiagnosticAttributes attributes = chooser.diagnosticAttributes();
    EXPECT_EQ(attributes.value("route_primary_probe_status"), "200");
    EXPECT_EQ(attributes.value("route_global_probe_status"), "503");
    EXPECT_EQ(attributes.value("route_last_probe_at"), "1760000000.000");
    EXPECT_TRUE(attributes.contains("route_primary_probe_ms"));
}

TEST_F(RouteProbes, SwitchesToTheOnlyHealthyRouteAndStaysUntilTheMarginsSayOtherwise)
{
    // The last three probes of a route count. After the fourth pass primary has 503, 503, 200 and
    // is still unusable; after the fifth it has 503, 200, 200 and is usable. From then on both
    // routes are candidates, and global stays because two undelayed answers do not differ by the
    // 300 ms a switch needs.
    answerHealth(routes.primary, {503, 503, 503, 200, 200, 200});
    answerHealth(routes.global, {200});
    const char* expected[][2] = {
        {"global", "probe_switched_launch"}, // only global healthy
        {"global", "probe_kept_launch"},     {"global", "probe_kept_launch"},
        {"global", "probe_kept_launch"}, // primary: one healthy of the last three
        {"global", "probe_kept_launch"}, // primary healthy again, but not faster by the margins
        {"global", "probe_kept_launch"},
    };
    for (const auto& step : expected) {
        chooser.prepareForLaunch();
        EXPECT_EQ(chooser.routeSnapshot().route, step[0]);
        EXPECT_EQ(chooser.routeSnapshot().lastSwitchReason, step[1]);
    }
}

TEST_F(RouteProbes, ACurrentRouteThatIsClearlySlowerIsLeft)
{
    // The delay puts primary more than 300 ms and more than 25 percent behind, so a single pass is
    // enough to leave it.
    answerHealth(routes.primary, {200}, 1500);
    answerHealth(routes.global, {200});
    chooser.prepareForLaunch();
    EXPECT_EQ(chooser.routeSnapshot().route, "global");
    EXPECT_EQ(chooser.routeSnapshot().lastSwitchReason, "probe_switched_launch");
    EXPECT_GE(*chooser.routeSnapshot().primaryMilliseconds, 1500.0);
}

TEST_F(RouteProbes, APathChangeForgetsEarlierProbes)
{
    answerHealth(routes.primary, {503});
    // Two answers serve the launch passes; the 503 is kept for the pass that the path change
    // starts.
    answerHealth(routes.global, {200, 200, 503});
    chooser.prepareForLaunch();
    chooser.prepareForLaunch();
    EXPECT_EQ(chooser.routeSnapshot().route, "global");

    // With the earlier probes global would still count as healthy (two of three); after the path
    // change only the fresh pair counts.
    answerHealth(routes.primary, {200});
    // setPath() reaches the client through its monitor and starts a pass in the background, which
    // settle() waits for.
    routes.network->setPath(ScriptedNetwork::path(NetworkPathStatus::Satisfied));
    routes.settle();
    EXPECT_EQ(chooser.routeSnapshot().route, "primary");
    EXPECT_EQ(chooser.routeSnapshot().lastSwitchReason, "probe_switched_network_path_changed");
}

TEST_F(RouteProbes, AProbeThatTimesOutStoresItsTimeButNoStatus)
{
    answerHealth(routes.primary, {200});
    // The answer comes far later than a probe is willing to wait. The bounds below show that the
    // probe gave up by itself, after at least 3.5 s and well before the 10 s answer.
    answerHealth(routes.global, {200}, 10000);
    chooser.prepareForLaunch();
    const auto snapshot = chooser.routeSnapshot();
    EXPECT_EQ(snapshot.globalStatus, 0);
    ASSERT_TRUE(snapshot.globalMilliseconds);
    EXPECT_GE(*snapshot.globalMilliseconds, 3500.0);
    EXPECT_LT(*snapshot.globalMilliseconds, 9000.0);
    // The 0 in the snapshot stands for a missing value; no status is written for a probe without
    // an answer.
    EXPECT_FALSE(
        UserDefaults::appGroupOrStandard().contains(RouteStateKeys::globalProbeStatus.key()));
    const auto probe = chooser.latestRouteProbe();
    EXPECT_FALSE(probe.globalSucceeded);
    EXPECT_EQ(probe.globalMilliseconds, snapshot.globalMilliseconds);
    EXPECT_EQ(snapshot.route, "primary");
}

TEST_F(RouteProbes, AManualPolicyStillMeasuresButNeverChoosesARoute)
{
    NotificationCounter notifications;
    // Choosing the policy already sets the reason to manual_global, and the two passes below must
    // leave that reason alone.
    chooser.setRoutePolicy(Policy::Global);
    answerHealth(routes.primary, {200});
    answerHealth(routes.global, {503});

    chooser.prepareForLaunch();
    // Together with the launch pass this makes two, hence the two health requests and two
    // notifications expected below.
    chooser.beginRecordingRouteProbe().wait(Seconds(30));
    const auto snapshot = chooser.routeSnapshot();
    EXPECT_EQ(snapshot.policy, Policy::Global);
    EXPECT_EQ(snapshot.route, "global");
    EXPECT_EQ(snapshot.lastSwitchReason, "manual_global");
    EXPECT_EQ(snapshot.primaryStatus, 200);
    EXPECT_EQ(snapshot.globalStatus, 503);
    EXPECT_FALSE(UserDefaults::appGroupOrStandard().contains(RouteStateKeys::route.key()));
    EXPECT_EQ(routes.primary.requests("GET", "healthz").size(), 2);
    ASSERT_TRUE(waitUntil([&] { return notifications.count.load() == 2; }));

    // Probes that only run under the automatic policy do nothing now.
    chooser.scheduleProbe("route_error");
    chooser.refreshRouteIfStale("lifecycle_stale");
    routes.settle();
    // Checked after settle(), so that a pass started by mistake would have shown up in the count.
    EXPECT_EQ(routes.primary.requests("GET", "healthz").size(), 2);
}

TEST_F(RouteProbes, ReturningToAutomaticStartsOverWithAProbe)
{
    // Makes the return to automatic below a real change of policy.
    chooser.setRoutePolicy(Policy::Global);
    answerHealth(routes.primary, {200});
    answerHealth(routes.global, {200});
    // This call starts the pass itself, so the health answers have to be scripted before it.
    chooser.setRoutePolicy(Policy::Automatic);
    // Nothing is left over from the manual policy: the pass starts from the default, primary, and
    // keeps it.
    EXPECT_FALSE(UserDefaults::appGroupOrStandard().contains(RouteStateKeys::route.key()));
    routes.settle();
    EXPECT_EQ(chooser.routeSnapshot().route, "primary");
    EXPECT_EQ(chooser.routeSnapshot().lastSwitchReason, "probe_kept_policy_changed");
    EXPECT_EQ(routes.primary.requests("GET", "healthz").size(), 1);
}

TEST_F(RouteProbes, StaleRouteIsProbedAfter120SecondsOnTheInjectedClock)
{
    answerHealth(routes.primary, {200});
    answerHealth(routes.global, {200});
    const HttpRequest text(routes.primaryURL("api/process-text"));
    const HttpRequest upload(routes.primaryURL("api/asr"));

    // The advances add up: the first three steps stand at 0, 119 and 121 seconds after the
    // fixture's probe, and the limit is 120. The fourth step, still at 121, sends a text request
    // and starts a pass; the fifth is 60 seconds after that one.
    const struct
    {
        double advance;
        const HttpRequest& request;
        int probes; // passes so far
    } steps[] = {
        {0, text, 0}, // probed when the fixture started
        {119, text, 0}, // still fresh
        {2, upload, 0}, // stale, but recognition uploads never probe
        {0, text, 1}, // stale: probed
        {60, text, 1}, // fresh again from the new probe
    };
    for (const auto& step : steps) {
        routes.clock.advance(step.advance);
        chooser.route(step.request);
        // route() does not wait for the pass it starts, so the count and the next step have to
        // wait here.
        routes.settle();
        EXPECT_EQ(routes.primary.requests("GET", "healthz").size(), step.probes);
    }
    EXPECT_EQ(chooser.routeSnapshot().lastSwitchReason, "probe_kept_request_stale");

    // The last pass is now 60 + 121 = 181 seconds old, so the lifecycle trigger finds it stale
    // too.
    routes.clock.advance(121);
    chooser.refreshRouteIfStale("lifecycle_stale");
    routes.settle();
    EXPECT_EQ(chooser.routeSnapshot().lastSwitchReason, "probe_kept_lifecycle_stale");
}

TEST_F(RouteProbes, AProbeTimeThatCannotBeTrueIsStale)
{
    answerHealth(routes.primary, {200});
    answerHealth(routes.global, {200});
    const HttpRequest text(routes.primaryURL("api/process-text"));
    // Cut to whole seconds, so the comparison with lastProbeAt needs a clock that stands still on
    // a whole second.
    const double now = double(routes.clock.now().toSecsSinceEpoch());
    auto& store = UserDefaults::appGroupOrStandard();
    struct Case
    {
        const char* name;
        double stored;
    };
    // Each would otherwise count as fresh for ever, and the route would never be probed again.
    const std::vector<Case> table = {
        {"milliseconds beyond 64 bits", 1e300},
        {"beyond the calendar", 1e15},
        {"a day ahead (a clock set back)", now + 86400},
    };
    int probes = 0;
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        store.set(RouteStateKeys::lastProbeAt.key(), c.stored);
        chooser.route(text);
        routes.settle();
        // Each bad value causes exactly one pass, and that pass replaces it with the current time.
        EXPECT_EQ(routes.primary.requests("GET", "healthz").size(), ++probes);
        EXPECT_EQ(chooser.routeSnapshot().lastProbeAt, now);
    }
}

TEST_F(RouteProbes, OnePassAtATimeAndLateRequestsAreDropped)
{
    // With the answers held back, the first pass is sure to be still running when the other two
    // requests for a pass arrive.
    routes.holdHealthChecks();
    RouteProbeTask first = chooser.beginRecordingRouteProbe();
    // Waits until the first pass has reached the primary service; before that its request might
    // not have been sent yet.
    ASSERT_TRUE(routes.primaryGate.waitForWaiters(1));
    RouteProbeTask second = chooser.beginRecordingRouteProbe();
    chooser.scheduleProbe("request_error");
    // The second task ends while the first is still held, which shows that it was dropped and not
    // queued.
    EXPECT_TRUE(second.wait(Seconds(30))); // dropped at once
    routes.releaseHealthChecks();
    EXPECT_TRUE(first.wait(Seconds(30)));
    routes.settle();
    // One request in all: neither the second task nor the scheduled probe led to a later pass, and
    // the reason names the first trigger.
    EXPECT_EQ(routes.primary.requests("GET", "healthz").size(), 1);
    EXPECT_EQ(chooser.routeSnapshot().lastSwitchReason, "probe_kept_recording_started");

    // The flag was cleared: the next pass runs.
    chooser.prepareForLaunch();
    EXPECT_EQ(routes.primary.requests("GET", "healthz").size(), 2);
}

TEST_F(RouteProbes, ACancelledPassStoresAndAnnouncesNothing)
{
    NotificationCounter notifications;
    const double probedAt = chooser.routeSnapshot().lastProbeAt;
    // Moves the clock away from the earlier probe time; without this a wrongly stored time would
    // equal probedAt and go unnoticed.
    routes.clock.advance(30);
    routes.holdHealthChecks();
    RouteProbeTask task = chooser.beginRecordingRouteProbe();
    ASSERT_TRUE(routes.primaryGate.waitForWaiters(1));
    task.cancel();
    // The cancelled task has to finish while the answers are still held, so cancelling does not
    // wait for the services.
    EXPECT_TRUE(task.wait(Seconds(30)));
    routes.releaseHealthChecks();
    routes.settle();
    // Gives a notification sent by mistake time to arrive before the count is checked.
    spinEventLoop(100);
    EXPECT_EQ(chooser.routeSnapshot().lastProbeAt, probedAt);
    EXPECT_EQ(notifications.count.load(), 0);

    // A later pass must run and store its time, so a cancelled one may not leave the prober marked
    // as busy.
    answerHealth(routes.primary, {200});
    answerHealth(routes.global, {200});
    chooser.beginRecordingRouteProbe().wait(Seconds(30));
    EXPECT_GT(chooser.routeSnapshot().lastProbeAt, probedAt);
}

TEST_F(RouteProbes, APolicyChosenDuringAPassKeepsItsRoute)
{
    // Primary 503 and global 200 would make an automatic pass switch to global. The policy changes
    // after the requests are sent and before the answers arrive, so the pass must respect the
    // policy in force when it ends.
    routes.holdHealthChecks(503, 200);
    RouteProbeTask pass = chooser.beginRecordingRouteProbe();
    ASSERT_TRUE(routes.primaryGate.waitForWaiters(1));
    chooser.setRoutePolicy(Policy::Primary);
    routes.releaseHealthChecks();
    EXPECT_TRUE(pass.wait(Seconds(30)));
    const auto snapshot = chooser.routeSnapshot();
    EXPECT_EQ(snapshot.primaryStatus, 503); // the measurements are stored
    EXPECT_EQ(snapshot.route, "primary");
    EXPECT_EQ(snapshot.lastSwitchReason, "manual_primary");
    EXPECT_FALSE(UserDefaults::appGroupOrStandard().contains(RouteStateKeys::route.key()));
}

// ---- the chooser's own send -----------------------------------------------------------------

TEST_F(RouteProbes, OwnSendRetriesOnlyRecognitionUploads)
{
    // Keeps a probe that a failed send may start from finishing and changing the route or its
    // reason during the test.
    routes.holdHealthChecks();
    // Both paths fail on primary and work on global in the same way, so only the kind of request
    // can make the difference.
    for (const char* path : {"api/asr", "api/dictionary/pronunciation-aliases"}) {
        routes.primary.setRoute("POST", path,
                                {200, {}, "x", 0, ScriptedResponse::Failure::CloseBeforeAnswer});
        routes.global.setRoute("POST", path, {200, {}, "global answer"});
    }
    HttpRequest aliases(routes.primaryURL("api/dictionary/pronunciation-aliases"));
    aliases.method = "POST";
    try {
        chooser.data(aliases);
        FAIL() << "no failure";
    } catch (const URLError& error) {
        EXPECT_EQ(error.code(), URLErrorCode::networkConnectionLost);
    }
    // The error was passed on without a second attempt on the other route.
    EXPECT_TRUE(routes.global.requests("POST", "api/dictionary/pronunciation-aliases").isEmpty());

    HttpRequest upload(routes.primaryURL("api/asr"));
    upload.method = "POST";
    const HttpResult result = chooser.data(upload);
    EXPECT_EQ(result.body, "global answer");
    // A fallback that worked also becomes the automatic route, so later requests go to global
    // directly.
    EXPECT_EQ(chooser.routeSnapshot().route, "global");
    EXPECT_EQ(chooser.routeSnapshot().lastSwitchReason, "hard_fallback_succeeded");
}

TEST_F(RouteProbes, OwnSendReturnsErrorStatusesAsAnswers)
{
    // A 422 is an answer from the server, not a failed connection: data() returns it with its body
    // instead of throwing, and leaves the judgement to the caller.
    routes.primary.setRoute("POST", "api/dictionary/pronunciation-aliases", {422, {}, "bad"});
    HttpRequest aliases(routes.primaryURL("api/dictionary/pronunciation-aliases"));
    aliases.method = "POST";
    const HttpResult result = chooser.data(aliases);
    EXPECT_EQ(result.response.statusCode, 422);
    EXPECT_EQ(result.body, "bad");
}

} // namespace
