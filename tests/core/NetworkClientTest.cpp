/*
 * Runs NetworkClient against two scripted servers on localhost, a primary and a global one, and
 * checks which errors callers get, how long requests may last, when an upload is retried on the
 * other route, and what gets recorded. A typical test builds a TwoRoutes, scripts answers per
 * method and path, calls data() with a stage name, then compares the returned result or error code
 * with the network_start and network_result events. Event counts are exact, so leftovers from an
 * earlier test would break them. Background work has to finish, through settle(), before a test
 * asserts that something did not happen.
 */
#include "core/NetworkClient.h"

#include "foundation/Error.h"
#include "foundation/FileLock.h"
#include "platform/UserDefaults.h"
#include "platform/UserDefaultsDiskFile.h"
#include "support/NetworkTestSupport.h"
#include "support/TestEnvironment.h"

#include <cmath>
#include <future>
#include <gtest/gtest.h>

using namespace velliper;
using namespace velliper::test;
using Policy = APIRoutePolicy;

namespace {

// Turns a thrown Error into its numeric code so that a test can compare it with a URLErrorCode in
// one expression. Exceptions of other types are not caught and fail the calling test through
// gtest. If the body returns normally, the failure is recorded without aborting, and 0 is returned
// just to complete the call.
qint64 failureCode(const std::function<void()>& body)
{
    try {
        body();
    } catch (const Error& error) {
        return error.code();
    }
    ADD_FAILURE() << "no failure";
    return 0;
}

// Builds the recognition upload that qualifies for a retry on the other route. A zero timeout
// counts as unset, so the asr stage supplies its own 90 seconds; tests that need a quick time-out
// pass 1 second. The 64 identical bytes let the retry test check that the second attempt carries
// the same body.
HttpRequest asrUpload(const TwoRoutes& routes, Seconds timeout = Seconds::zero())
{
    HttpRequest request(routes.primaryURL("api/asr"));
    request.method = "POST";
    request.body = QByteArray(64, 'w');
    request.timeoutInterval = timeout;
    return request;
}

QStringList keys(const DiagnosticAttributes& attributes)
{
    return attributes.keys();
}

// ---- stage table ----------------------------------------------------------------------------

struct StageCase
{
    // The four fields are one row: the stage name, the timeout set on the request, the request
    // timeout expected from it, and the hard limit expected for the stage, all times in seconds.
    const char* stage;
    double requested;
    double timeout;
    double hard;
};

// gtest finds this overload through the argument's namespace and uses it to label a failing row,
// for example "account/60". Without it the struct would be printed as raw bytes.
void PrintTo(const StageCase& c, std::ostream* os)
{
    *os << c.stage << "/" << c.requested;
}

class StageTimeouts : public ::testing::TestWithParam<StageCase>
{
};

// Checks each row twice: first through the static functions, then through a real request whose
// start event must show the same numbers. The second half catches a client that computes the right
// limits but sends the request with others. Exact comparison of doubles works here because the
// values are whole numbers.
TEST_P(StageTimeouts, RequestAndHardTimeOutsOfEveryStage)
{
    const StageCase& c = GetParam();
    EXPECT_EQ(NetworkClient::timeout(c.stage, Seconds(c.requested)).count(), c.timeout);
    EXPECT_EQ(NetworkClient::hardTimeout(c.stage).count(), c.hard);

    // The values the sent request carried, as its start event tells them.
    TwoRoutes routes;
    routes.primary.setRoute("GET", "api/x", {200, {}, "ok"});
    HttpRequest request(routes.primaryURL("api/x"));
    request.timeoutInterval = Seconds(c.requested);
    routes.client->data(request, c.stage, true);
    const auto starts = recordedEvents("network_start");
    // An ASSERT leaves the test on a mismatch, which keeps the indexing below from reading past
    // the end of an empty list. The same guard precedes indexed events in the other tests.
    ASSERT_EQ(starts.size(), 1);
    // Event values are text with one decimal, so a 90 second limit has to appear as "90.0", not
    // "90".
    EXPECT_EQ(starts[0].value("timeout"), QString::number(c.timeout, 'f', 1));
    EXPECT_EQ(starts[0].value("hard_timeout"), QString::number(c.hard, 'f', 1));
    EXPECT_EQ(starts[0].value("stage"), c.stage);
}

// The rows pin down three rules. A positive request timeout may shorten a stage's own but not
// exceed it: account turns 60 into 10 and keeps 5. The asr stage is the exception and lets 150
// stand, though its hard limit stays 90. Zero and negative values count as unset, so telemetry
// with -2 gets 8. Names are matched with case, so "Account" gets the same 30 and 35 as an unknown
// stage.
INSTANTIATE_TEST_SUITE_P(
    Table, StageTimeouts,
    ::testing::Values(StageCase {"asr", 0, 90, 90}, StageCase {"asr", 150, 150, 90},
                      StageCase {"asr", 3, 3, 90}, StageCase {"account", 60, 10, 12},
                      StageCase {"account", 5, 5, 12}, StageCase {"account", 0, 10, 12},
                      StageCase {"telemetry", 60, 8, 10}, StageCase {"telemetry", -2, 8, 10},
                      StageCase {"extract_hotwords", 60, 20, 25},
                      StageCase {"process_text", 60, 30, 35}, StageCase {"Account", 60, 30, 35},
                      StageCase {"anything", 0, 30, 35}));

// Comparisons with NaN are false, so a check written as "not positive" can let it through and hand
// a meaningless limit to the transfer. The stage's own value has to come back instead, 10 for
// account and 90 for asr.
TEST(StageTimeoutRules, NotANumberCountsAsUnset)
{
    EXPECT_EQ(NetworkClient::timeout("account", Seconds(std::nan(""))).count(), 10.0);
    EXPECT_EQ(NetworkClient::timeout("asr", Seconds(std::nan(""))).count(), 90.0);
}

// Where a recognition upload sets a timeout of its own, the transfer gets that timeout plus 5
// seconds, so the request timeout can expire before the transfer limit does. With 150 and a hard
// limit of 90 the result is 155; with 10 and 12 it is 15. An unset timeout leaves the hard limit
// as it is. The path has to end at api/asr: the stream path below it keeps 90 in spite of its 150.
TEST(StageTimeoutRules, RecognitionUploadsMayOutgrowTheirStageLimit)
{
    const auto limit = [](const char* url, double own, double hard) {
        HttpRequest request {QUrl(url)};
        request.timeoutInterval = Seconds(own);
        return NetworkClient::transferLimit(request, Seconds(hard)).count();
    };
    EXPECT_EQ(limit("https://h/api/asr", 90, 90), 95.0);
    EXPECT_EQ(limit("https://h/api/asr", 150, 90), 155.0);
    EXPECT_EQ(limit("https://h/velliper/api/asr", 10, 12), 15.0); // any stage, the global route too
    EXPECT_EQ(limit("https://h/api/asr", 0, 90), 90.0);
    EXPECT_EQ(limit("https://h/api/asr/stream", 150, 90), 90.0);
    EXPECT_EQ(limit("https://h/api/process-text", 150, 35), 35.0);
    // A request with no URL has no path to match, so it falls back to the hard limit.
    EXPECT_EQ(NetworkClient::transferLimit(HttpRequest(), Seconds(35)).count(), 35.0);
}

// ---- path, status and time-outs -------------------------------------------------------------

TEST(StagedRequests, RefusedAtOnceWhileThePathIsUnsatisfied)
{
    // An unsatisfied path makes the client fail before anything is sent. The server therefore sees
    // no request and there is no start event, yet one result event is still written, so the
    // refusal stays visible in diagnostics.
    TwoRoutes routes;
    routes.primary.setRoute("GET", "api/account/me", {200, {}, "ok"});
    routes.network->setPath(ScriptedNetwork::path(NetworkPathStatus::Unsatisfied));

    EXPECT_EQ(failureCode([&] {
                  routes.client->data(HttpRequest(routes.primaryURL("api/account/me")), "account",
                                      true);
              }),
              URLErrorCode::notConnectedToInternet);
    EXPECT_TRUE(routes.primary.requests("GET", "api/account/me").isEmpty());
    EXPECT_TRUE(recordedEvents("network_start").isEmpty());
    const auto results = recordedEvents("network_result");
    ASSERT_EQ(results.size(), 1);
    const DiagnosticAttributes& r = results[0];
    // No route was tried, so the attempt is labelled with the reason for the refusal in place of
    // "primary" or "global".
    EXPECT_EQ(r.value("attempt_path"), "path_unsatisfied");
    EXPECT_EQ(r.value("retry"), "0");
    EXPECT_EQ(r.value("error_code"), "-1009");
    EXPECT_EQ(r.value("url_error_code"), "-1009");
    EXPECT_EQ(r.value("cf_error_name"), "kCFURLErrorNotConnectedToInternet");
    EXPECT_EQ(r.value("error"), "domain=NSURLErrorDomain code=-1009");
    EXPECT_EQ(r.value("path_status"), "unsatisfied");
    // These keys come from an answer or from a measured transaction. A refused request has
    // neither, and they must be left out rather than filled with zeros.
    for (const char* absent : {"status", "protocol", "transaction_count", "http_success"})
        EXPECT_FALSE(r.contains(absent)) << absent;

    // Other path states let requests go out.
    for (NetworkPathStatus status : {NetworkPathStatus::RequiresConnection,
                                     NetworkPathStatus::Unknown, NetworkPathStatus::Satisfied}) {
        routes.network->setPath(ScriptedNetwork::path(status));
        EXPECT_EQ(
            routes.client->data(HttpRequest(routes.primaryURL("api/account/me")), "account", false)
                .body,
            "ok");
    }
}

TEST(StagedRequests, AnHttpErrorIsAnAnswerAndIsNotRetried)
{
    // A 500 comes back as a normal result and does not throw, so callers must look at the status
    // themselves. Even an asr upload on the automatic policy stays on its route: a server that
    // answers is reachable, and the retry is meant for transport failures. The event shows this as
    // http_success 0 with no error key.
    TwoRoutes routes;
    routes.primary.setRoute("POST", "api/asr", {500, {}, "boom"});
    const HttpResult result = routes.client->data(asrUpload(routes), "asr", true);
    EXPECT_EQ(result.response.statusCode, 500);
    EXPECT_EQ(result.body, "boom");
    EXPECT_TRUE(routes.global.requests().isEmpty());
    const auto results = recordedEvents("network_result");
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0].value("status"), "500");
    EXPECT_EQ(results[0].value("http_success"), "0");
    EXPECT_FALSE(results[0].contains("error"));
}

