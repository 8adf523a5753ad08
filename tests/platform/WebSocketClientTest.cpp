#include "platform/WebSocketClient.h"

#include "foundation/Error.h"
#include "support/RefusingPort.h"
#include "support/StandInService.h"
#include "support/TestEnvironment.h"

#include <QSslConfiguration>

#include <gtest/gtest.h>

using namespace velliper;
using namespace velliper::test;

namespace {

// Everything one client reported, in order.
struct Recorder
{
    // The lambdas write through the captured this, so a Recorder has to stay at one address while
    // its client can emit.
    explicit Recorder(WebSocketClient& client)
    {
        QObject::connect(&client, &WebSocketClient::opened, [this] { opened = true; });
        QObject::connect(&client, &WebSocketClient::textMessageReceived,
                         [this](const QByteArray& text) { texts.append(text); });
        QObject::connect(&client, &WebSocketClient::binaryMessageReceived,
                         [this](const QByteArray& bytes) { binaries.append(bytes); });
        QObject::connect(&client, &WebSocketClient::failed, [this](qint64 code) {
            ++endings;
            failure = code;
        });
        QObject::connect(&client, &WebSocketClient::peerClosed, [this] {
            ++endings;
            peerClosed = true;
        });
        QObject::connect(&client, &WebSocketClient::disconnected, [this] { ++disconnects; });
    }

    bool opened = false;
    QList<QByteArray> texts;
    QList<QByteArray> binaries;
    // Empty until failed arrives, so comparing it with an expected code also fails when no failure
    // was reported.
    std::optional<qint64> failure;
    bool peerClosed = false;
    // Counts failed and peerClosed together, so an ending reported twice shows up as 2. A close
    // begun by the client should leave this at 0 with disconnects at 1; one begun by the server
    // gives 1 and 1.
    int endings = 0;
    int disconnects = 0;
};

QUrl streamURL(const StandInService& service)
{
    // Without a leading slash the path replaces only what follows the last slash of the base URL's
    // path.
    return service.webSocketBaseUrl().resolved(QUrl(QStringLiteral("api/asr/stream")));
}

void serve(StandInService& service, QList<WebSocketRule> rules)
{
    WebSocketScript script;
    script.rules = std::move(rules);
    service.setWebSocketScript(script);
}

// A client connected to a stand-in that runs `actions` once the client says "hello".
struct Conversation
{
    explicit Conversation(QList<WebSocketAction> actions, WebSocketClient::Options options = {})
        : client(options)
    {
        // The members are already built here, so the recorder is listening before open() can cause
        // a signal.
        serve(service, {WebSocketRule::onText(QStringLiteral("hello"), std::move(actions))});
        client.open(QNetworkRequest(streamURL(service)));
    }

    // Waits for the open and says "hello"; false when the connection never opened.
    bool sayHello()
    {
        if (!waitUntil([&] { return recorder.opened; }))
            return false;
        client.sendText("hello");
        return true;
    }

    // Declaration order matters: recorder's initializer needs a finished client, and the client is
    // destroyed before the service it talks to. The tests also unpack these members by position,
    // so adding or reordering one means changing every structured binding.
    StandInService service;
    WebSocketClient client;
    Recorder recorder {client};
};

// Opcodes are those of RFC 6455: 0 continues a message, 1 starts a text and 9 is a ping. The
// payload comes before the final flag here but after it in the frame itself.
StandInWebSocketFrame frame(quint8 opcode, QByteArray payload, bool final = true)
{
    return {opcode, final, std::move(payload)};
}

} // namespace

