/*
 * Runs CurlHttpSession against scripted servers and checks both ends of the exchange: what send
 * returns or throws, and what the server recorded. A typical test sets routes on a StandInService,
 * builds a session, sends to a URL made by at(), then compares the HttpResult, the metrics filled
 * through a pointer and the requests received. Routes have to be set before the send that needs
 * them. Expected failures mostly pass through failureCode, which turns a thrown Error into its
 * number. The last test needs no server and checks the mapping from curl results to URL error
 * codes directly.
 */
#include "platform/CurlHttpSession.h"

#include "foundation/Clock.h"
#include "foundation/Error.h"
#include "support/RefusingPort.h"
#include "support/StandInService.h"
#include "support/TestEnvironment.h"

#include <QFileInfo>

#include <arpa/inet.h>
#include <cerrno>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/x509_vfy.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace velliper;
using namespace std::chrono_literals;
using velliper::test::RefusingPort;
using velliper::test::ScriptedResponse;
using velliper::test::StandInService;

namespace {

// Runs the body and returns the code of the Error it throws. A wrong domain is recorded as a test
// failure but the code is still returned, so the caller's comparison runs too. A body that does
// not throw records a failure and yields 0. Exceptions of other types pass through to the test
// framework.
qint64 failureCode(const std::function<void()>& body)
{
    try {
        body();
    } catch (const Error& error) {
        EXPECT_EQ(error.domain(), QString::fromUtf16(kURLErrorDomain));
        return error.code();
    }
    ADD_FAILURE() << "no failure";
    return 0;
}

// The path is parsed as a relative URL and resolved against the service's base, so a query
// survives: "api/process-text?x=1" arrives as path "/api/process-text" with query "x=1".
QUrl at(const StandInService& service, const QString& path)
{
    return service.baseUrl().resolved(QUrl(path));
}

// Adds the service's own certificate authority to the session's trust, without which a TLS service
// is refused, as UntrustedServerIsRefused shows.
HttpSessionConfiguration trusting(const StandInService& service)
{
    HttpSessionConfiguration configuration;
    configuration.additionalCaCertificatesFile = service.caCertificatePath();
    return configuration;
}

} // namespace

TEST(CurlHttpSession, SendsMethodHeadersAndBodyAndReturnsTheAnswer)
{
    StandInService service;
    // The route is named without a query, yet it answers the request below that carries "?x=1".
    service.setRoute("POST", "api/process-text",
                     {201, {{"X-Answer", "yes"}}, QByteArray("{\"ok\":true}")});
    CurlHttpSession session({});
    HttpRequest request(at(service, "api/process-text?x=1"));
    request.method = "POST";
    request.setHeader("Content-Type", "application/json");
    request.setHeader("X-Velliper-Mode", "oralTranscript");
    // libcurl can add "Expect: 100-continue" to larger uploads by itself, at a size that depends
    // on its release. A body of 2048 bytes gives the check for an absent Expect header something
    // to work on.
    request.body = QByteArray(2048, 'a');

    const HttpResult result = session.send(request);
    EXPECT_EQ(result.response.statusCode, 201);
    EXPECT_EQ(result.body, "{\"ok\":true}");
    // The server sent "X-Answer"; looking it up in lower case shows that response header names
    // match regardless of case.
    EXPECT_EQ(result.response.header("x-answer"), "yes");

    ASSERT_EQ(service.requests().size(), 1);
    // The auto declaration copies the record, so it stays valid whatever happens to the list it
    // came from.
    const auto received = service.requests().first();
    EXPECT_EQ(received.method, "POST");
    EXPECT_EQ(received.path, "/api/process-text");
    EXPECT_EQ(received.query, "x=1");
    EXPECT_EQ(received.body, QByteArray(2048, 'a'));
    EXPECT_EQ(received.header("X-Velliper-Mode"), "oralTranscript");
    EXPECT_EQ(received.header("Content-Type"), "application/json");
    EXPECT_TRUE(received.header("Expect").isEmpty()); // no 100-continue round trip
}

// A status of 500 comes back as a normal result with its body intact. Callers have to look at
// isSuccess(), since send does not throw for it.
TEST(CurlHttpSession, HttpErrorStatusIsAnAnswerNotAFailure)
{
    StandInService service;
    service.setRoute("GET", "api/account/me", {500, {}, "broken"});
    CurlHttpSession session({});
    const HttpResult result = session.send(HttpRequest(at(service, "api/account/me")));
    EXPECT_EQ(result.response.statusCode, 500);
    EXPECT_FALSE(result.response.isSuccess());
    EXPECT_EQ(result.body, "broken");
}