TEST(StagedRequests, ATimeOutBeatsAnAnswerThatWouldComeLater)
{
    TwoRoutes routes;
    // The fourth field delays the answer by that many milliseconds. At 60000 it lies far beyond
    // telemetry's 8 and 10 second limits, so the time-out is certain to come first.
    routes.primary.setRoute("POST", "api/telemetry/events", {200, {}, "late", 60000});
    HttpRequest request(routes.primaryURL("api/telemetry/events"));
    request.method = "POST";
    const double started = uptimeSeconds();
    EXPECT_EQ(failureCode([&] { routes.client->data(request, "telemetry", true); }),
              URLErrorCode::timedOut);
    EXPECT_LT(uptimeSeconds() - started, 30.0); // the stage's limits (8 s, 10 s), not the answer
    const auto results = recordedEvents("network_result");
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0].value("error_code"), "-1001");
    EXPECT_EQ(results[0].value("cf_error_name"), "kCFURLErrorTimedOut");
    // The request had reached the connection when time ran out, so its one transaction is still
    // counted although no status was received.
    EXPECT_EQ(results[0].value("transaction_count"), "1");
    EXPECT_FALSE(results[0].contains("status"));
}

TEST(StagedRequests, ACancelledCallerGetsTheCancellation)
{
    TwoRoutes routes;
    routes.primary.setRoute("GET", "api/account/me", {200, {}, "late", 20000});
    std::stop_source stop;
    // The stop is requested from a second thread because data() blocks this one. Waiting for the
    // server to see the request first makes sure that a transfer in progress is cancelled, not one
    // that has yet to start.
    std::thread canceller([&] {
        routes.primary.waitForRequestCount(1);
        stop.request_stop();
    });
    EXPECT_EQ(failureCode([&] {
                  routes.client->data(HttpRequest(routes.primaryURL("api/account/me")), "account",
                                      false, stop.get_token());
              }),
              URLErrorCode::cancelled);
    // The thread must be joined before its std::thread is destroyed, or the program terminates. It
    // also uses routes and stop by reference, so both have to outlive it.
    canceller.join();
}

