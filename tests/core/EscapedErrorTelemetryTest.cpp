/*
 * Follows errors that nobody catches from their source to the telemetry queue. Two detached
 * coroutines and one executor task fail, the installed recorder turns each failure into a
 * diagnostic event, and the test polls until three such events are queued. It then looks them up
 * by their "where" attribute to compare category and error text. The recorder must be installed
 * before any work starts, or the early failures would go elsewhere.
 */
#include "core/TelemetryEscapedErrorRecorder.h"
#include "core/UsageTelemetry.h"
#include "foundation/Error.h"
#include "foundation/Logging.h"
#include "foundation/RunDetached.h"
#include "foundation/ThreadExecutor.h"
#include "support/PrintQString.h"
#include "support/TestEnvironment.h"

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

using namespace velliper;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

QCoro::Task<> failingFlow()
{
    // Suspends first, so the error is thrown after the flow has resumed and not during the call
    // that started it.
    co_await QCoro::sleepFor(5ms);
    throw URLError(URLErrorCode::timedOut, u"请求超时"_s);
}

QList<UsageTelemetry::DiagnosticEvent> escapedEvents()
{
    QList<UsageTelemetry::DiagnosticEvent> found;
    for (const auto& event : UsageTelemetry::shared().diagnosticQueue()) {
        if (event.eventType == QString::fromUtf16(TelemetryEscapedErrorRecorder::kEventName))
            found.append(event);
    }
    return found;
}

} // namespace

// With the telemetry recorder installed, a failed detached flow and failed executor work become
// diagnostic events that name where they failed, without the error's message.
TEST(EscapedErrorTelemetry, EscapedErrorsBecomeDiagnosticEvents)
{
    EscapedErrorRecorder::setShared(std::make_shared<TelemetryEscapedErrorRecorder>());
    auto& telemetry = UsageTelemetry::shared();

    runDetached(failingFlow(), lcNetwork(), u"probe.start"_s);
    // A category the service has always received under another name keeps that name there.
    runDetached(failingFlow(), lcSettings(), u"settings.install_input_method"_s);
    {
        // The executor goes out of scope right after the post, so the test relies on posted work
        // still being run and reported.
        ThreadExecutor executor(u"com.norvessa.velliper.test.escaping"_s);
        executor.post([] { throw std::logic_error("bug"); });
    }
    ASSERT_TRUE(test::waitUntil(
        [&] {
            telemetry.waitForBackgroundWork(Seconds(1.0));
            return escapedEvents().size() == 3;
        },
        20000));

    // The failures finish in no fixed order, so events are found by place and not by position in
    // the queue.
    QMap<QString, DiagnosticAttributes> byWhere;
    for (const auto& event : escapedEvents())
        byWhere.insert(event.attributes.value(u"where"_s), event.attributes);
    const DiagnosticAttributes flow = byWhere.value(u"probe.start"_s);
    EXPECT_EQ(flow.value(u"category"_s), u"Network"_s);
    EXPECT_EQ(flow.value(u"error"_s), u"domain=NSURLErrorDomain code=-1001"_s);
    EXPECT_EQ(byWhere.value(u"settings.install_input_method"_s).value(u"category"_s),
              u"MacSettings"_s);
    const DiagnosticAttributes work = byWhere.value(u"com.norvessa.velliper.test.escaping"_s);
    EXPECT_EQ(work.value(u"category"_s), u"Executor"_s);
    EXPECT_TRUE(work.value(u"error"_s).startsWith(u"domain=std::logic_error"_s))
        << work.value(u"error"_s).toStdString();
    for (const auto& event : escapedEvents())
        EXPECT_FALSE(event.attributes.values().join(u' ').contains(u"请求超时"_s));
}