// A server cannot make a download fill the disk: the send ends as soon as the body passes its
// limit, and nothing past the limit is kept.
TEST(CurlHttpSession, ABodyPastItsLimitEndsTheSendThere)
{
    StandInService service;
    // 8 << 20 is 8,388,608 bytes, far over the limit of 1000 used below, so the limit is reached
    // while most of the body is still to come.
    service.setRoute("GET", "big", {200, {}, QByteArray(8 << 20, 'z')});
    service.setRoute("GET", "exact", {200, {}, QByteArray(1000, 'e')});
    CurlHttpSession session({});
    const QString file = test::currentHome() + QStringLiteral("/body.bin");

    HttpSendOptions toFile;
    toFile.bodyFile = file;
    toFile.maximumBodyBytes = 1000;
    EXPECT_EQ(failureCode([&] { session.send(HttpRequest(at(service, "big")), toFile); }),
              kURLErrorDataLengthExceedsMaximum);
    // The bound is "at most" because the session may stop short of the limit. QFileInfo reports
    // size 0 for a missing file, so removing the partial file would also pass.
    EXPECT_LE(QFileInfo(file).size(), 1000);

    HttpSendOptions inMemory;
    inMemory.maximumBodyBytes = 1000;
    EXPECT_EQ(failureCode([&] { session.send(HttpRequest(at(service, "big")), inMemory); }),
              kURLErrorDataLengthExceedsMaximum);
    // The limit is inclusive: 1000 bytes against a maximum of 1000 succeed, and the session still
    // works after two sends that were cut off.
    EXPECT_EQ(session.send(HttpRequest(at(service, "exact")), inMemory).body.size(), 1000);
    EXPECT_EQ(session.send(HttpRequest(at(service, "exact")), toFile).response.statusCode, 200);
    // This send writes to the path the failed one used. Exactly 1000 bytes means that nothing left
    // from the earlier attempt was kept in front of the new body.
    EXPECT_EQ(QFileInfo(file).size(), 1000);
}

TEST(CurlHttpSession, MethodsWithoutBody)
{
    StandInService service;
    // Routes are keyed by method as well as path, so each method needs its own entry for "x".
    for (const char* method : {"GET", "DELETE", "PUT"})
        service.setRoute(method, "x", {204, {}, {}});
    CurlHttpSession session({});
    for (const char* method : {"GET", "DELETE", "PUT"}) {
        HttpRequest request(at(service, "x"));
        request.method = method;
        EXPECT_EQ(session.send(request).response.statusCode, 204) << method;
    }
    const auto received = service.requests();
    // The sends run one after another, so the recorded order matches the loop: index 1 is DELETE
    // and index 2 is PUT. The size is asserted first because indexing a shorter list would be
    // invalid.
    ASSERT_EQ(received.size(), 3);
    EXPECT_EQ(received[1].method, "DELETE");
    EXPECT_EQ(received[2].method, "PUT");
}

// libcurl labels a POST as form data by default when no Content-Type is given. The session has to
// suppress that header, or an empty POST would claim a type for a body it does not have.
TEST(CurlHttpSession, APostWithoutBodyCarriesNoContentType)
{
    StandInService service;
    service.setRoute("POST", "x", {200, {}, {}});
    CurlHttpSession session({});
    HttpRequest request(at(service, "x"));
    request.method = "POST";
    EXPECT_EQ(session.send(request).response.statusCode, 200);
    ASSERT_EQ(service.requests().size(), 1);
    const auto received = service.requests().first();
    EXPECT_EQ(received.method, "POST");
    EXPECT_TRUE(received.body.isEmpty());
    // Walks the raw header list and lowers each name, so the header is caught in whatever case it
    // was sent.
    for (const auto& [name, value] : received.headers)
        EXPECT_NE(name.toLower(), "content-type") << value.constData();
}