// ---- retry on the other route ---------------------------------------------------------------

TEST(StagedRetry, UploadRetriedOnTheGlobalRouteSwitchesToIt)
{
    // Follows the whole fallback: the primary drops the connection, the client sends the same
    // upload to the global server, and the 200 from there makes the chooser adopt the global
    // route. The caller sees just the final answer and no error.
    TwoRoutes routes;
    routes.holdHealthChecks(); // keeps probe passes from rewriting the route meanwhile
    // The status and body in this entry never reach the client. The server closes the connection
    // first, which the client reports as -1005, a lost connection.
    routes.primary.setRoute("POST", "api/asr",
                            {200, {}, "x", 0, ScriptedResponse::Failure::CloseBeforeAnswer});
    routes.global.setRoute("POST", "api/asr", {200, {}, "{\"text\":\"你好\"}"});

    const HttpResult result = routes.client->data(asrUpload(routes), "asr", true);
    EXPECT_EQ(result.response.statusCode, 200);
    EXPECT_EQ(routes.chooser->routeSnapshot().route, "global");
    EXPECT_EQ(routes.chooser->routeSnapshot().lastSwitchReason, "hard_fallback_succeeded");

    const auto retried = routes.global.requests("POST", "api/asr");
    ASSERT_EQ(retried.size(), 1);
    // The path gains the global server's /velliper prefix, so the retry rebuilds the URL for the
    // other route instead of merely swapping the host.
    EXPECT_EQ(retried[0].path, "/velliper/api/asr");
    EXPECT_EQ(retried[0].body, QByteArray(64, 'w'));

    const auto starts = recordedEvents("network_start");
    const auto results = recordedEvents("network_result");
    // Each attempt writes its own start and result. The retry key, 0 and then 1, tells the pairs
    // apart, and the failed first attempt stays on record.
    ASSERT_EQ(starts.size(), 2);
    ASSERT_EQ(results.size(), 2);
    EXPECT_EQ(starts[0].value("attempt_path"), "primary");
    EXPECT_EQ(starts[0].value("retry"), "0");
    EXPECT_EQ(results[0].value("error_code"), "-1005");
    EXPECT_EQ(starts[1].value("attempt_path"), "global");
    EXPECT_EQ(starts[1].value("retry"), "1");
    EXPECT_EQ(starts[1].value("endpoint"), "/velliper/api/asr");
    EXPECT_EQ(results[1].value("status"), "200");
    EXPECT_EQ(results[1].value("api_server_role"), "global_proxy");

    // Later requests follow the new route.
    routes.global.setRoute("POST", "api/process-text", {200, {}, "via global"});
    // The URL still names the primary server. Getting "via global" back shows that data() maps a
    // request onto the current route before sending it.
    HttpRequest text(routes.primaryURL("api/process-text"));
    text.method = "POST";
    EXPECT_EQ(routes.client->data(text, "process_text", false).body, "via global");
}

