/*
 * Drives a StandInService over real local sockets and checks what clients receive against what the
 * service logs. HTTP tests script routes, then send requests through a small libcurl wrapper that
 * blocks the test thread until the transfer ends. WebSocket tests use a Qt client whose signals
 * arrive while the test waits, or a plain TCP socket where the exact handshake bytes matter.
 * Scripts are set before the client they are meant for connects. Because the service works on its
 * own threads, tests wait for the log to reach a state before they read it or take the next step.
 */
#include "support/StandInService.h"

#include "support/StandInFrontDoor.h"
#include "support/TestEnvironment.h"

#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTcpSocket>
#include <QWebSocket>

#include <curl/curl.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <thread>

using namespace velliper::test;

namespace {

// Outcome of one transfer. The code tells whether the transport worked and the status what the
// server said, so a 404 still has CURLE_OK. The status stays 0 when the connection ended before
// any response came.
struct Transfer
{
    CURLcode code = CURLE_OK;
    long status = 0;
    QByteArray body;
    QList<QByteArray> headerLines;

    // Looks a header up without regard to case and returns the first match, or an empty array if
    // there is none. The status line and the blank line that ends the headers are in the list too.
    // The check for a colon after position 0 passes over the blank line, and a status line such as
    // "HTTP/1.1 200 OK" has no colon.
    QByteArray header(const QByteArray& name) const
    {
        for (const QByteArray& line : headerLines) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
                return line.mid(colon + 1).trimmed();
        }
        return {};
    }
};

// Settings for one transfer; the defaults make a plain GET with certificate checks on. A null body
// sends none, while an empty but non-null one sends a request body of zero length. If a mime is
// set, it is sent in place of the body.
struct TransferOptions
{
    QByteArray method = "GET";
    QByteArray body;
    QList<QByteArray> headers;
    // Limit for the whole transfer, connecting included, not for a single wait.
    long timeoutMs = 20000;
    // CA file to trust for this transfer. Left empty, libcurl keeps its default trust store, which
    // is how the TLS test gets its refusal.
    QString caPath;
    bool verifyPeer = true;
    long sslVersion = CURL_SSLVERSION_DEFAULT;
    // Not owned: the caller builds it from the Curl object's handle and frees it after perform()
    // has returned, since libcurl reads it during the transfer.
    curl_mime* mime = nullptr;
    bool decodeContent = true;
};

// Owns one libcurl handle and with it that handle's connection cache. Two transfers on one object
// can share a connection, while two objects cannot, and tests use this to choose between reuse and
// a new connection. Copying is disabled because both copies would clean up the same handle. An
// object must not be used by two threads at once.
class Curl
{
public:
    Curl()
        : m_handle(curl_easy_init())
    { }
    ~Curl() { curl_easy_cleanup(m_handle); }
    Curl(const Curl&) = delete;
    Curl& operator=(const Curl&) = delete;
    CURL* handle() const { return m_handle; }

    // Blocks this thread for the whole transfer: the stand-in answers from its own threads.
    Transfer perform(const QUrl& url, const TransferOptions& options = {})
    {
        Transfer transfer;
        const QByteArray address = url.toEncoded();
        // Clears the options of the previous transfer, including pointers to its freed header list
        // and its finished Transfer. Open connections survive a reset, so keep-alive reuse still
        // works across calls.
        curl_easy_reset(m_handle);
        curl_easy_setopt(m_handle, CURLOPT_URL, address.constData());
        curl_easy_setopt(m_handle, CURLOPT_PROXY, "");
        // The wildcard matches every host, so proxy settings in the environment of the machine
        // cannot divert requests meant for the local service.
        curl_easy_setopt(m_handle, CURLOPT_NOPROXY, "*");
        // Timeouts must not rely on signals, because a transfer may run on a second thread, as in
        // the destruction test.
        curl_easy_setopt(m_handle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(m_handle, CURLOPT_TIMEOUT_MS, options.timeoutMs);
        // Replaces only the method word in the request line. What is sent or expected besides
        // depends on the other options, hence the separate handling of HEAD and of bodies below.
        curl_easy_setopt(m_handle, CURLOPT_CUSTOMREQUEST, options.method.constData());
        // With the method word alone, libcurl would wait for the body that a HEAD answer's
        // Content-Length announces but which never comes.
        if (options.method == "HEAD")
            curl_easy_setopt(m_handle, CURLOPT_NOBODY, 1L);
        if (options.mime)
            curl_easy_setopt(m_handle, CURLOPT_MIMEPOST, options.mime);
        else if (!options.body.isNull()) {
            // libcurl keeps this pointer without copying the data. That works here because the
            // options outlive the blocking perform call.
            curl_easy_setopt(m_handle, CURLOPT_POSTFIELDS, options.body.constData());
            // The explicit size keeps bodies with NUL bytes whole. For the 12 bytes of {"a":1},
            // NUL, tail, libcurl would otherwise measure the string and send only the first 7.
            curl_easy_setopt(m_handle, CURLOPT_POSTFIELDSIZE,
                             static_cast<long>(options.body.size()));
        }
        // Appending copies each string, but the handle refers to the list itself, so it is freed
        // only after the transfer. A null list is valid and means no extra headers.
        curl_slist* headers = nullptr;
        for (const QByteArray& header : options.headers)
            headers = curl_slist_append(headers, header.constData());
        curl_easy_setopt(m_handle, CURLOPT_HTTPHEADER, headers);
        const QByteArray caPath = options.caPath.toLocal8Bit();
        if (!caPath.isEmpty())
            curl_easy_setopt(m_handle, CURLOPT_CAINFO, caPath.constData());
        curl_easy_setopt(m_handle, CURLOPT_SSL_VERIFYPEER, options.verifyPeer ? 1L : 0L);
        curl_easy_setopt(m_handle, CURLOPT_SSLVERSION, options.sslVersion);
        // Zero hands the body over just as it came, so a test can see whether the service
        // compressed it.
        curl_easy_setopt(m_handle, CURLOPT_HTTP_CONTENT_DECODING, options.decodeContent ? 1L : 0L);
        curl_easy_setopt(m_handle, CURLOPT_WRITEFUNCTION, &Curl::collect);
        // The callbacks append straight into the local transfer object, which is complete once the
        // blocking call returns.
        curl_easy_setopt(m_handle, CURLOPT_WRITEDATA, &transfer.body);
        curl_easy_setopt(m_handle, CURLOPT_HEADERFUNCTION, &Curl::collectHeader);
        curl_easy_setopt(m_handle, CURLOPT_HEADERDATA, &transfer.headerLines);
        transfer.code = curl_easy_perform(m_handle);
        curl_easy_getinfo(m_handle, CURLINFO_RESPONSE_CODE, &transfer.status);
        curl_slist_free_all(headers);
        return transfer;
    }

private:
    // Called once per chunk, so it must append rather than assign. Returning any count other than
    // the one received would make libcurl abort the transfer with a write error.
    static size_t collect(char* data, size_t size, size_t count, void* target)
    {
        static_cast<QByteArray*>(target)->append(data, static_cast<qsizetype>(size * count));
        return size * count;
    }
    // libcurl calls this once per complete header line. Trimming removes the line ending, so the
    // final blank line is stored as an empty entry.
    static size_t collectHeader(char* data, size_t size, size_t count, void* target)
    {
        static_cast<QList<QByteArray>*>(target)->append(
            QByteArray(data, static_cast<qsizetype>(size * count)).trimmed());
        return size * count;
    }

    CURL* m_handle;
};

ScriptedResponse answer(int status, QByteArray body = {}, StandInHeaders headers = {})
{
    ScriptedResponse response;
    response.status = status;
    response.body = std::move(body);
    response.headers = std::move(headers);
    return response;
}

// Gives each test its own service and client, so routes, request logs and connections do not carry
// over. The client is declared after the service and is therefore destroyed first, closing its
// connections before the service stops.
class StandInHttpTest : public ::testing::Test
{
protected:
    // Takes routes without a leading slash. As the base path ends in a slash, "api/asr" becomes
    // /velliper/api/asr, whereas "/api/asr" would replace the whole path and land outside the
    // base.
    QUrl url(const QString& route) const { return service.baseUrl().resolved(QUrl(route)); }