TEST(CurlHttpSession, SessionReusesItsConnection)
{
    StandInService service;
    service.setRoute("GET", "healthz", {200, {}, "ok"});
    CurlHttpSession session({});
    HttpTaskMetrics first, second;
    // The empty braces stand for default options and a stop token that never fires; the last
    // argument is where the metrics are written.
    session.send(HttpRequest(at(service, "healthz")), {}, {}, &first);
    session.send(HttpRequest(at(service, "healthz")), {}, {}, &second);

    const auto received = service.requests();
    ASSERT_EQ(received.size(), 2);
    // This is the server's view of reuse, independent of what the client's metrics claim further
    // down.
    EXPECT_EQ(received[0].connectionIndex, received[1].connectionIndex);

    ASSERT_EQ(first.transactions.size(), 1);
    ASSERT_EQ(second.transactions.size(), 1);
    const HttpTransactionMetrics& fresh = first.transactions.first();
    const HttpTransactionMetrics& reused = second.transactions.first();
    EXPECT_FALSE(fresh.reusedConnection);
    EXPECT_TRUE(fresh.connectStart && fresh.connectEnd);
    EXPECT_TRUE(reused.reusedConnection);
    // A reused connection has no lookup, connect or handshake of its own, so these times stay
    // unset instead of repeating those of the first send.
    EXPECT_FALSE(reused.domainLookupStart || reused.connectStart || reused.secureConnectionStart);
    // An unchanged local port shows that the second request left through the same socket.
    EXPECT_EQ(reused.localPort, fresh.localPort);
    EXPECT_EQ(reused.remotePort, service.baseUrl().port());
    EXPECT_EQ(reused.networkProtocolName, "http/1.1");
    EXPECT_EQ(reused.responseStatusCode, 200);
    EXPECT_FALSE(fresh.tlsProtocolVersion); // plain HTTP
    // Phases come in order.
    EXPECT_LE(*fresh.fetchStart, *fresh.connectStart);
    // Neighbouring phases may share a timestamp, so these comparisons allow equality.
    EXPECT_LE(*fresh.connectEnd, *fresh.requestStart);
    EXPECT_LE(*fresh.requestStart, *fresh.requestEnd);
    EXPECT_LE(*fresh.requestEnd, *fresh.responseStart);
    EXPECT_LE(*fresh.responseStart, *fresh.responseEnd);
    EXPECT_GE(first.taskDuration(), 0.0);
}

TEST(CurlHttpSession, TlsConnectionReportsVersionCipherAndHandshake)
{
    StandInService service({.tls = true});
    service.setRoute("GET", "healthz", {200, {}, "ok"});
    CurlHttpSession session(trusting(service));
    HttpTaskMetrics metrics;
    const HttpResult result = session.send(HttpRequest(at(service, "healthz")), {}, {}, &metrics);
    EXPECT_EQ(result.response.statusCode, 200);
    ASSERT_EQ(metrics.transactions.size(), 1);
    const HttpTransactionMetrics& t = metrics.transactions.first();
    ASSERT_TRUE(t.tlsProtocolVersion);
    // These are the protocol numbers TLS itself uses: 771 is 0x0303 for TLS 1.2 and 772 is 0x0304
    // for TLS 1.3. Either may be negotiated, depending on the TLS library.
    EXPECT_TRUE(*t.tlsProtocolVersion == 771 || *t.tlsProtocolVersion == 772)
        << *t.tlsProtocolVersion;
    ASSERT_TRUE(t.tlsCipherSuite);
    EXPECT_GT(*t.tlsCipherSuite, 0);
    // A cipher suite identifier is two bytes wide, so a valid value fits between 1 and 0xFFFF.
    EXPECT_LE(*t.tlsCipherSuite, 0xFFFF);
    ASSERT_TRUE(t.secureConnectionStart && t.secureConnectionEnd);
    EXPECT_LE(*t.secureConnectionStart, *t.secureConnectionEnd);
    // The connect phase includes the handshake, so over TLS both end at the same instant. The
    // optionals are compared whole; the assertion above makes sure that they are set.
    EXPECT_EQ(t.connectEnd, t.secureConnectionEnd);

    // A second request on the same session reuses the TLS connection and still knows its TLS.
    HttpTaskMetrics again;
    session.send(HttpRequest(at(service, "healthz")), {}, {}, &again);
    EXPECT_TRUE(again.transactions.first().reusedConnection);
    EXPECT_EQ(again.transactions.first().tlsProtocolVersion, t.tlsProtocolVersion);
    // The version is still reported for the reused connection, but no handshake took place in this
    // send, so its start stays unset.
    EXPECT_FALSE(again.transactions.first().secureConnectionStart);
}