TEST(WebSocketClient, HandshakeSendsTheRequestHeadersButNotOnesThatCouldBreakIt)
{
    StandInService service;
    serve(service, {});
    WebSocketClient client;
    Recorder recorder(client);
    QUrl url = streamURL(service);
    // The escaped space has to reach the server still escaped, which the check on log.query
    // confirms.
    url.setQuery(QStringLiteral("mode=a%20b"));
    QNetworkRequest request(url);
    request.setRawHeader("X-Velliper-ASR-Request-ID", "ID-1");
    request.setRawHeader("Authorization", "Bearer t");
    // Written out as it stands, the CR LF would end this header and start a second one, so the
    // client has to drop the whole header. The checks below look for both names.
    request.setRawHeader("X-Broken", "a\r\nX-Injected: 1");
    request.setRawHeader("Sec-WebSocket-Protocol", "chat");
    request.setRawHeader("Host", "elsewhere.example");
    client.open(request);
    ASSERT_TRUE(waitUntil([&] { return recorder.opened; }));

    // value(0) yields an empty log if the server recorded no connection, so the path check fails
    // instead of the test crashing.
    const StandInWebSocketLog log = service.webSocketConnections().value(0);
    EXPECT_EQ(log.path, QStringLiteral("/api/asr/stream"));
    EXPECT_EQ(log.query, QStringLiteral("mode=a%20b"));
    EXPECT_EQ(log.header("X-Velliper-ASR-Request-ID"), QByteArray("ID-1"));
    EXPECT_EQ(log.header("Authorization"), QByteArray("Bearer t"));
    // The Host header comes from the URL being opened, not from the value set on the request.
    EXPECT_EQ(log.header("Host"), QByteArray("127.0.0.1:") + QByteArray::number(url.port()));
    EXPECT_TRUE(log.header("X-Broken").isEmpty());
    EXPECT_TRUE(log.header("X-Injected").isEmpty());
    EXPECT_TRUE(log.header("Sec-WebSocket-Protocol").isEmpty());
    EXPECT_EQ(client.state(), WebSocketClient::State::Open);
}

TEST(WebSocketClient, ExchangesMessagesAndClosesCleanly)
{
    // The explicit length keeps the zero byte, which would otherwise end the string at once.
    Conversation conversation({WebSocketAction::sendText(QStringLiteral("你好")),
                               WebSocketAction::sendBinary(QByteArray("\x00\xFF", 2))});
    auto& [service, client, recorder] = conversation;
    ASSERT_TRUE(waitUntil([&] { return recorder.opened; }));
    // 70000 bytes exceed the 65535 that a 16-bit frame length can express. The script reacts only
    // to "hello", so this message draws no reply.
    EXPECT_TRUE(client.sendBinary(QByteArray(70000, 'a')));
    EXPECT_TRUE(client.sendText("hello"));
    // The script sends the text before the binary message, so once the binary one is here the text
    // must be too.
    ASSERT_TRUE(waitUntil([&] { return recorder.binaries.size() == 1; }));
    EXPECT_EQ(recorder.texts, QList<QByteArray> {QByteArray("你好")});
    EXPECT_EQ(recorder.binaries.value(0), QByteArray("\x00\xFF", 2));

    client.close(WebSocketCloseCode::normal);
    // Sending is refused as soon as close() has been called, even before disconnected arrives. The
    // server's list of texts, holding only "hello", confirms that nothing slipped out.
    EXPECT_FALSE(client.sendText("late"));
    ASSERT_TRUE(waitUntil([&] { return recorder.disconnects == 1; }));
    EXPECT_EQ(recorder.endings, 0); // our own close is no failure
    ASSERT_TRUE(service.waitForWebSockets(
        [](const QList<StandInWebSocketLog>& logs) { return logs.value(0).disconnected; }));
    const StandInWebSocketLog log = service.webSocketConnections().value(0);
    EXPECT_EQ(log.closeCodeReceived, 1000);
    EXPECT_EQ(log.binaryFrames.value(0), QByteArray(70000, 'a'));
    EXPECT_EQ(log.textMessages, QStringList {QStringLiteral("hello")});
}