    StandInService service {{.basePath = QStringLiteral("/velliper")}};
    Curl curl;
};

} // namespace

// Also covers how routes are named: the lower-case method and the leading slash used in setRoute
// must still match a POST to api/asr below the base path.
TEST_F(StandInHttpTest, ScriptedRouteAnswersWithStatusHeadersAndBodyAsScripted)
{
    EXPECT_EQ(service.baseUrl().path(), QStringLiteral("/velliper/"));
    const QByteArray json = R"({"text":"你好","audioSeconds":1.5})";
    service.setRoute(QStringLiteral("post"), QStringLiteral("/api/asr"),
                     answer(201, json, {{"Content-Type", "application/json"}, {"X-Trace", "t-1"}}));

    // Compressible JSON and a client that accepts gzip: the bytes must still be the scripted ones.
    TransferOptions options;
    options.method = "POST";
    options.body = "x";
    options.headers = {"Accept-Encoding: gzip"};
    options.decodeContent = false;
    const Transfer transfer = curl.perform(url(QStringLiteral("api/asr")), options);

    ASSERT_EQ(transfer.code, CURLE_OK);
    EXPECT_EQ(transfer.status, 201);
    EXPECT_EQ(transfer.body, json);
    EXPECT_EQ(transfer.header("X-Trace"), "t-1");
    EXPECT_EQ(transfer.header("Content-Type"), "application/json");
    EXPECT_TRUE(transfer.header("Content-Encoding").isEmpty());
}

// Only healthz has a route, and only for GET. The last case resolves "/healthz" with its leading
// slash, which drops the /velliper base, so it must miss although a route of the same name exists.
TEST_F(StandInHttpTest, UnscriptedRoutesAndPathsOutsideTheBaseAnswer404WithAnEmptyBody)
{
    service.setRoute(QStringLiteral("GET"), QStringLiteral("healthz"), answer(200, "ok"));
    // Each case carries its full address, because one of them lies outside the base path that
    // url() would add.
    struct Case
    {
        QByteArray method;
        QString url;
        long status;
    } cases[] = {
        {"GET", url(QStringLiteral("healthz")).toString(), 200},
        {"HEAD", url(QStringLiteral("healthz")).toString(), 200}, // falls back to GET's route
        {"POST", url(QStringLiteral("healthz")).toString(), 404}, // other method
        {"GET", url(QStringLiteral("healthz/extra")).toString(), 404},
        {"GET", service.baseUrl().resolved(QUrl(QStringLiteral("/healthz"))).toString(), 404},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.method + ' ' + c.url.toUtf8()).toStdString());
        TransferOptions options;
        options.method = c.method;
        const Transfer transfer = curl.perform(QUrl(c.url), options);
        ASSERT_EQ(transfer.code, CURLE_OK);
        EXPECT_EQ(transfer.status, c.status);
        // The body is checked only for the 404 cases: the GET that succeeds has one, and the HEAD
        // answer has none by definition.
        if (c.status == 404) {
            EXPECT_TRUE(transfer.body.isEmpty());
        }
    }
}