TEST(CurlHttpSession, UntrustedServerIsRefused)
{
    StandInService service({.tls = true});
    service.setRoute("GET", "healthz", {200, {}, "ok"});
    CurlHttpSession session({}); // does not trust the stand-in's authority
    try {
        session.send(HttpRequest(at(service, "healthz")));
        // FAIL() records the failure and returns from the test, so an accepted certificate cannot
        // slip through to the check after the catch.
        FAIL() << "an untrusted certificate was accepted";
    } catch (const URLError& error) {
        EXPECT_EQ(error.code(), URLErrorCode::serverCertificateUntrusted);
        // The mapped error keeps the lower-level cause, so the detail behind the code is not lost.
        EXPECT_TRUE(error.underlying());
    }
    // Verification fails during the handshake, before any HTTP request is written, so the server
    // must have recorded nothing.
    EXPECT_TRUE(service.requests().isEmpty());
}

TEST(CurlHttpSession, TransportFailuresMapToURLErrorCodes)
{
    StandInService service;
    service.setRoute("GET", "close",
                     {200, {}, "x", 0, ScriptedResponse::Failure::CloseBeforeAnswer});
    service.setRoute("GET", "half",
                     {200, {}, QByteArray(4096, 'x'), 0, ScriptedResponse::Failure::CloseMidBody});
    // The fourth value delays the answer by 5000 milliseconds, well past the 500ms limits of the
    // two time-out cases.
    service.setRoute("GET", "slow", {200, {}, "late", 5000});
    CurlHttpSession session({});
    const RefusingPort refusing;
    const auto sendTo = [&](const QUrl& url, Seconds idle = 60s, std::optional<Seconds> hard = {}) {
        // The url and both limits are captured by value because they are parameters of the outer
        // lambda and are gone by the time the case runs. The session outlives the table, so a
        // reference is enough.
        return [&session, url, idle, hard] {
            HttpRequest request(url);
            request.timeoutInterval = idle;
            // The braces fill the first field of the send options with the hard limit. An empty
            // optional leaves only the idle limit from timeoutInterval in force.
            session.send(request, {hard});
        };
    };
    const struct
    {
        const char* name;
        std::function<void()> send;
        qint64 code;
    } cases[] = {
        {"refused", sendTo(refusing.url()), URLErrorCode::cannotConnectToHost},
        {"unknown host", sendTo(QUrl("http://no-such-host.invalid/x")),
         URLErrorCode::cannotFindHost},
        {"closed before answer", sendTo(at(service, "close")), URLErrorCode::networkConnectionLost},
        {"closed mid body", sendTo(at(service, "half")), URLErrorCode::networkConnectionLost},
        {"idle time-out", sendTo(at(service, "slow"), 500ms), URLErrorCode::timedOut},
        {"hard time-out", sendTo(at(service, "slow"), 60s, 500ms), URLErrorCode::timedOut},
        {"not http", sendTo(QUrl("ftp://127.0.0.1/x")), URLErrorCode::unsupportedURL},
        {"no URL", sendTo(QUrl()), URLErrorCode::badURL},
    };
    for (const auto& c : cases) {
        const double started = uptimeSeconds();
        EXPECT_EQ(failureCode(c.send), c.code) << c.name;
        // The bound lies below the 5-second delay of the slow route, so a send that sat out the
        // delay fails here even if its code is right.
        EXPECT_LT(uptimeSeconds() - started, 4.5) << c.name; // never waited for the late answer
    }
}

TEST(CurlHttpSession, FailedSendStillReportsItsTransaction)
{
    CurlHttpSession session({});
    const RefusingPort refusing;
    HttpTaskMetrics metrics;
    // The returned code is ignored, but failureCode still fails the test if the send does not
    // throw. The metrics are filled through the pointer even though send leaves by an exception.
    failureCode([&] { session.send(HttpRequest(refusing.url()), {}, {}, &metrics); });
    ASSERT_EQ(metrics.transactions.size(), 1);
    EXPECT_FALSE(metrics.transactions.first().responseStart);
    // No answer arrived, so the status is unset; a reader of the metrics must not take it for
    // granted.
    EXPECT_FALSE(metrics.transactions.first().responseStatusCode);
    EXPECT_GE(metrics.taskEnd, metrics.taskStart);
}