TEST(StagedRetry, RetryThatAnswersAnErrorStatusReturnsItAndKeepsTheRoute)
{
    // An answer from the other server ends the retry, whatever its status, but just a successful
    // one moves the route. The 503 is returned to the caller in place of the first attempt's
    // error, and the chooser stays on primary, since switching would send later requests to a
    // server that is busy.
    TwoRoutes routes;
    routes.holdHealthChecks();
    routes.primary.setRoute("POST", "api/asr",
                            {200, {}, "x", 0, ScriptedResponse::Failure::CloseBeforeAnswer});
    routes.global.setRoute("POST", "api/asr", {503, {}, "busy"});
    const HttpResult result = routes.client->data(asrUpload(routes), "asr", true);
    EXPECT_EQ(result.response.statusCode, 503);
    EXPECT_EQ(result.body, "busy");
    EXPECT_EQ(routes.chooser->routeSnapshot().route, "primary");
    EXPECT_NE(routes.chooser->routeSnapshot().lastSwitchReason, "hard_fallback_succeeded");
    const auto results = recordedEvents("network_result");
    ASSERT_EQ(results.size(), 2);
    EXPECT_EQ(results[1].value("retry"), "1");
    EXPECT_EQ(results[1].value("http_success"), "0");
}

TEST(StagedRetry, UploadOnTheGlobalRouteFallsBackToPrimary)
{
    TwoRoutes routes;
    routes.holdHealthChecks();
    // Puts the client on the global route first, so the upload goes there even though its URL
    // names the primary. That shows the fallback works in both directions.
    routes.chooser->selectAutomaticRoute("global", "probe_switched_launch");
    routes.global.setRoute("POST", "api/asr", {200, {}, "late", 20000});
    routes.primary.setRoute("POST", "api/asr", {200, {}, "primary answer"});

    // One second is far less than the 20 second delay of the global answer, so the first attempt
    // ends with -1001. A time-out leads to a retry just as a dropped connection does.
    const HttpResult result = routes.client->data(asrUpload(routes, Seconds(1.0)), "asr", true);
    EXPECT_EQ(result.body, "primary answer");
    EXPECT_EQ(routes.chooser->routeSnapshot().route, "primary");
    EXPECT_EQ(routes.chooser->routeSnapshot().lastSwitchReason, "hard_fallback_succeeded");
    const auto results = recordedEvents("network_result");
    ASSERT_EQ(results.size(), 2);
    EXPECT_EQ(results[0].value("attempt_path"), "global");
    EXPECT_EQ(results[0].value("error_code"), "-1001");
    EXPECT_EQ(results[1].value("attempt_path"), "primary");
}