// Sets no routes at all: requests must be logged whatever their answer, so both transfers can be
// ignored here and checked through the log.
TEST_F(StandInHttpTest, RequestLogKeepsMethodPathQueryHeadersAndRawBody)
{
    // Nothing has been sent yet, so the wait has to run out and report false instead of blocking
    // or succeeding.
    EXPECT_FALSE(service.waitForRequestCount(1, 50));
    TransferOptions put;
    put.method = "PUT";
    // The length is passed because the text contains a NUL: 7 bytes of JSON, the NUL and 4 more
    // letters make 12. Without it the array would end at the NUL.
    put.body = QByteArray("{\"a\":1}\0tail", 12);
    put.headers = {"X-Velliper-Install-ID: INSTALL-1", "Authorization: Bearer secret-token",
                   "Content-Type: application/json"};
    // The query contains an encoded space, and the log must keep it as %20, just as it was sent.
    curl.perform(QUrl(url(QStringLiteral("api/account/profile")).toString()
                      + QStringLiteral("?lang=zh-Hans&x=%20y")),
                 put);

    curl_mime* mime = curl_mime_init(curl.handle());
    curl_mimepart* part = curl_mime_addpart(mime);
    curl_mime_name(part, "audio");
    curl_mime_filename(part, "audio.wav");
    curl_mime_data(part, "RIFF\x01\x02", 6);
    TransferOptions upload;
    upload.method = "POST";
    upload.mime = mime;
    curl.perform(url(QStringLiteral("api/asr")), upload);
    // Only now may the parts be freed, as the transfer above was still reading them.
    curl_mime_free(mime);

    // Two requests were sent one after the other, so their order in the log is fixed: PUT first,
    // then the upload.
    ASSERT_TRUE(service.waitForRequestCount(2));
    const QList<StandInRequest> all = service.requests();
    ASSERT_EQ(all.size(), 2);
    const StandInRequest& first = all[0];
    EXPECT_EQ(first.method, QStringLiteral("PUT"));
    EXPECT_EQ(first.path, QStringLiteral("/velliper/api/account/profile"));
    EXPECT_EQ(first.query, QStringLiteral("lang=zh-Hans&x=%20y"));
    EXPECT_EQ(first.header("x-velliper-install-id"), "INSTALL-1");
    EXPECT_EQ(first.header("AUTHORIZATION"), "Bearer secret-token");
    EXPECT_EQ(first.body, QByteArray("{\"a\":1}\0tail", 12));
    // The client sent no headers with these prefixes, so one in the log would have been added on
    // the service side.
    for (const auto& [name, value] : first.headers)
        EXPECT_FALSE(name.startsWith("REMOTE_") || name.startsWith("LOCAL_")) << name.constData();

    // Multipart bodies stay as sent, so tests can check the parts.
    const StandInRequest& second = all[1];
    EXPECT_TRUE(second.header("Content-Type").startsWith("multipart/form-data; boundary="));
    EXPECT_TRUE(second.body.contains("name=\"audio\"; filename=\"audio.wav\""));
    EXPECT_TRUE(second.body.contains(QByteArray("RIFF\x01\x02", 6)));

    // The filter takes a path relative to the base or the full path, and both must find the same
    // single request. The GET lookup below shows that the method counts as well.
    EXPECT_EQ(service.requests(QStringLiteral("POST"), QStringLiteral("api/asr")).size(), 1);
    EXPECT_EQ(service.requests(QStringLiteral("POST"), QStringLiteral("/velliper/api/asr")).size(),
              1);
    EXPECT_TRUE(service.requests(QStringLiteral("GET"), QStringLiteral("api/asr")).isEmpty());
    service.clearRequests();
    EXPECT_TRUE(service.requests().isEmpty());
}

TEST_F(StandInHttpTest, SequenceAnswersInOrderAndRepeatsTheLast)
{
    service.setRouteSequence(QStringLiteral("GET"), QStringLiteral("healthz"),
                             {answer(500), answer(503, "busy"), answer(200, "ok")});
    // Four requests meet three scripted answers: 500, 503 and 200 in turn, then 200 again, since
    // the last answer stays in force.
    QList<long> statuses;
    QByteArray lastBody;
    for (int i = 0; i < 4; ++i) {
        const Transfer transfer = curl.perform(url(QStringLiteral("healthz")));
        statuses.append(transfer.status);
        lastBody = transfer.body;
    }
    EXPECT_EQ(statuses, (QList<long> {500, 503, 200, 200}));
    EXPECT_EQ(lastBody, "ok");

    // Setting the route again starts a new sequence.
    service.setRoute(QStringLiteral("GET"), QStringLiteral("healthz"), answer(204));
    EXPECT_EQ(curl.perform(url(QStringLiteral("healthz"))).status, 204);
}

// A handler computes its answer from the request: header "hello" and body "payload" give
// "hello|payload". An exception must not escape into the service's threads, but turn into a 500
// whose body carries the exception's text.
TEST_F(StandInHttpTest, HandlerSeesTheRequestAndAThrowingHandlerAnswers500)
{
    service.setHandler(QStringLiteral("POST"), QStringLiteral("api/echo"),
                       [](const StandInRequest& request) {
                           return answer(200, request.header("X-Echo") + '|' + request.body);
                       });
    service.setHandler(QStringLiteral("GET"), QStringLiteral("api/broken"),
                       [](const StandInRequest&) -> ScriptedResponse {
                           throw std::runtime_error("scripted failure");
                       });
    TransferOptions post;
    post.method = "POST";
    post.body = "payload";
    post.headers = {"X-Echo: hello"};
    EXPECT_EQ(curl.perform(url(QStringLiteral("api/echo")), post).body, "hello|payload");
    const Transfer broken = curl.perform(url(QStringLiteral("api/broken")));
    EXPECT_EQ(broken.status, 500);
    EXPECT_TRUE(broken.body.contains("scripted failure"));
}