TEST(WebSocketClient, AcceptsAnyLegalFramingOfATextMessage)
{
    // Ten characters of three bytes each, 30 bytes in all. Cutting after byte 4 leaves one byte of
    // the second character in the first frame, and the next cut, at byte 9, falls between
    // characters. UTF-8 can therefore be judged only across fragments, not frame by frame.
    const QByteArray text = QByteArray("识别结果：你好，世界");
    // A cut at 512 KiB, byte 524288, falls two bytes into a character, since 524286 is the nearest
    // lower multiple of three.
    const QByteArray chinese = QByteArray("长").repeated(200 * 1024); // 600 KiB
    struct Case
    {
        const char* name;
        WebSocketAction action;
        QByteArray expected;
    };
    QList<StandInWebSocketFrame> everyByte;
    // Only the first frame carries the text opcode and only the last is final, giving 30 frames
    // for this text.
    for (qsizetype i = 0; i < text.size(); ++i)
        everyByte.append(frame(i == 0 ? 1 : 0, text.mid(i, 1), i + 1 == text.size()));
    const std::vector<Case> table = {
        {"cut inside a character",
         WebSocketAction::sendFrames({frame(1, text.left(4), false),
                                      frame(0, text.mid(4, 5), false), frame(0, text.mid(9))}),
         text},
        {"one byte per fragment", WebSocketAction::sendFrames(everyByte), text},
        {"ping between fragments",
         WebSocketAction::sendFrames(
             {frame(1, text.left(2), false), frame(9, "are you there"), frame(0, text.mid(2))}),
         text},
        // Qt's own server cuts messages into 512 KiB frames, wherever a character falls.
        {"a library's 512 KiB frames", WebSocketAction::sendText(QString::fromUtf8(chinese)),
         chinese},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        Conversation conversation({c.action});
        auto& recorder = conversation.recorder;
        ASSERT_TRUE(conversation.sayHello());
        // An ending also stops the wait, so a client that rejects the framing fails at the next
        // check and not by timeout.
        ASSERT_TRUE(waitUntil([&] { return !recorder.texts.isEmpty() || recorder.endings; }));
        EXPECT_EQ(recorder.endings, 0);
        // EXPECT_TRUE keeps a mismatch from printing two 600 KiB values.
        EXPECT_TRUE(recorder.texts.value(0) == c.expected);
    }
}

TEST(WebSocketClient, ServerThatBreaksTheProtocolIsToldWhyAndFails)
{
    struct Case
    {
        const char* name;
        QList<StandInWebSocketFrame> frames;
        int closeCode;
    };
    // The byte 0xC0 cannot occur in valid UTF-8, which calls for close code 1007 (invalid payload
    // data). A continuation with no message begun is a framing error, hence 1002.
    const std::vector<Case> table = {
        {"text that is not UTF-8", {frame(1, "\xC0\xAF")}, 1007},
        {"continuation without a message", {frame(0, "a")}, 1002},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        Conversation conversation({WebSocketAction::sendFrames(c.frames)});
        auto& [service, client, recorder] = conversation;
        ASSERT_TRUE(conversation.sayHello());
        ASSERT_TRUE(waitUntil([&] { return recorder.endings > 0; }));
        EXPECT_EQ(recorder.failure, URLErrorCode::badServerResponse);
        EXPECT_TRUE(recorder.texts.isEmpty());
        // The close frame leaves through this thread's event loop: wait here first.
        ASSERT_TRUE(waitUntil([&] { return recorder.disconnects == 1; }));
        ASSERT_TRUE(service.waitForWebSockets(
            [](const QList<StandInWebSocketLog>& logs) { return logs.value(0).disconnected; }));
        EXPECT_EQ(service.webSocketConnections().value(0).closeCodeReceived, c.closeCode);
        // Checked after the disconnect, so a peerClosed following the failure would be counted
        // here.
        EXPECT_EQ(recorder.endings, 1);
    }
}

TEST(WebSocketClient, ServerThatClosesOrDropsTheConnection)
{
    struct Case
    {
        const char* name;
        WebSocketAction action;
    };
    // Once the connection is open, a close frame and a bare reset are both reported as peerClosed;
    // endings at 1 shows that failed did not fire too.
    const std::vector<Case> table = {
        {"close frame", WebSocketAction::close(1001)},
        {"reset", WebSocketAction::abort()},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        Conversation conversation({c.action});
        auto& [service, client, recorder] = conversation;
        ASSERT_TRUE(conversation.sayHello());
        ASSERT_TRUE(waitUntil([&] { return recorder.disconnects == 1; }));
        EXPECT_TRUE(recorder.peerClosed);
        EXPECT_EQ(recorder.endings, 1);
        EXPECT_EQ(client.state(), WebSocketClient::State::Closed);
    }
}