TEST(CurlHttpSession, StopTokenCancelsARunningSend)
{
    StandInService service;
    service.setRoute("GET", "slow", {200, {}, "late", 8000});
    CurlHttpSession session({});
    std::stop_source stop;
    std::thread canceller([&] {
        // Waits until the server has the request before asking to stop, so that the cancellation
        // meets a send in progress and not one yet to start.
        service.waitForRequestCount(1);
        stop.request_stop();
    });
    const double started = uptimeSeconds();
    EXPECT_EQ(
        failureCode([&] { session.send(HttpRequest(at(service, "slow")), {}, stop.get_token()); }),
        URLErrorCode::cancelled);
    // The answer is due after 8 seconds, so returning within 6 shows that the stop request ended
    // the wait.
    EXPECT_LT(uptimeSeconds() - started, 6.0);
    // A std::thread destroyed while still joinable terminates the process, so it is joined before
    // leaving the scope.
    canceller.join();

    // A token that was stopped before send is called gives the same code as a stop in mid-flight.
    std::stop_source already;
    already.request_stop();
    EXPECT_EQ(failureCode(
                  [&] { session.send(HttpRequest(at(service, "slow")), {}, already.get_token()); }),
              URLErrorCode::cancelled);
}

TEST(CurlHttpSession, ProxySettingsOfTheEnvironmentAreIgnored)
{
    StandInService service;
    service.setRoute("GET", "healthz", {200, {}, "direct"});
    // The proxy points at a port that refuses connections, so a session that honoured the
    // variables would fail instead of returning "direct".
    const RefusingPort refusing;
    const QString deadProxy = QString("http://127.0.0.1:%1").arg(refusing.port());
    // The variables are set before the session exists, which covers reading them at construction
    // as well as at send time. Both spellings are set because tools differ in which one they read.
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        qputenv(name, deadProxy.toUtf8());
    // Replaces any inherited exemption list, since an exemption for the local host would let the
    // test pass even with proxies honoured.
    qputenv("no_proxy", "");
    CurlHttpSession session({});
    HttpTaskMetrics metrics;
    const HttpResult result = session.send(HttpRequest(at(service, "healthz")), {}, {}, &metrics);
    EXPECT_EQ(result.body, "direct");
    EXPECT_FALSE(metrics.transactions.first().proxyConnection);
    // The environment belongs to the whole process, so the dead proxy must be removed before other
    // tests run.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy"})
        qunsetenv(name);
}

TEST(CurlHttpSession, RedirectsAreFollowedHopByHop)
{
    StandInService service;
    // A 303 tells the client to fetch the target with GET. The relative Location "new?y=2"
    // resolves against "/old" to "/new" with query "y=2".
    service.setRoute("POST", "old", {303, {{"Location", "new?y=2"}}, {}});
    service.setRoute("GET", "new", {200, {}, "moved"});
    CurlHttpSession session({});
    HttpRequest request(at(service, "old"));
    request.method = "POST";
    request.body = QByteArray("payload");
    HttpTaskMetrics metrics;
    const HttpResult result = session.send(request, {}, {}, &metrics);
    EXPECT_EQ(result.response.statusCode, 200);
    EXPECT_EQ(result.body, "moved");
    // The response carries the URL of the last hop, not the one that was requested.
    EXPECT_EQ(result.response.url.path(), "/new");
    // Each hop adds a transaction of its own: first the 303, then the 200.
    ASSERT_EQ(metrics.transactions.size(), 2);
    EXPECT_EQ(metrics.transactions[0].responseStatusCode, 303);
    EXPECT_EQ(metrics.transactions[1].responseStatusCode, 200);
    const auto second = service.requests("GET", "new");
    ASSERT_EQ(second.size(), 1);
    EXPECT_EQ(second.first().query, "y=2");
    // The switch to GET drops the "payload" body as well as the method.
    EXPECT_TRUE(second.first().body.isEmpty());
}