// The echoed tag shows which handler ran, and the echoed path shows that handlers receive the full
// path, base included.
TEST_F(StandInHttpTest, PrefixHandlersServePathsWithoutARouteOfTheirOwnLongestFirst)
{
    const auto echoPath = [](QByteArray tag) {
        return [tag](const StandInRequest& request) {
            return answer(200, tag + ' ' + request.path.toUtf8());
        };
    };
    // The shorter prefix is registered first. The path api/items/special/B2 matches both, so the
    // "special" answer below proves that length decides and not the order of registration.
    service.setPrefixHandler(QStringLiteral("DELETE"), QStringLiteral("api/items/"),
                             echoPath("items"));
    service.setPrefixHandler(QStringLiteral("DELETE"), QStringLiteral("api/items/special/"),
                             echoPath("special"));
    service.setRoute(QStringLiteral("DELETE"), QStringLiteral("api/items/exact"), answer(503));
    TransferOptions remove;
    remove.method = "DELETE";

    EXPECT_EQ(curl.perform(url(QStringLiteral("api/items/A1")), remove).body,
              "items /velliper/api/items/A1");
    EXPECT_EQ(curl.perform(url(QStringLiteral("api/items/special/B2")), remove).body,
              "special /velliper/api/items/special/B2");
    // An exact route wins; another method or a path outside the prefix is not served.
    EXPECT_EQ(curl.perform(url(QStringLiteral("api/items/exact")), remove).status, 503);
    // No method is given, so this is a GET, and the prefix handlers were set for DELETE only.
    EXPECT_EQ(curl.perform(url(QStringLiteral("api/items/A1"))).status, 404);
    EXPECT_EQ(curl.perform(url(QStringLiteral("api/other/A1")), remove).status, 404);
}

TEST_F(StandInHttpTest, ConnectionIndexShowsReuseOfKeptAliveConnections)
{
    service.setRoute(QStringLiteral("GET"), QStringLiteral("healthz"), answer(200, "ok"));
    // More requests than the HTTP library's own keep-alive default of five.
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(curl.perform(url(QStringLiteral("healthz"))).status, 200);
    // A second handle has a connection cache of its own, so it cannot reuse the first one's
    // connection and must open another.
    Curl other;
    ASSERT_EQ(other.perform(url(QStringLiteral("healthz"))).status, 200);

    const QList<StandInRequest> log = service.requests();
    // Eight requests on the first handle plus one on the second. Entries 0 to 7 must share a
    // connection index and entry 8 must differ.
    ASSERT_EQ(log.size(), 9);
    for (int i = 1; i < 8; ++i)
        EXPECT_EQ(log[i].connectionIndex, log[0].connectionIndex);
    EXPECT_NE(log[8].connectionIndex, log[0].connectionIndex);
}

TEST_F(StandInHttpTest, DelayedAnswerArrivesAfterTheDelayUnlessTheClientGivesUpFirst)
{
    ScriptedResponse slow = answer(200, "late");
    slow.delayMs = 1500;
    service.setRoute(QStringLiteral("GET"), QStringLiteral("slow"), slow);

    QElapsedTimer clock;
    clock.start();
    const Transfer patient = curl.perform(url(QStringLiteral("slow")));
    EXPECT_EQ(patient.code, CURLE_OK);
    EXPECT_EQ(patient.body, "late");
    // The bound is 100 ms below the scripted 1500 ms, so small differences between timers do not
    // fail the test.
    EXPECT_GE(clock.elapsed(), 1400);

    TransferOptions impatient;
    impatient.timeoutMs = 300;
    Curl other;
    // The client gives up after 300 ms, long before the answer is due. The count of 2 that follows
    // shows that a request is logged without waiting for its delayed answer.
    EXPECT_EQ(other.perform(url(QStringLiteral("slow")), impatient).code, CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(service.requests().size(), 2);
}

// One way for the service to break a connection, with what libcurl should make of it. PrintTo lets
// the test framework print the name instead of the raw bytes of the struct.
struct FailureCase
{
    const char* name;
    ScriptedResponse::Failure failure;
    CURLcode expectedCode;
    QByteArray expectedBody;
    friend void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }
};

class StandInFailureTest : public StandInHttpTest, public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P(StandInFailureTest, ClientSeesTheConnectionEndAsScripted)
{
    // The full answer has ten bytes, of which CloseMidBody delivers the first five, "01234". The
    // status of 200 does not matter to the outcome, as the failure ends the connection first.
    ScriptedResponse failing = answer(200, "0123456789");
    failing.failure = GetParam().failure;
    service.setRoute(QStringLiteral("GET"), QStringLiteral("api/fail"), failing);
    service.setRoute(QStringLiteral("GET"), QStringLiteral("healthz"), answer(200, "ok"));

    const Transfer transfer = curl.perform(url(QStringLiteral("api/fail")));
    EXPECT_EQ(transfer.code, GetParam().expectedCode) << curl_easy_strerror(transfer.code);
    EXPECT_EQ(transfer.body, GetParam().expectedBody);
    // The service itself goes on answering.
    EXPECT_EQ(curl.perform(url(QStringLiteral("healthz"))).body, "ok");
}

// libcurl reports CURLE_GOT_NOTHING when a connection closes without a single response byte, and
// CURLE_PARTIAL_FILE when the body stops short of its announced end. The names become part of the
// test names, so they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Failures, StandInFailureTest,
    ::testing::Values(FailureCase {"CloseBeforeAnswer",
                                   ScriptedResponse::Failure::CloseBeforeAnswer,
                                   CURLE_GOT_NOTHING,
                                   {}},
                      FailureCase {"CloseMidBody", ScriptedResponse::Failure::CloseMidBody,
                                   CURLE_PARTIAL_FILE, "01234"}),
    [](const auto& info) { return std::string(info.param.name); });