TEST(WebSocketClient, ConnectionsThatNeverOpen)
{
    const RefusingPort refusing;
    struct Case
    {
        const char* name;
        // A function and not a finished URL, because each case starts its own service and the
        // address is known only then.
        std::function<QUrl(StandInService&)> url;
        WebSocketScript::Handshake handshake;
        qint64 expected;
    };
    const std::vector<Case> table = {
        {"handshake refused", streamURL, WebSocketScript::Handshake::Refuse,
         URLErrorCode::badServerResponse},
        {"no WebSocket at that path",
         [](StandInService& s) {
             return s.webSocketBaseUrl().resolved(QUrl(QStringLiteral("other")));
         },
         WebSocketScript::Handshake::Accept, URLErrorCode::badServerResponse},
        {"connection refused",
         [&](StandInService&) {
             QUrl url = refusing.url();
             // With the ws scheme it is the refused connection that fails, not the scheme as in
             // the last case.
             url.setScheme(QStringLiteral("ws"));
             return url;
         },
         WebSocketScript::Handshake::Accept, URLErrorCode::cannotConnectToHost},
        {"not a WebSocket URL", [](StandInService& s) { return s.baseUrl(); },
         WebSocketScript::Handshake::Accept, URLErrorCode::unsupportedURL},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        StandInService service;
        WebSocketScript script;
        script.handshake = c.handshake;
        service.setWebSocketScript(script);
        WebSocketClient client;
        Recorder recorder(client);
        client.open(QNetworkRequest(c.url(service)));
        ASSERT_TRUE(waitUntil([&] { return recorder.endings > 0; }));
        EXPECT_FALSE(recorder.opened);
        EXPECT_EQ(recorder.failure, c.expected);
        EXPECT_EQ(client.state(), WebSocketClient::State::Closed);
    }
}

TEST(WebSocketClient, SecureConnectionsVerifyTheServer)
{
    StandInService service({.tls = true});
    serve(service,
          {WebSocketRule::onText(QStringLiteral("hello"),
                                 {WebSocketAction::sendText(QStringLiteral("hi"))})});
    {
        SCOPED_TRACE("trusted");
        WebSocketClient client;
        Recorder recorder(client);
        QNetworkRequest request(streamURL(service));
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // The authority is added to this request's copy of the configuration, so the default one
        // used by the second block still lacks it.
        tls.addCaCertificates(service.caCertificatePath());
        request.setSslConfiguration(tls);
        client.open(request);
        // A failed handshake ends this wait too; the wait for the reply then fails.
        ASSERT_TRUE(waitUntil([&] { return recorder.opened || recorder.endings; }, 10000));
        client.sendText("hello");
        ASSERT_TRUE(waitUntil([&] { return !recorder.texts.isEmpty(); }));
        EXPECT_EQ(recorder.texts.value(0), QByteArray("hi"));
    }
    {
        SCOPED_TRACE("unknown authority");
        WebSocketClient client;
        Recorder recorder(client);
        client.open(QNetworkRequest(streamURL(service)));
        ASSERT_TRUE(waitUntil([&] { return recorder.endings > 0; }, 10000));
        EXPECT_FALSE(recorder.opened);
        EXPECT_EQ(recorder.failure, URLErrorCode::secureConnectionFailed);
    }
}

TEST(WebSocketClient, BytesPileUpWhileThePeerDoesNotRead)
{
    // The server stops reading only after "hello", so the handshake itself completes normally.
    Conversation conversation({WebSocketAction::stopReading()}, {.sendBufferBytes = 16 * 1024});
    auto& [service, client, recorder] = conversation;
    qint64 written = 0;
    QObject::connect(&client, &WebSocketClient::bytesWritten,
                     [&](qint64 bytes) { written += bytes; });
    ASSERT_TRUE(conversation.sayHello());
    // Gives "hello" time to arrive and the server time to stop reading before the bulk data is
    // sent.
    spinEventLoop(200);
    const QByteArray block(64 * 1024, 'x');
    for (int i = 0; i < 32; ++i) // 2 MiB, far more than both kernels hold
        client.sendBinary(block);
    spinEventLoop(500);
    const qint64 waiting = client.bytesToWrite();
    const qint64 writtenThen = written;
    // Of the 2 MiB queued, more than half must still be held by the client.
    EXPECT_GT(waiting, 1024 * 1024);
    spinEventLoop(500);
    // With the peer still not reading, neither the backlog nor the written total may move during
    // the second wait. A client that reported bytes as written when merely queued would fail the
    // check on the backlog.
    EXPECT_EQ(client.bytesToWrite(), waiting);
    EXPECT_EQ(written, writtenThen);
    // A stalled peer is not an ending: the client keeps the data and the connection.
    EXPECT_EQ(recorder.endings, 0);
}