TEST(CurlHttpSession, CredentialsDoNotFollowARedirectToAnotherOrigin)
{
    // Two services give two origins. The request goes from "same" to "other" on the first, then to
    // "landing" on the second, so one send covers both a hop that keeps the credentials and one
    // that must lose them.
    StandInService first;
    StandInService second;
    first.setRoute("GET", "same", {307, {{"Location", "/other"}}, {}});
    // This Location must be an absolute URL, because a relative one would stay on the first
    // service.
    first.setRoute("GET", "other",
                   {307, {{"Location", at(second, "landing").toString().toUtf8()}}, {}});
    second.setRoute("GET", "landing", {200, {}, "ok"});
    CurlHttpSession session({});
    HttpRequest request(at(first, "same"));
    request.setHeader("Authorization", "Bearer secret");
    EXPECT_EQ(session.send(request).body, "ok");
    EXPECT_EQ(first.requests("GET", "other").first().header("Authorization"), "Bearer secret");
    EXPECT_TRUE(second.requests("GET", "landing").first().header("Authorization").isEmpty());
}

// A body (a password, a refresh token) is never re-sent to another origin, and nothing leaves TLS
// for plain HTTP; the request fails instead of following.
TEST(CurlHttpSession, RedirectsThatWouldLeakTheBodyOrLeaveTlsAreNotFollowed)
{
    struct Case
    {
        const char* name;
        bool tlsFirst;
        int status;
        const char* method;
        bool body;
        bool otherOrigin;
        qint64 expected; // 0: followed
    };
    // 307 and 308 keep the method and body, so with a body they are refused across origins but
    // allowed within one. A 302 turns the POST into a GET without a body, which makes it harmless
    // to follow. Leaving TLS is refused with or without a body, and its code takes the place of
    // badServerResponse when both reasons apply.
    const Case table[] = {
        {"307 POST to another origin", false, 307, "POST", true, true,
         URLErrorCode::badServerResponse},
        {"308 PUT to another origin", false, 308, "PUT", true, true,
         URLErrorCode::badServerResponse},
        {"307 POST on the same origin keeps its body", false, 307, "POST", true, false, 0},
        {"307 GET to another origin", false, 307, "GET", false, true, 0},
        {"302 POST to another origin becomes a GET", false, 302, "POST", true, true, 0},
        {"https to plain http", true, 301, "GET", false, true,
         URLErrorCode::appTransportSecurityRequiresSecureConnection},
        {"https to http with a body", true, 308, "POST", true, true,
         URLErrorCode::appTransportSecurityRequiresSecureConnection},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        StandInService first({.tls = c.tlsFirst});
        // This service is always plain HTTP, so a TLS first hop that points here is a downgrade.
        StandInService other;
        const QUrl landing = c.otherOrigin ? at(other, "landing") : at(first, "landing");
        first.setRoute(c.method, "start", {c.status, {{"Location", landing.toEncoded()}}, {}});
        for (StandInService* service : {&first, &other}) {
            service->setRoute("GET", "landing", {200, {}, "landed"});
            // Registers the landing page for the original method too, so a redirect followed by
            // mistake would succeed visibly as "landed" and not be hidden behind a missing route.
            service->setRoute(c.method, "landing", {200, {}, "landed"});
        }
        // Trusting the first service lets the TLS cases get past the handshake, so what fails is
        // the redirect and not the certificate.
        CurlHttpSession session(trusting(first));
        HttpRequest request(at(first, "start"));
        request.method = c.method;
        if (c.body)
            request.body = QByteArray("password=secret");
        HttpTaskMetrics metrics;
        if (c.expected == 0) {
            EXPECT_EQ(session.send(request, {}, {}, &metrics).body, "landed");
            EXPECT_EQ(metrics.transactions.size(), 2);
        } else {
            EXPECT_EQ(failureCode([&] { session.send(request, {}, {}, &metrics); }), c.expected);
            // The refused hop is not counted: the metrics hold just the redirect answer.
            EXPECT_EQ(metrics.transactions.size(), 1);
            EXPECT_TRUE(other.requests().isEmpty());
        }
        // For followed redirects to the other origin this confirms that the body stayed behind.
        for (const auto& received : other.requests())
            EXPECT_NE(received.body, "password=secret");
    }
}