// Sets up three connections that could hold up the destructor: an idle one kept alive, a request
// waiting for its 60 s answer and an upgrade request left unanswered. The clock runs only for the
// teardown itself.
TEST(StandInLifetime, DestructionIsPromptWithDelayedRequestsIdleConnectionsAndStalledSockets)
{
    auto service = std::make_unique<StandInService>();
    ScriptedResponse forever = answer(200);
    forever.delayMs = 60000;
    service->setRoute(QStringLiteral("GET"), QStringLiteral("slow"), forever);
    service->setRoute(QStringLiteral("GET"), QStringLiteral("healthz"), answer(200, "ok"));
    WebSocketScript stall;
    stall.handshake = WebSocketScript::Handshake::NeverAnswer;
    service->setWebSocketScript(stall);

    Curl idle; // its connection stays open for reuse after the answer
    ASSERT_EQ(idle.perform(service->baseUrl().resolved(QUrl(QStringLiteral("healthz")))).status,
              200);
    CURLcode slowCode = CURLE_OK;
    const QUrl slowUrl = service->baseUrl().resolved(QUrl(QStringLiteral("slow")));
    // The transfer blocks, so it needs its own thread and its own handle. Its 120 s limit lies
    // beyond the 60 s delay, so that the client's own timeout does not end it during the test.
    std::thread waiting([&] {
        Curl curl;
        TransferOptions options;
        options.timeoutMs = 120000;
        slowCode = curl.perform(slowUrl, options).code;
    });
    // The healthz request was the first, so a count of 2 means the slow one has reached the
    // service and is waiting there.
    ASSERT_TRUE(service->waitForRequestCount(2));
    QTcpSocket stalled;
    stalled.connectToHost(QHostAddress::LocalHost, service->webSocketBaseUrl().port());
    ASSERT_TRUE(stalled.waitForConnected(10000));
    stalled.write("GET /api/asr/stream HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\n\r\n");
    ASSERT_TRUE(stalled.waitForBytesWritten(10000));
    // A logged path proves that the service has read the upgrade request. Destroying the service
    // earlier might miss the stalled state this test is about.
    ASSERT_TRUE(service->waitForWebSockets([](const QList<StandInWebSocketLog>& logs) {
        return !logs.isEmpty() && !logs[0].path.isEmpty();
    }));

    QElapsedTimer clock;
    clock.start();
    // The service goes first, because joining before that would wait out the delay. The join also
    // makes slowCode, written by the other thread, readable here.
    service.reset();
    waiting.join();
    EXPECT_LT(clock.elapsed(), 20000); // far below the 60 s delay and the keep-alive time
    EXPECT_NE(slowCode, CURLE_OK);
}

// A stand-in started again right after a stop (tools/run twice in a row) gets its port back
// although the connections of the first one are still in TIME_WAIT.
TEST(StandInLifetime, AFrontDoorListensAgainOnThePortOfOneThatJustClosedItsConnections)
{
    StandInService service;
    service.setRoute(QStringLiteral("GET"), QStringLiteral("healthz"), answer(200, "ok"));
    // The door gets the service's HTTP and WebSocket ports, so the service has to exist first.
    // Being declared earlier, it also outlives both doors.
    auto door = std::make_unique<StandInFrontDoor>(quint16(service.baseUrl().port()),
                                                   quint16(service.webSocketBaseUrl().port()),
                                                   std::nullopt);
    // Port 0 lets the system pick a free port. It is read back at once, as the second door must
    // ask for that same number.
    ASSERT_TRUE(door->listen(0)) << door->errorString().toStdString();
    const quint16 port = door->port();

    QTcpSocket client;
    client.setProxy(QNetworkProxy::NoProxy);
    client.connectToHost(QHostAddress::LocalHost, port);
    client.write("GET " + service.baseUrl().path().toUtf8()
                 + "healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_TRUE(waitUntil([&] { return client.bytesAvailable() > 0; }, 10000));
    EXPECT_TRUE(client.readAll().startsWith("HTTP/1.1 200"));
    // The door closes the kept-alive connection itself: its side of it waits in TIME_WAIT.
    door.reset();
    // Once the client is unconnected, the closing has got through to its side. Listening again
    // before that could meet a connection that is still open instead of one that is winding down.
    ASSERT_TRUE(
        waitUntil([&] { return client.state() == QAbstractSocket::UnconnectedState; }, 10000));

    StandInFrontDoor again(quint16(service.baseUrl().port()),
                           quint16(service.webSocketBaseUrl().port()), std::nullopt);
    EXPECT_TRUE(again.listen(port)) << again.errorString().toStdString();
}

// ---------------------------------------------------------------------------------------------

TEST(StandInTls, ClientsTrustingTheGeneratedCaConnectWithTls12And13)
{
    StandInService service({.tls = true});
    service.setRoute(QStringLiteral("GET"), QStringLiteral("healthz"), answer(200, "ok"));
    EXPECT_EQ(service.baseUrl().scheme(), QStringLiteral("https"));
    EXPECT_EQ(service.webSocketBaseUrl().scheme(), QStringLiteral("wss"));
    ASSERT_FALSE(service.caCertificatePath().isEmpty());

    // A plain TLSv1_2 constant sets only the lower bound, so the first case adds the matching
    // maximum to keep 1.3 from being chosen. For the second case, 1.3 as a minimum is enough to
    // rule 1.2 out.
    struct Case
    {
        const char* name;
        QString host;
        long version;
    } cases[] = {
        {"TLS 1.2 by IP", QStringLiteral("127.0.0.1"),
         long(CURL_SSLVERSION_TLSv1_2) | long(CURL_SSLVERSION_MAX_TLSv1_2)},
        {"TLS 1.3 by IP", QStringLiteral("127.0.0.1"), CURL_SSLVERSION_TLSv1_3},
        {"localhost name", QStringLiteral("localhost"), CURL_SSLVERSION_DEFAULT},
    };
    Curl curl;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QUrl target = service.baseUrl().resolved(QUrl(QStringLiteral("healthz")));
        target.setHost(c.host);
        TransferOptions options;
        options.caPath = service.caCertificatePath();
        options.sslVersion = c.version;
        const Transfer transfer = curl.perform(target, options);
        ASSERT_EQ(transfer.code, CURLE_OK) << curl_easy_strerror(transfer.code);
        EXPECT_EQ(transfer.body, "ok");
    }

    // Without the CA the certificate is refused, as a real client with verification on must do.
    Curl untrusting;
    const Transfer refused
        = untrusting.perform(service.baseUrl().resolved(QUrl(QStringLiteral("healthz"))));
    EXPECT_EQ(refused.code, CURLE_PEER_FAILED_VERIFICATION) << curl_easy_strerror(refused.code);
}