TEST(StagedRetry, WhenTheRetryFailsToo)
{
    // The two attempts fail in different ways on purpose: the primary drops the connection (-1005)
    // and the global answer outlasts the 1 second timeout (-1001). The code that is thrown
    // therefore shows which attempt it came from. A failed retry must also leave the route
    // unchanged.
    TwoRoutes routes;
    routes.holdHealthChecks();
    routes.primary.setRoute("POST", "api/asr",
                            {200, {}, "x", 0, ScriptedResponse::Failure::CloseBeforeAnswer});
    routes.global.setRoute("POST", "api/asr", {200, {}, "late", 20000});
    EXPECT_EQ(
        failureCode([&] { routes.client->data(asrUpload(routes, Seconds(1.0)), "asr", true); }),
        URLErrorCode::timedOut); // the retry's error, not the first one
    EXPECT_EQ(routes.chooser->routeSnapshot().route, "primary");
    const auto results = recordedEvents("network_result");
    ASSERT_EQ(results.size(), 2);
    EXPECT_EQ(results[0].value("error_code"), "-1005");
    EXPECT_EQ(results[1].value("error_code"), "-1001");
    EXPECT_EQ(results[1].value("retry"), "1");
}

TEST(StagedRetry, NoRetryUnderAManualPolicyOrForOtherRequests)
{
    // Both conditions for a retry are tested one at a time: process-text fails under the automatic
    // policy, then an asr upload fails under a manual one. The global server is scripted to answer
    // 200 to both, so a wrong retry would succeed and show up as a missing error.
    TwoRoutes routes;
    routes.primary.setRoute("POST", "api/asr",
                            {200, {}, "x", 0, ScriptedResponse::Failure::CloseBeforeAnswer});
    routes.primary.setRoute("POST", "api/process-text",
                            {200, {}, "x", 0, ScriptedResponse::Failure::CloseBeforeAnswer});
    routes.global.setRoute("POST", "api/asr", {200, {}, "global"});
    routes.global.setRoute("POST", "api/process-text", {200, {}, "global"});

    HttpRequest text(routes.primaryURL("api/process-text"));
    text.method = "POST";
    EXPECT_EQ(failureCode([&] { routes.client->data(text, "process_text", false); }),
              URLErrorCode::networkConnectionLost);

    routes.chooser->setRoutePolicy(Policy::Primary);
    EXPECT_EQ(failureCode([&] { routes.client->data(asrUpload(routes), "asr", false); }),
              URLErrorCode::networkConnectionLost);
    // Background work gets to finish first, so a late request to the global server would still be
    // counted by the checks below.
    routes.settle();
    EXPECT_TRUE(routes.global.requests("POST", "api/asr").isEmpty());
    EXPECT_TRUE(routes.global.requests("POST", "api/process-text").isEmpty());
}

// ---- diagnostics ----------------------------------------------------------------------------

