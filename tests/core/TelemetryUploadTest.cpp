#include "core/AccountCredentialsSource.h"
#include "core/TelemetryKeys.h"
#include "core/UsageTelemetry.h"
#include "platform/UserDefaults.h"
#include "support/NetworkTestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace velliper;
using namespace velliper::test;

namespace {

const char* kEvents = "api/telemetry/events";

QStringList queuedNumbers()
{
    QStringList numbers;
    for (const auto& event : UsageTelemetry::shared().diagnosticQueue())
        numbers.append(event.attributes.value("n"));
    return numbers;
}

// Lists requests in the order received, whatever their answer, so an event that is tried twice
// appears twice.
QStringList postedNumbers(const StandInService& service)
{
    QStringList numbers;
    for (const auto& request : service.requests("POST", kEvents))
        numbers.append(QJsonDocument::fromJson(request.body)
                           .object()
                           .value("attributes")
                           .toObject()
                           .value("n")
                           .toString());
    return numbers;
}

// Both ends are included, as in numbers(), so record(1, 3) pairs with numbers(1, 3).
void record(int from, int to)
{
    for (int n = from; n <= to; ++n)
        UsageTelemetry::shared().recordDiagnosticEvent("upload_test", {{"n", QString::number(n)}});
}

QStringList numbers(int from, int to)
{
    QStringList list;
    for (int n = from; n <= to; ++n)
        list.append(QString::number(n));
    return list;
}

// Supplies an account credential. Without one, the check for a missing Authorization header would
// pass even if uploads did attach credentials.
class SignedIn final : public AccountCredentialsSource
{
public:
    AccountCredentialSnapshot credentials() override { return {QStringLiteral("secret"), {}}; }
};

class TelemetryUpload : public ::testing::Test
{
protected:
    TwoRoutes routes;
    UsageTelemetry& telemetry = UsageTelemetry::shared();
};

TEST_F(TelemetryUpload, PostsEachEventAloneOldestFirstAndStopsAtTheFirstFailure)
{
    AccountCredentialsSource::setShared(std::make_shared<SignedIn>());
    record(1, 3);
    // Event 1 is accepted and leaves the queue; event 2 gets the 500 and stays; event 3 is never
    // tried. Hence 1 and 2 are posted while 2 and 3 remain.
    routes.primary.setRouteSequence("POST", kEvents, {{200, {}, {}}, {500, {}, {}}});
    telemetry.flushDiagnostics();
    EXPECT_EQ(postedNumbers(routes.primary), numbers(1, 2));
    EXPECT_EQ(queuedNumbers(), numbers(2, 3));

    // What one request looks like: a single event object, JSON, and no identity headers.
    const auto first = routes.primary.requests("POST", kEvents).first();
    EXPECT_EQ(first.path, "/api/telemetry/events");
    EXPECT_EQ(first.header("Content-Type"), "application/json");
    EXPECT_TRUE(first.header("Authorization").isEmpty());
    EXPECT_TRUE(first.header("X-Velliper-Install-ID").isEmpty());
    const QJsonObject body = QJsonDocument::fromJson(first.body).object();
    EXPECT_EQ(body.value("event_type").toString(), "upload_test");
    EXPECT_EQ(body.value("install_id").toString(), UsageTelemetry::installID());
    EXPECT_FALSE(body.contains("duration_seconds"));

    // The next upload starts with the event that failed.
    routes.primary.clearRequests();
    // A 204 counts as delivered just like a 200.
    routes.primary.setRoute("POST", kEvents, {204, {}, {}});
    telemetry.flushDiagnostics();
    EXPECT_EQ(postedNumbers(routes.primary), numbers(2, 3));
    EXPECT_TRUE(queuedNumbers().isEmpty());
    // An emptied queue removes its settings entry instead of storing an empty list.
    EXPECT_FALSE(UserDefaults::appGroupOrStandard().contains(TelemetryKeys::diagnosticQueue.key()));
    // Upload requests record no network events of their own.
    EXPECT_TRUE(recordedEvents("network_start").isEmpty());
}

TEST_F(TelemetryUpload, ARefusedEventBlocksTheQueueUntilItIsPushedOut)
{
    record(1, 2);
    routes.primary.setRoute("POST", kEvents, {400, {}, {}});
    telemetry.flushDiagnostics();
    telemetry.flushDiagnostics();
    // A 400 is handled like any other failure: event 1 stays at the front and is sent again on
    // each flush, and event 2 waits behind it.
    EXPECT_EQ(postedNumbers(routes.primary), (QStringList {"1", "1"}));
    EXPECT_EQ(queuedNumbers(), numbers(1, 2));
}

TEST_F(TelemetryUpload, TransportFailureAndRefusalKeepEverything)
{
    record(1, 2);
    // The connection closes before the scripted 200 is sent, so the upload gets no answer and must
    // not treat the event as delivered.
    routes.primary.setRoute("POST", kEvents,
                            {200, {}, {}, 0, ScriptedResponse::Failure::CloseBeforeAnswer});
    telemetry.flushDiagnostics();
    EXPECT_EQ(queuedNumbers(), numbers(1, 2));

    // With the network path unsatisfied, no request may go out, although the route would now
    // accept it.
    routes.network->setPath(ScriptedNetwork::path(NetworkPathStatus::Unsatisfied));
    routes.primary.setRoute("POST", kEvents, {200, {}, {}});
    routes.primary.clearRequests();
    telemetry.flushDiagnostics();
    EXPECT_TRUE(routes.primary.requests("POST", kEvents).isEmpty());
    EXPECT_EQ(queuedNumbers(), numbers(1, 2));
}

TEST_F(TelemetryUpload, OnlyOneUploadRunsAtATime)
{
    record(1, 2);
    routes.primary.setHandler("POST", kEvents, [this](const StandInRequest&) {
        routes.telemetryGate.wait();
        return ScriptedResponse {200, {}, {}};
    });
    std::thread first([this] { telemetry.flushDiagnostics(); });
    // Waits until the first request hangs at the gate, which proves that the upload has already
    // loaded its events. Recording event 3 earlier could let it slip into that batch.
    ASSERT_TRUE(routes.telemetryGate.waitForWaiters(1));
    record(3, 3);
    telemetry.flushDiagnostics(); // returns at once, sends nothing
    EXPECT_EQ(routes.primary.requests("POST", kEvents).size(), 1);
    // The gate must open before join(), since the upload thread can't finish while its request is
    // held.
    routes.telemetryGate.open();
    first.join();
    // The running upload sent only what it had loaded.
    EXPECT_EQ(postedNumbers(routes.primary), numbers(1, 2));
    EXPECT_EQ(queuedNumbers(), numbers(3, 3));
}

TEST_F(TelemetryUpload, EmptyQueueSendsNothingAndLeavesTheUploadFree)
{
    routes.primary.setRoute("POST", kEvents, {200, {}, {}});
    telemetry.flushDiagnostics();
    // The second flush and the later one with an event show that finding nothing to send still
    // ends the upload; a leftover running mark would block the post of event 1.
    telemetry.flushDiagnostics();
    EXPECT_TRUE(routes.primary.requests("POST", kEvents).isEmpty());
    record(1, 1);
    telemetry.flushDiagnostics();
    EXPECT_EQ(postedNumbers(routes.primary), numbers(1, 1));
}

TEST_F(TelemetryUpload, EventsPushedOutDuringAnUploadDoNotCostUnsentOnes)
{
    record(1, 300);
    // Atomic because the service runs the handler away from the thread that goes on with the test.
    std::atomic<int> answered {0};
    routes.primary.setHandler("POST", kEvents, [this, &answered](const StandInRequest&) {
        const int n = ++answered;
        // Only the first request waits; later ones are answered straight away, up to the 500 for
        // request 201 that ends the upload.
        if (n == 1)
            routes.telemetryGate.wait();
        return ScriptedResponse {n <= 200 ? 200 : 500, {}, {}};
    });
    std::thread upload([this] { telemetry.flushDiagnostics(); });
    ASSERT_TRUE(routes.telemetryGate.waitForWaiters(1));
    // 50 new events while the first request hangs: the cap drops events 1 to 50. (Each recording
    // writes the settings file; many more could outlast the request's time-out on a busy machine.)
    for (int n = 1; n <= 50; ++n)
        telemetry.recordDiagnosticEvent("upload_test", {{"n", QString("new%1").arg(n)}});
    routes.telemetryGate.open();
    upload.join();

    // Events 1 to 200 were delivered. What is left: the undelivered old ones and all new ones.
    QStringList expected = numbers(201, 300);
    for (int n = 1; n <= 50; ++n)
        expected.append(QString("new%1").arg(n));
    EXPECT_EQ(queuedNumbers(), expected);
}

TEST_F(TelemetryUpload, QueuedRecordingCanBeFollowedByAnUpload)
{
    routes.primary.setRoute("POST", kEvents, {200, {}, {}});
    // The last argument says whether an upload follows the recording; with false, the event only
    // joins the queue.
    telemetry.recordDiagnosticEventAsync("upload_test", {{"n", "1"}}, false);
    // Recording happens in the background, so the checks are meaningful only after this wait.
    ASSERT_TRUE(telemetry.waitForBackgroundWork(Seconds(30)));
    EXPECT_TRUE(routes.primary.requests("POST", kEvents).isEmpty());
    // This upload also takes event 1, which was still waiting, and sends it first.
    telemetry.recordDiagnosticEventAsync("upload_test", {{"n", "2"}}, true);
    ASSERT_TRUE(telemetry.waitForBackgroundWork(Seconds(30)));
    EXPECT_EQ(postedNumbers(routes.primary), numbers(1, 2));
    EXPECT_TRUE(queuedNumbers().isEmpty());
}

} // namespace