// ---------------------------------------------------------------------------------------------

namespace {

// A Qt WebSocket client on the test thread; every wait spins this thread's event loop.
struct WebSocketClient
{
    QWebSocket socket;
    QStringList texts;
    QList<QByteArray> binaries;
    bool connected = false;
    bool disconnected = false;
    bool failed = false;

    WebSocketClient()
    {
        socket.setProxy(QNetworkProxy::NoProxy);
        QObject::connect(&socket, &QWebSocket::connected, [this] { connected = true; });
        QObject::connect(&socket, &QWebSocket::disconnected, [this] { disconnected = true; });
        // The name error stands for both a getter and a signal, so the overload has to be picked
        // by its argument type.
        QObject::connect(&socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error),
                         [this] { failed = true; });
        QObject::connect(&socket, &QWebSocket::textMessageReceived,
                         [this](const QString& text) { texts.append(text); });
        QObject::connect(&socket, &QWebSocket::binaryMessageReceived,
                         [this](const QByteArray& bytes) { binaries.append(bytes); });
    }

    // The ID travels as a header of the upgrade request, where the service can log it even if it
    // never completes the handshake.
    void open(const QUrl& url, const QByteArray& requestId = "6F1E0C7A-2B7D-4C1E-9A55-0D1C2B3A4F5E")
    {
        QNetworkRequest request(url);
        request.setRawHeader("X-Velliper-ASR-Request-ID", requestId);
        socket.open(request);
    }
};

// The path is relative, so it is added to the service's base path, as url() does for HTTP.
QUrl streamUrl(const StandInService& service)
{
    return service.webSocketBaseUrl().resolved(QUrl(QStringLiteral("api/asr/stream")));
}

} // namespace

// Runs a whole scripted session: ready on connect, a reply to a text, a message at a byte
// threshold, then a final text and a close. Afterwards the service's log is compared with what the
// client sent.
TEST(StandInWebSocket, ScriptAnswersReadyAndFinalAndLogsFramesMessagesAndHeaders)
{
    StandInService service;
    WebSocketScript script;
    // Text rules match on part of a message: "finish" fires for {"type":"finish"}. Actions of a
    // rule run in order, and a close ends the conversation, so the text placed after it must not
    // reach the client.
    script.rules = {
        WebSocketRule::onConnected(
            {WebSocketAction::sendText(QStringLiteral(R"({"type":"ready"})"))}),
        WebSocketRule::onText(QStringLiteral("marker"),
                              {WebSocketAction::sendText(QStringLiteral("marker-seen"))}),
        WebSocketRule::afterBinaryBytes(6400, {WebSocketAction::sendBinary(R"({"type":"noted"})")}),
        WebSocketRule::onText(
            QStringLiteral("finish"),
            {WebSocketAction::sendText(QStringLiteral(R"({"type":"final","text":"你好"})"), 100),
             WebSocketAction::close(4001, QStringLiteral("done")),
             WebSocketAction::sendText(QStringLiteral("never sent"))}),
    };
    service.setWebSocketScript(script);

    WebSocketClient client;
    client.open(streamUrl(service));
    ASSERT_TRUE(waitUntil([&] { return client.texts.size() == 1; }, 10000));
    EXPECT_EQ(client.texts[0], QStringLiteral(R"({"type":"ready"})"));

    const QByteArray first(3200, '\x01');
    const QByteArray second(3200, '\x02');
    client.socket.sendBinaryMessage(first);
    client.socket.sendTextMessage(QStringLiteral("marker"));
    // The service handles messages in order: 3,200 bytes are below the threshold.
    ASSERT_TRUE(waitUntil([&] { return client.texts.size() == 2; }, 10000));
    EXPECT_TRUE(client.binaries.isEmpty());
    // The threshold counts bytes over all binary frames: 3200 before and 3200 now make exactly
    // 6400, which must already fire the rule.
    client.socket.sendBinaryMessage(second);
    ASSERT_TRUE(waitUntil([&] { return client.binaries.size() == 1; }, 10000));
    EXPECT_EQ(client.binaries[0], R"({"type":"noted"})");

    client.socket.sendTextMessage(QStringLiteral(R"({"type":"finish"})"));
    ASSERT_TRUE(waitUntil([&] { return client.disconnected; }, 10000));
    // The last text being the final one shows that it arrived before the close and that nothing
    // followed it.
    EXPECT_EQ(client.texts.last(), QStringLiteral(R"({"type":"final","text":"你好"})"));
    EXPECT_EQ(static_cast<int>(client.socket.closeCode()), 4001);
    EXPECT_EQ(client.socket.closeReason(), QStringLiteral("done"));
    EXPECT_FALSE(client.failed); // a close handshake, unlike an abort, is no transport error

    // The client may notice the end before the service has logged it, so the log gets a wait of
    // its own. Asking for value(0) yields a default entry while the list is empty, where indexing
    // would be invalid.
    ASSERT_TRUE(service.waitForWebSockets(
        [](const QList<StandInWebSocketLog>& logs) { return logs.value(0).disconnected; }));
    const StandInWebSocketLog log = service.webSocketConnections().value(0);
    EXPECT_EQ(log.path, QStringLiteral("/api/asr/stream"));
    EXPECT_TRUE(log.upgraded);
    EXPECT_EQ(log.header("x-velliper-asr-request-id"), "6F1E0C7A-2B7D-4C1E-9A55-0D1C2B3A4F5E");
    ASSERT_EQ(log.binaryFrames.size(), 2);
    EXPECT_EQ(log.binaryFrames[0], first);
    EXPECT_EQ(log.binaryFrames[1], second);
    EXPECT_EQ(log.binaryBytes(), 6400);
    EXPECT_EQ(log.textMessages,
              (QStringList {QStringLiteral("marker"), QStringLiteral(R"({"type":"finish"})")}));
    EXPECT_FALSE(log.closeCodeReceived.has_value()); // the service closed first
}