TEST(StagedDiagnostics, StartAndResultOfASuccessOverTls)
{
    TwoRoutes routes(true);
    routes.primary.setRoute("GET", "api/account/me", {204, {}, {}});
    routes.primary.setRoute("POST", "api/telemetry/events", {500, {}, {}}); // keeps the queue
    const HttpResult result
        = routes.client->data(HttpRequest(routes.primaryURL("api/account/me")), "account", true);
    EXPECT_EQ(result.response.statusCode, 204);
    // The upload started by the recorded events is allowed to end before they are read. Its 500
    // answer leaves them in the queue.
    routes.settle();

    const auto starts = recordedEvents("network_start");
    const auto results = recordedEvents("network_result");
    ASSERT_EQ(starts.size(), 1);
    ASSERT_EQ(results.size(), 1);
    const DiagnosticAttributes& s = starts[0];
    const DiagnosticAttributes& r = results[0];
    const QString port = QString::number(routes.primary.baseUrl().port());

    // The values are compared key by key, so an additional key in the event does not fail the
    // test. The 10.0 and 12.0 are the account stage's limits, and the server role and base URLs
    // have to describe the primary route.
    const DiagnosticAttributes expectedStart {
        {"event", "start"},
        {"stage", "account"},
        {"endpoint", "/api/account/me"},
        {"host", "localhost"},
        {"scheme", "https"},
        {"method", "GET"},
        {"retry", "0"},
        {"attempt_path", "primary"},
        {"timeout", "10.0"},
        {"waits_for_connectivity", "1"},
        {"hard_timeout", "12.0"},
        {"session_configuration", "ephemeral"},
        {"proxy_dictionary", "empty"},
        {"primary_api_base_url", routes.chooser->primaryBaseURL().toString()},
        {"global_api_base_url", routes.chooser->globalBaseURL().toString()},
        {"configured_api_route_policy", "automatic"},
        {"cached_api_route", "primary"},
        {"route_probe_freshness_seconds", "120"},
        {"api_route", "primary"},
        {"api_server_role", "primary_origin"},
        {"api_server_host", "localhost"},
        {"api_route_base_url", routes.chooser->primaryBaseURL().toString()},
        {"path_status", "satisfied"},
        {"path_expensive", "0"},
        {"path_constrained", "0"},
        {"path_interfaces", "ethernet"},
    };
    for (auto it = expectedStart.cbegin(); it != expectedStart.cend(); ++it)
        EXPECT_EQ(s.value(it.key()), it.value()) << it.key().toStdString();
    // These values differ from run to run, so their presence is all that can be checked.
    for (const char* key : {"duration_ms", "route_last_switch_reason", "route_last_probe_at",
                            "client_ts", "event_id"})
        EXPECT_TRUE(s.contains(key)) << key;
    EXPECT_FALSE(s.contains("body_bytes"));
    EXPECT_FALSE(s.contains("status"));

    EXPECT_EQ(r.value("event"), "result");
    EXPECT_EQ(r.value("status"), "204");
    EXPECT_EQ(r.value("http_success"), "1");
    EXPECT_EQ(r.value("protocol"), "http/1.1");
    EXPECT_EQ(r.value("reused"), "0");
    EXPECT_EQ(r.value("proxy"), "0");
    EXPECT_EQ(r.value("remote_host"), "localhost");
    EXPECT_EQ(r.value("remote_port"), port);
    EXPECT_GT(r.value("local_port").toInt(), 0);
    EXPECT_TRUE(r.value("tls") == "771" || r.value("tls") == "772") << r.value("tls").toStdString();
    EXPECT_GT(r.value("tls_cipher").toInt(), 0);
    EXPECT_EQ(r.value("metric_status"), "204");
    EXPECT_EQ(r.value("transaction_count"), "1");
    for (const char* flag : {"metric_request_started", "metric_request_finished",
                             "metric_response_started", "metric_response_finished"})
        EXPECT_EQ(r.value(flag), "1") << flag;
    // Durations have exactly one decimal. The minus sign is allowed because a negative difference
    // between two time stamps is reported as it is, not clamped to zero.
    for (const char* phase :
         {"dns_ms", "connect_ms", "tls_ms", "request_write_ms", "response_wait_ms",
          "response_start_ms", "response_read_ms", "transaction_ms", "task_ms", "duration_ms"})
        EXPECT_TRUE(QRegularExpression("^-?\\d+\\.\\d$").match(r.value(phase)).hasMatch())
            << phase << "=" << r.value(phase).toStdString();
    for (const char* absent : {"error", "error_code", "url_error_code", "cf_error_name"})
        EXPECT_FALSE(r.contains(absent)) << absent;
    // The base attributes are the same in both events.
    for (const QString& key : keys(s)) {
        if (key != "event" && key != "duration_ms" && key != "client_ts" && key != "event_id") {
            EXPECT_EQ(r.value(key), s.value(key)) << key.toStdString();
        }
    }
}