TEST(CurlHttpSession, EndlessRedirectsFail)
{
    StandInService service;
    // The relative Location resolves to the same path, so the route redirects to itself without
    // end.
    service.setRoute("GET", "loop", {302, {{"Location", "loop"}}, {}});
    HttpSessionConfiguration configuration;
    configuration.maximumRedirects = 3;
    CurlHttpSession session(configuration);
    EXPECT_EQ(failureCode([&] { session.send(HttpRequest(at(service, "loop"))); }),
              URLErrorCode::httpTooManyRedirects);
    // The first request plus three followed redirects make four; the redirect in the fourth answer
    // exceeds the maximum and fails the send.
    EXPECT_EQ(service.requests().size(), 4);
}

TEST(CurlHttpSession, HeadersThatWouldSplitTheRequestAreDropped)
{
    StandInService service;
    service.setRoute("GET", "x", {200, {}, "ok"});
    CurlHttpSession session({});
    HttpRequest request(at(service, "x"));
    // A line break inside a value would end the header early and turn the rest into a header of
    // its own.
    request.setHeader("X-Mode", "a\r\nX-Injected: 1");
    request.setHeader("X-Kept", "fine");
    EXPECT_EQ(session.send(request).response.statusCode, 200);
    const auto received = service.requests().first();
    EXPECT_TRUE(received.header("X-Injected").isEmpty());
    // The whole header is dropped, not cut at the line break, while the request still goes out
    // with its remaining headers.
    EXPECT_TRUE(received.header("X-Mode").isEmpty());
    EXPECT_EQ(received.header("X-Kept"), "fine");
}

TEST(CurlHttpSession, ConcurrentSendsFromManyThreads)
{
    StandInService service;
    // Echoes the query as the body after 20 milliseconds. The delay makes sends overlap, and the
    // echo ties every answer to its request, so a response delivered to the wrong thread is
    // noticed.
    service.setHandler("GET", "echo", [](const test::StandInRequest& request) {
        return ScriptedResponse {200, {}, request.query.toUtf8(), 20};
    });
    CurlHttpSession session({});
    std::vector<std::thread> threads;
    std::atomic<int> correct {0};
    for (int t = 0; t < 6; ++t) {
        // The loop variable is captured by value because it changes while the threads run. The
        // other captures may be references, since all threads are joined before those objects go
        // out of scope.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                const QString query = QString("t%1i%2").arg(t).arg(i);
                if (session.send(HttpRequest(at(service, "echo?" + query))).body == query.toUtf8())
                    ++correct;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Six threads with five sends each make 30. A mismatched answer lowers the count.
    EXPECT_EQ(correct.load(), 30);
}

TEST(CurlErrorTable, SocketAndCertificateDetailsRefineTheCode)
{
    // Each row pairs a curl result with the socket errno and the certificate verification result,
    // with 0 where a detail is absent. One curl result can map to several codes:
    // CURLE_COULDNT_CONNECT means an unreachable host with ECONNREFUSED but no internet connection
    // with ENETUNREACH. The out-of-memory row has no network meaning and yields -1.
    const struct
    {
        CURLcode curl;
        long osErrno;
        long verify;
        qint64 expected;
    } cases[] = {
        {CURLE_COULDNT_CONNECT, ECONNREFUSED, 0, URLErrorCode::cannotConnectToHost},
        {CURLE_COULDNT_CONNECT, ENETUNREACH, 0, URLErrorCode::notConnectedToInternet},
        {CURLE_COULDNT_CONNECT, ENETDOWN, 0, URLErrorCode::notConnectedToInternet},
        {CURLE_PEER_FAILED_VERIFICATION, 0, X509_V_ERR_CERT_HAS_EXPIRED,
         URLErrorCode::serverCertificateHasBadDate},
        {CURLE_PEER_FAILED_VERIFICATION, 0, X509_V_ERR_CERT_NOT_YET_VALID,
         URLErrorCode::serverCertificateNotYetValid},
        {CURLE_PEER_FAILED_VERIFICATION, 0, X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT,
         URLErrorCode::serverCertificateUntrusted},
        {CURLE_SSL_CONNECT_ERROR, 0, 0, URLErrorCode::secureConnectionFailed},
        {CURLE_OPERATION_TIMEDOUT, 0, 0, URLErrorCode::timedOut},
        {CURLE_OUT_OF_MEMORY, 0, 0, -1},
    };
    // The curl code is printed on a mismatch to narrow down the row, though rows that share a curl
    // code print the same number.
    for (const auto& c : cases)
        EXPECT_EQ(urlErrorCodeForCurlResult(c.curl, c.osErrno, c.verify), c.expected) << c.curl;
}