// All cases share one service, whose log grows by one connection per case, so the running index
// picks the entry that belongs to the current client.
TEST(StandInWebSocket, LogsTheCloseCodeTheClientSendsAndNoneWhenItJustDisconnects)
{
    StandInService service;
    struct Case
    {
        const char* name;
        std::function<void(QWebSocket&)> leave;
        std::optional<int> expectedCode;
        QString expectedReason;
    } cases[] = {
        {"close frame 1001",
         [](QWebSocket& socket) {
             socket.close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("bye"));
         },
         1001, QStringLiteral("bye")},
        {"close frame 1000", [](QWebSocket& socket) { socket.close(); }, 1000, QString()},
        {"abort", [](QWebSocket& socket) { socket.abort(); }, std::nullopt, QString()},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WebSocketClient client;
        client.open(streamUrl(service));
        ASSERT_TRUE(waitUntil([&] { return client.connected; }, 10000));
        // The client can report the connection before the service has noted the upgrade. Waiting
        // for both makes sure that the client leaves an established connection, which matters most
        // for the abort.
        ASSERT_TRUE(
            waitUntil([&] { return service.webSocketConnections().value(index).upgraded; }, 10000));
        c.leave(client.socket);
        ASSERT_TRUE(waitUntil(
            [&] { return service.webSocketConnections().value(index).disconnected; }, 10000));
        const StandInWebSocketLog log = service.webSocketConnections().value(index);
        EXPECT_EQ(log.closeCodeReceived, c.expectedCode);
        EXPECT_EQ(log.closeReasonReceived, c.expectedReason);
        ++index;
    }
}

// Counterpart to the scripted close: after the first binary frame the service drops the
// connection. The client then reports a transport error besides the disconnect, and the service
// has received no close code.
TEST(StandInWebSocket, AbortResetsTheConnectionWithoutACloseFrame)
{
    StandInService service;
    WebSocketScript script;
    script.rules = {WebSocketRule::afterBinaryFrames(1, {WebSocketAction::abort()})};
    service.setWebSocketScript(script);

    WebSocketClient client;
    client.open(streamUrl(service));
    ASSERT_TRUE(waitUntil([&] { return client.connected; }, 10000));
    client.socket.sendBinaryMessage(QByteArray(3200, '\0'));
    ASSERT_TRUE(waitUntil([&] { return client.disconnected; }, 10000));
    EXPECT_TRUE(client.failed);
    EXPECT_EQ(client.socket.error(), QAbstractSocket::RemoteHostClosedError);
    ASSERT_TRUE(service.waitForWebSockets(
        [](const QList<StandInWebSocketLog>& logs) { return logs.value(0).disconnected; }));
    EXPECT_FALSE(service.webSocketConnections()[0].closeCodeReceived.has_value());
}

TEST(StandInWebSocket, RunOnConnectionSendsFromTheTestThread)
{
    StandInService service;
    WebSocketClient client;
    client.open(streamUrl(service));
    ASSERT_TRUE(waitUntil([&] { return client.connected; }, 10000));
    // Connection 0 must have finished its upgrade in the service's log before the test asks to
    // send on it.
    ASSERT_TRUE(waitUntil([&] { return service.webSocketConnections().value(0).upgraded; }, 10000));

    EXPECT_TRUE(service.runOnWebSocketConnection(0, [](StandInWebSocketConnection& connection) {
        connection.sendText(QStringLiteral(R"({"type":"error","message":"quota"})"));
    }));
    // There is just one connection, so index 7 does not exist and the call has to return false
    // instead of running the function.
    EXPECT_FALSE(service.runOnWebSocketConnection(7, [](StandInWebSocketConnection&) {}));
    ASSERT_TRUE(waitUntil([&] { return !client.texts.isEmpty(); }, 10000));
    EXPECT_EQ(client.texts[0], QStringLiteral(R"({"type":"error","message":"quota"})"));
}

// One upgrade request and the status line it should get. An empty status line selects the branch
// of the test that expects silence.
struct HandshakeCase
{
    const char* name;
    const char* path;
    WebSocketScript::Handshake handshake;
    QByteArray expectedStatusLine; // empty: no answer at all
    friend void PrintTo(const HandshakeCase& c, std::ostream* out) { *out << c.name; }
};