TEST(StagedDiagnostics, ResultOfA404AndOfAPostWithABody)
{
    // Over plain HTTP there is no handshake, so the TLS keys must be missing rather than zero. The
    // 2048 byte body has to be reported by its size.
    TwoRoutes routes;
    routes.primary.setRoute("POST", "api/extract-hotwords", {404, {}, "no"});
    HttpRequest request(routes.primaryURL("api/extract-hotwords"));
    request.method = "POST";
    request.body = QByteArray(2048, 'j');
    const HttpResult result = routes.client->data(request, "extract_hotwords", true);
    EXPECT_EQ(result.response.statusCode, 404);
    const auto results = recordedEvents("network_result");
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0].value("status"), "404");
    EXPECT_EQ(results[0].value("http_success"), "0");
    EXPECT_EQ(results[0].value("body_bytes"), "2048");
    EXPECT_EQ(results[0].value("method"), "POST");
    EXPECT_FALSE(results[0].contains("tls"));
    EXPECT_FALSE(results[0].contains("tls_ms"));
}

TEST(StagedDiagnostics, SuccessWithDiagnosticsStartsAnUploadAndTheTelemetryStageRecordsNothing)
{
    TwoRoutes routes;
    routes.primary.setRoute("GET", "api/account/me", {200, {}, "ok"});
    routes.primary.setRoute("POST", "api/telemetry/events", {200, {}, {}});

    routes.client->data(HttpRequest(routes.primaryURL("api/account/me")), "telemetry", false);
    routes.settle();
    EXPECT_TRUE(UsageTelemetry::shared().diagnosticQueue().isEmpty());
    EXPECT_TRUE(routes.primary.requests("POST", "api/telemetry/events").isEmpty());

    // Recording is followed by an upload without any further call. The two events arrive as two
    // posts, start before result. If the upload's own requests were recorded as well, each upload
    // would queue new events and the queue would never run empty.
    routes.client->data(HttpRequest(routes.primaryURL("api/account/me")), "account", true);
    ASSERT_TRUE(routes.primary.waitForRequestCount(3, 20000)); // the request and two events
    routes.settle();
    const auto posted = routes.primary.requests("POST", "api/telemetry/events");
    ASSERT_EQ(posted.size(), 2);
    EXPECT_TRUE(posted[0].body.contains("\"network_start\""));
    EXPECT_TRUE(posted[1].body.contains("\"network_result\""));
    // The upload's own requests record nothing: the queue is empty afterwards.
    EXPECT_TRUE(UsageTelemetry::shared().diagnosticQueue().isEmpty());
}

TEST(StagedDiagnostics, ARequestDoesNotWaitForItsEventsToReachTheDisk)
{
    TwoRoutes routes;
    routes.primary.setRoute("GET", "api/x", {200, {}, "ok"});
    // Another process writing the settings holds their lock for the whole request.
    auto writer = std::make_unique<FileLock>(
        userDefaultsLockPath(UserDefaults::appGroupOrStandard().filePath()));
    ASSERT_TRUE(writer->held());
    // The request runs on its own thread so that this one can keep the lock and give up after 10
    // seconds instead of blocking with it.
    auto request = std::async(std::launch::async, [&] {
        return routes.client->data(HttpRequest(routes.primaryURL("api/x")), "account", true);
    });
    const bool returned = request.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // The lock has to be released before get(). If the client did wait for it, get() would
    // otherwise block forever and the test would hang instead of failing.
    writer.reset();
    EXPECT_TRUE(returned) << "the request waited for the settings file";
    EXPECT_EQ(request.get().body, "ok");

    // Once the file is free, both events are stored, in the order they happened.
    UsageTelemetry::shared().waitForRecordings(Seconds(30));
    QStringList names;
    for (const auto& event : UsageTelemetry::shared().diagnosticQueue())
        names.append(event.eventType);
    EXPECT_EQ(names, QStringList({"network_start", "network_result"}));
    UserDefaults::appGroupOrStandard().synchronize();
    routes.settle();
}

TEST(StagedDiagnostics, AfterARedirectTheLastTransactionIsDescribed)
{
    TwoRoutes routes;
    // The path is appended without a slash, so this relies on the base URL ending in one.
    const QByteArray target = routes.global.baseUrl().toString().toUtf8() + "api/moved";
    routes.primary.setRoute("GET", "api/account/me", {302, {{"Location", target}}, {}});
    routes.global.setRoute("GET", "api/moved", {200, {}, "here"});
    EXPECT_EQ(
        routes.client->data(HttpRequest(routes.primaryURL("api/account/me")), "account", true).body,
        "here");
    const auto results = recordedEvents("network_result");
    ASSERT_EQ(results.size(), 1);
    // The 302 and the final 200 are separate transactions, so the count is 2. The metric values
    // and the port come from the second one, on the global server.
    EXPECT_EQ(results[0].value("transaction_count"), "2");
    EXPECT_EQ(results[0].value("metric_status"), "200");
    EXPECT_EQ(results[0].value("status"), "200");
    EXPECT_EQ(results[0].value("remote_host"), "localhost"); // the request's host, not the hop's
    EXPECT_EQ(results[0].value("remote_port"), QString::number(routes.global.baseUrl().port()));
}

TEST(StagedDiagnostics, ARequestWithoutAURLFailsWithFallbackValues)
{
    // Even a request that cannot be sent gets a result event, with "unknown" wherever a part of
    // the URL is needed. It has no transaction and thus no protocol, but the task as a whole is
    // still timed. The code -1000 has no name in the table of CFNetwork names, so that key is
    // absent.
    TwoRoutes routes;
    EXPECT_EQ(failureCode([&] { routes.client->data(HttpRequest(), "account", true); }),
              URLErrorCode::badURL);
    const auto results = recordedEvents("network_result");
    ASSERT_EQ(results.size(), 1);
    const DiagnosticAttributes& r = results[0];
    EXPECT_EQ(r.value("endpoint"), "unknown");
    EXPECT_EQ(r.value("host"), "unknown");
    EXPECT_EQ(r.value("scheme"), "unknown");
    EXPECT_EQ(r.value("api_server_host"), "unknown");
    EXPECT_EQ(r.value("transaction_count"), "0");
    EXPECT_TRUE(r.contains("task_ms"));
    EXPECT_FALSE(r.contains("protocol"));
    EXPECT_EQ(r.value("url_error_code"), "-1000");
    EXPECT_FALSE(r.contains("cf_error_name"));
}

// ---- the slow-request probe -----------------------------------------------------------------

TEST(StagedSlowRequestProbe, OnlyForSlowRequestsOutsideRecognition)
{
    // The second argument is the time after which a running request counts as slow, here 0.3
    // seconds. The asr upload takes 1.5 seconds and must still start no probe, which shows that
    // recognition is exempt by kind and not by speed.
    TwoRoutes routes(false, Seconds(0.3));
    routes.chooser->setRoutePolicy(Policy::Primary); // a manual policy starts no other probe
    routes.primary.setRoute("GET", "healthz", {200, {}, "ok"});
    routes.global.setRoute("GET", "healthz", {200, {}, "ok"});
    routes.primary.setRoute("GET", "api/account/me", {200, {}, "ok"});
    routes.primary.setRoute("POST", "api/asr", {200, {}, "ok", 1500});
    routes.primary.setRoute("GET", "api/slow", {200, {}, "ok", 4000});

    routes.client->data(HttpRequest(routes.primaryURL("api/account/me")), "account", false);
    routes.client->data(asrUpload(routes), "asr", false);
    // Waits twice the 0.3 second threshold, so a timer left running by a finished request would
    // fire before the check.
    test::spinEventLoop(600);
    routes.settle();
    EXPECT_TRUE(routes.primary.requests("GET", "healthz").isEmpty());

    routes.client->data(HttpRequest(routes.primaryURL("api/slow")), "process_text", false);
    routes.settle();
    // The 4 second request passes the threshold but stays within its stage's 30 seconds. It
    // triggers one health check per server, not one for every 0.3 seconds that pass.
    EXPECT_EQ(routes.primary.requests("GET", "healthz").size(), 1);
    EXPECT_EQ(routes.global.requests("GET", "healthz").size(), 1);
    EXPECT_EQ(routes.chooser->latestRouteProbe().primarySucceeded, true);
    // The probe updates what is known about the servers, but a manual policy keeps its route and
    // switch reason.
    EXPECT_EQ(routes.chooser->routeSnapshot().lastSwitchReason, "manual_primary");
}

} // namespace