class StandInHandshakeTest : public ::testing::TestWithParam<HandshakeCase>
{
};

// Writes the upgrade request by hand, since a WebSocket client would hide the status line that
// these cases compare.
TEST_P(StandInHandshakeTest, UpgradeRequestIsAnsweredAsScripted)
{
    StandInService service({.basePath = QStringLiteral("/v/")});
    WebSocketScript script;
    script.handshake = GetParam().handshake;
    // Set for every case, but it only shows in the one that refuses the handshake.
    script.refuseStatus = 401;
    service.setWebSocketScript(script);

    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, service.webSocketBaseUrl().port());
    ASSERT_TRUE(socket.waitForConnected(10000));
    socket.write(QByteArray("GET ") + GetParam().path
                 + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                   "X-Velliper-ASR-Request-ID: R-1\r\n\r\n");
    ASSERT_TRUE(socket.waitForBytesWritten(10000));
    if (GetParam().expectedStatusLine.isEmpty()) {
        // Waits until the service has read the headers, so that the silence checked next is a
        // decision of the service and not just a request still under way.
        ASSERT_TRUE(service.waitForWebSockets([](const QList<StandInWebSocketLog>& logs) {
            return logs.value(0).header("X-Velliper-ASR-Request-ID") == "R-1";
        }));
        EXPECT_FALSE(socket.waitForReadyRead(500));
        // The wait above returns false on a timeout and on a closed connection alike. This state
        // check tells them apart: the connection must still be open.
        EXPECT_EQ(socket.state(), QAbstractSocket::ConnectedState);
    } else {
        ASSERT_TRUE(waitUntil([&] { return socket.canReadLine(); }, 10000));
        EXPECT_EQ(socket.readLine().trimmed(), GetParam().expectedStatusLine);
    }
    const StandInWebSocketLog log = service.webSocketConnections().value(0);
    // The log keeps the path without its query, so "/v/api/asr/stream?x=1" must appear as
    // "/v/api/asr/stream". The path is logged for refused and unanswered requests too.
    EXPECT_EQ(log.path, QString::fromLatin1(QByteArray(GetParam().path).split('?')[0]));
    EXPECT_EQ(log.upgraded, GetParam().expectedStatusLine.startsWith("HTTP/1.1 101"));
}

// The path is checked before the scripted handshake applies: both 404 cases use Accept, yet one
// asks for another path under /v/ and the other leaves out the base.
INSTANTIATE_TEST_SUITE_P(
    Handshakes, StandInHandshakeTest,
    ::testing::Values(
        HandshakeCase {"Accepted", "/v/api/asr/stream?x=1", WebSocketScript::Handshake::Accept,
                       "HTTP/1.1 101 Switching Protocols"},
        HandshakeCase {"OtherPath", "/v/api/asr", WebSocketScript::Handshake::Accept,
                       "HTTP/1.1 404 Not Found"},
        HandshakeCase {"OutsideBase", "/api/asr/stream", WebSocketScript::Handshake::Accept,
                       "HTTP/1.1 404 Not Found"},
        HandshakeCase {"Refused", "/v/api/asr/stream", WebSocketScript::Handshake::Refuse,
                       "HTTP/1.1 401 Unauthorized"},
        HandshakeCase {
            "NeverAnswered", "/v/api/asr/stream", WebSocketScript::Handshake::NeverAnswer, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StandInWebSocket, SecureSocketsUseTheSameCertificate)
{
    StandInService service({.tls = true});
    WebSocketScript script;
    script.rules = {WebSocketRule::onConnected(
        {WebSocketAction::sendText(QStringLiteral(R"({"type":"ready"})"))})};
    service.setWebSocketScript(script);

    WebSocketClient client;
    // Extends the default trust settings with the generated CA. This has to be set before open(),
    // as the TLS handshake uses the configuration in place at that time.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(service.caCertificatePath());
    client.socket.setSslConfiguration(tls);
    client.open(streamUrl(service));
    // Ends on failure as well as on success, so that a rejected certificate shows its error text
    // at once instead of running into the 10 s limit.
    const bool done = waitUntil([&] { return !client.texts.isEmpty() || client.failed; }, 10000);
    ASSERT_TRUE(done);
    EXPECT_FALSE(client.failed) << client.socket.errorString().toStdString();
    EXPECT_EQ(client.texts.value(0), QStringLiteral(R"({"type":"ready"})"));
}

TEST(StandInWebSocket, HandshakeCanDifferPerConnection)
{
    StandInService service;
    WebSocketScript script;
    // Picks the handshake by the index of the connection, counted from 0: the first is left
    // hanging and later ones are accepted.
    script.handshakeFor = [](int index) {
        return index == 0 ? WebSocketScript::Handshake::NeverAnswer
                          : WebSocketScript::Handshake::Accept;
    };
    service.setWebSocketScript(script);

    WebSocketClient hanging;
    hanging.open(streamUrl(service));
    // The first request must be in the log before the second client starts. Otherwise the two
    // could arrive in the other order and swap their handshakes.
    ASSERT_TRUE(
        waitUntil([&] { return !service.webSocketConnections().value(0).path.isEmpty(); }, 10000));
    WebSocketClient answered;
    answered.open(streamUrl(service));
    ASSERT_TRUE(waitUntil([&] { return answered.connected; }, 10000));
    // The second client was served while the first still hangs, so an unanswered handshake does
    // not block other connections.
    EXPECT_FALSE(hanging.connected);
    const QList<StandInWebSocketLog> logs = service.webSocketConnections();
    ASSERT_EQ(logs.size(), 2);
    EXPECT_FALSE(logs[0].upgraded);
    EXPECT_TRUE(logs[1].upgraded);
}
