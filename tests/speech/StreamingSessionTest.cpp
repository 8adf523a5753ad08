/*
 * Tests the streaming speech session end to end against an in-process WebSocket service. A typical
 * test gives the service a script of rules, builds a session on its URL, appends PCM audio and
 * calls finish(), which returns the result or throws the session's error. What the client sent is
 * then read from the service's connection log. The service is local to a test, while the account
 * credentials source is process-wide and has to be reset after use.
 */
#include "PcmTestSignals.h"
#include "StreamTestSupport.h"
#include "core/AccountCredentialsSource.h"
#include "core/UsageTelemetry.h"
#include "foundation/Json.h"
#include "speech/ASRStreamingSession.h"
#include "support/RefusingPort.h"
#include "support/TestEnvironment.h"

#include <QElapsedTimer>

#include <future>
#include <gtest/gtest.h>
#include <thread>

using namespace velliper;
using namespace velliper::test;
using namespace std::chrono_literals;

namespace {

// Short enough for the time-out cases, long enough that a loaded machine opens in time.
const ASRStreamingTimeouts kShort {.open = 1500ms, .ready = 1000ms, .final = 1500ms};
const QString kRequestID = QStringLiteral("9B6F4C2E-1111-4222-8333-944455556666");

// A tone of the given length in bytes. Samples take two bytes and a second is 32000 bytes, so
// speech(3200) is 1600 samples or 100 ms, the size of one full frame.
QByteArray speech(qsizetype bytes)
{
    return tonePcm(bytes / 2, 9000, 300).left(bytes);
}

// Dereferencing the provider relies on streamBaseURL() giving an http address, because an
// unsupported scheme such as ftp yields no provider.
std::unique_ptr<ASRStreamingSession> sessionFor(const StandInService& service,
                                                ASRStreamingTimeouts timeouts = kShort)
{
    auto provider = makeStreamingRequestProvider(kRequestID, QStringLiteral("writtenCleanup"),
                                                 streamBaseURL(service));
    return std::make_unique<ASRStreamingSession>(ASRRealtimeTrimConfig::voicePipeline(), *provider,
                                                 timeouts);
}

// Runs finish() and returns a copy of the expected error, so a caller can check its code or case.
// A different std::exception is recorded and rethrown. A success is recorded too and ends in a
// throw, because there is no Error to return.
template<typename Error>
Error finishError(ASRStreamingSession& session)
{
    try {
        session.finish();
    } catch (const Error& error) {
        return error;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "unexpected error " << describeDiagnosticError(other).toStdString();
        throw;
    }
    ADD_FAILURE() << "finish() succeeded";
    throw std::runtime_error("no error");
}

// value(0) gives a default log when no connection came, so the caller's expectations fail instead
// of the index running off the list.
StandInWebSocketLog firstConnection(const StandInService& service)
{
    return service.webSocketConnections().value(0);
}

// Waits for the first connection to be closed. Call it before checking a close code, which can
// reach the log after finish() has returned.
bool firstConnectionEnded(const StandInService& service)
{
    return service.waitForWebSockets(
        [](const QList<StandInWebSocketLog>& logs) { return logs.value(0).disconnected; });
}

class SignedIn final : public AccountCredentialsSource
{
public:
    explicit SignedIn(QString accessToken)
        : m_accessToken(std::move(accessToken))
    { }
    AccountCredentialSnapshot credentials() override
    {
        return {m_accessToken, QStringLiteral("refresh-7")};
    }

private:
    QString m_accessToken;
};

} // namespace

TEST(StreamingSession, StreamsTrimmedFramesAndReturnsTheFinalText)
{
    StandInService service;
    serve(service,
          {greets(),
           answersFinish(QStringLiteral(
               R"({"type":"final","text":"  你好，世界 \n","audioSeconds":1.25})"))});
    auto session = sessionFor(service);
    // 3.3 s of audio: 1 s of tone, 2 s of silence (32000 samples) and 0.3 s of tone. A 3200-byte
    // frame is not a multiple of the 1000-byte chunks, so frames have to be assembled across chunk
    // borders.
    const QByteArray audio = speech(32000) + constantPcm(16000 * 2, 0) + speech(9600);
    for (qsizetype offset = 0; offset < audio.size(); offset += 1000)
        session->appendPCM(audio.mid(offset, 1000));
    const auto result = session->finish();

    EXPECT_EQ(result.text, QStringLiteral("你好，世界"));
    EXPECT_EQ(result.audioSeconds, 1.25);
    EXPECT_EQ(result.connectionAttempts, 1);
    EXPECT_GE(result.socketOpenSeconds, 0.0);
    EXPECT_GE(result.serverReadySeconds, 0.0);
    EXPECT_GE(result.finalWaitSeconds, 0.0);
    // 2 s of silence between speech keeps 200 ms at each end.
    EXPECT_EQ(result.trimmedSilenceRuns, 1);
    // 2 s of silence less the 0.4 s kept leaves 1.6 s saved. The speech total is 41600 / 32000 =
    // 1.3 s, without the kept silence.
    EXPECT_DOUBLE_EQ(result.savedAudioSeconds, 1.6);
    EXPECT_DOUBLE_EQ(result.speechAudioSeconds, (32000 + 9600) / 32000.0);

    ASSERT_TRUE(firstConnectionEnded(service));
    const StandInWebSocketLog c = firstConnection(service);
    EXPECT_EQ(c.path, QStringLiteral("/api/asr/stream"));
    EXPECT_EQ(c.textMessages, QStringList {QStringLiteral(R"({"type":"finish"})")});
    EXPECT_EQ(c.closeCodeReceived, 1000);
    const auto sizes = frameSizes(c);
    ASSERT_FALSE(sizes.empty());
    // Only the last frame may be shorter than 3200 bytes; it carries what is left at finish().
    for (size_t i = 0; i + 1 < sizes.size(); ++i)
        EXPECT_EQ(sizes[i], 3200);
    EXPECT_EQ(result.sentAudioSeconds, double(c.binaryBytes()) / 32000.0);
    EXPECT_EQ(receivedAudio(c).left(32000), audio.left(32000));
}

// Runs the handshake once per sign-in state. The source is installed before the session is built
// and reset at the end, because later tests in the process would otherwise inherit the last token.
TEST(StreamingSession, HandshakeCarriesTheRequestIDAndTheCommonHeaders)
{
    struct Case
    {
        const char* name;
        std::optional<QString> accessToken;
        QByteArray authorization;
    };
    const std::vector<Case> table = {
        {"signed out", std::nullopt, ""},
        {"signed in", QStringLiteral("access-7"), "Bearer access-7"},
        // A line break would let the token end the header and add one of its own.
        {"token with a line break", QStringLiteral("a\r\nX-Injected: 1"), ""},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        AccountCredentialsSource::setShared(
            c.accessToken ? std::make_shared<SignedIn>(*c.accessToken) : nullptr);
        StandInService service;
        serve(service, {greets(), answersFinish()});
        auto session = sessionFor(service);
        session->appendPCM(speech(3200));
        EXPECT_EQ(session->finish().text, QStringLiteral("你好"));

        const StandInWebSocketLog log = firstConnection(service);
        EXPECT_EQ(log.header("X-Velliper-ASR-Request-ID"), kRequestID.toUtf8());
        EXPECT_EQ(log.header("X-Velliper-Install-ID"), UsageTelemetry::installID().toUtf8());
        EXPECT_EQ(log.header("X-Velliper-Session-ID"), UsageTelemetry::currentSessionID().toUtf8());
        EXPECT_EQ(log.header("X-Velliper-Platform"), QByteArray("macos"));
        EXPECT_FALSE(log.header("X-Velliper-App-Version").isEmpty());
        EXPECT_EQ(log.header("X-Velliper-Mode"), QByteArray("writtenCleanup"));
        // An empty expected value means that no token was sent. The malformed token is dropped
        // whole, rather than cut at the line break.
        EXPECT_EQ(log.header("Authorization"), c.authorization);
        EXPECT_TRUE(log.header("X-Injected").isEmpty());
        for (const auto& [name, value] : log.headers)
            EXPECT_NE(name.toLower(), QByteArray("x-velliper-audio-seconds"));
    }
    AccountCredentialsSource::setShared(nullptr);
}

// A full frame is 3200 bytes and finish() flushes the rest: 3202 bytes give 3200 and 2, while 6400
// give two full frames with no empty one after them.
TEST(StreamingSession, FrameSizesAtTheEndOfTheRecording)
{
    struct Case
    {
        qsizetype bytes;
        std::vector<qsizetype> frames;
    };
    for (const auto& c : {Case {3201, {3200}}, Case {3202, {3200, 2}}, Case {6400, {3200, 3200}}}) {
        StandInService service;
        serve(service, {greets(), answersFinish()});
        auto session = sessionFor(service);
        session->appendPCM(speech(c.bytes));
        EXPECT_EQ(session->finish().text, QStringLiteral("你好"));
        // The log holds all the audio by now: the service answers only after it has read the
        // finish message, and the audio precedes that on the same ordered connection.
        EXPECT_EQ(frameSizes(firstConnection(service)), c.frames) << c.bytes;
    }
}

// One failure per row. A server error without a code becomes stream_error, and its default message
// differs before ready and while streaming; a null message counts as missing. A final with blank
// or absent text is an error, not an empty result. The rows without ready or final run into the
// 1000 ms and 1500 ms limits of kShort.
TEST(StreamingSession, ServerErrorsAndBadMessages)
{
    using C = ASRStreamingError::Case;
    struct Case
    {
        const char* name;
        QList<WebSocketRule> rules;
        ASRStreamingError expected;
    };
    const std::vector<Case> table = {
        {"error before ready",
         {greets(QStringLiteral(R"({"type":"error"})"))},
         ASRStreamingError::server(QStringLiteral("stream_error"),
                                   QStringLiteral("流式转写不可用"))},
        {"error before ready with code",
         {greets(QStringLiteral(R"({"type":"error","code":"quota","message":"余额不足"})"))},
         ASRStreamingError::server(QStringLiteral("quota"), QStringLiteral("余额不足"))},
        {"error while streaming",
         {greets(),
          WebSocketRule::afterBinaryFrames(
              1, {WebSocketAction::sendText(QStringLiteral(R"({"type":"error","message":null})"))}),
          answersFinish()},
         ASRStreamingError::server(QStringLiteral("stream_error"), QStringLiteral("流式转写失败"))},
        {"other type before ready",
         {greets(QStringLiteral(R"({"type":"partial","text":"x"})"))},
         ASRStreamingError(C::InvalidServerMessage)},
        {"blank final",
         {greets(), answersFinish(QStringLiteral(R"({"type":"final","text":"   "})"))},
         ASRStreamingError(C::InvalidServerMessage)},
        {"final without text",
         {greets(), answersFinish(QStringLiteral(R"({"type":"final"})"))},
         ASRStreamingError(C::InvalidServerMessage)},
        {"no ready", {}, ASRStreamingError(C::ReadyTimeout)},
        {"no final", {greets()}, ASRStreamingError(C::Timeout)},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        StandInService service;
        serve(service, c.rules);
        auto session = sessionFor(service);
        session->appendPCM(speech(6400));
        EXPECT_TRUE(finishError<ASRStreamingError>(*session) == c.expected);
    }
}

TEST(StreamingSession, ServerMessagesMayComeAsBinaryFrames)
{
    StandInService service;
    serve(service,
          {WebSocketRule::onConnected({WebSocketAction::sendBinary(kReadyMessage.toUtf8())}),
           WebSocketRule::onText(QStringLiteral("finish"),
                                 {WebSocketAction::sendBinary(kFinalMessage.toUtf8())})});
    auto session = sessionFor(service);
    session->appendPCM(speech(3200));
    EXPECT_EQ(session->finish().text, QStringLiteral("你好"));
}

// Messages may be split at byte positions that mean nothing to the text, so decoding must wait for
// the whole message.
TEST(StreamingSession, FinalTextInAnyLegalFraming)
{
    const QByteArray final = kFinalMessage.toUtf8();
    // The character takes three bytes in UTF-8. Cutting after its first and second byte spreads it
    // over three fragments.
    const qsizetype insideNi = final.indexOf("你") + 1;
    const QString longText = QString(u'长').repeated(200 * 1024); // 600 KiB of UTF-8
    QList<qsizetype> everyByte;
    for (qsizetype i = 1; i < final.size(); ++i)
        everyByte.append(i);
    struct Case
    {
        const char* name;
        WebSocketAction ready;
        WebSocketAction answer;
        QString expected;
    };
    const std::vector<Case> table = {
        {"cut inside a character", WebSocketAction::sendText(kReadyMessage),
         WebSocketAction::sendFrames(textFragments(final, {insideNi, insideNi + 1})),
         QStringLiteral("你好")},
        {"one byte per fragment",
         WebSocketAction::sendFrames(textFragments(kReadyMessage.toUtf8(), {1, 2, 3})),
         WebSocketAction::sendFrames(textFragments(final, everyByte)), QStringLiteral("你好")},
        // The stand-in's WebSocket library cuts messages into 512 KiB frames.
        {"600 KiB in 512 KiB frames", WebSocketAction::sendText(kReadyMessage),
         WebSocketAction::sendText(QStringLiteral(R"({"type":"final","text":"%1"})").arg(longText)),
         longText},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        StandInService service;
        serve(service,
              {WebSocketRule::onConnected({c.ready}),
               WebSocketRule::onText(QStringLiteral("finish"), {c.answer})});
        auto session = sessionFor(service, {.open = 2s, .ready = 2s, .final = 5s});
        session->appendPCM(speech(6400));
        EXPECT_TRUE(session->finish().text == c.expected);
    }
}

// 0xC0 never occurs in valid UTF-8, so the payload goes out as a raw frame; sendText() takes a
// QString, which cannot hold such bytes. The session reports badServerResponse, not a JSON error,
// and closes with 1007, the code for invalid payload data.
TEST(StreamingSession, TextThatIsNotUtf8FailsTheSession)
{
    StandInService service;
    serve(service,
          {greets(),
           WebSocketRule::onText(QStringLiteral("finish"),
                                 {WebSocketAction::sendFrames(
                                     {{0x1, true, QByteArray("{\"type\":\"\xC0\xAF\"}")}})})});
    auto session = sessionFor(service);
    session->appendPCM(speech(3200));
    EXPECT_EQ(finishError<URLError>(*session).code(), URLErrorCode::badServerResponse);
    ASSERT_TRUE(firstConnectionEnded(service));
    EXPECT_EQ(firstConnection(service).closeCodeReceived, 1007);
}

// A peer that stops reading fills the socket; nothing it does may hold the session longer than
// the stall limit, and a cancel or an overflow ends it at once.
TEST(StreamingSession, PeerThatStopsReadingCannotHoldTheSession)
{
    struct Case
    {
        const char* name;
        std::chrono::milliseconds stall;
        std::function<void(ASRStreamingSession&)> end;
        std::function<void(ASRStreamingSession&)> expectOutcome;
    };
    // Each row gives what ends the session and what finish() must then throw. The stall limit is
    // 500 ms only where it is the expected cause; at 60 s in the other rows it cannot be what
    // ended the wait.
    const std::vector<Case> table = {
        {"finish waits for the stall limit only", 500ms, [](ASRStreamingSession&) {},
         [](ASRStreamingSession& s) {
             EXPECT_EQ(finishError<URLError>(s).code(), URLErrorCode::timedOut);
         }},
        {"cancel", 60s, [](ASRStreamingSession& s) { s.cancel(); },
         [](ASRStreamingSession& s) { finishError<CancellationError>(s); }},
        {"overflow", 60s,
         [](ASRStreamingSession& s) {
             // 70 more chunks bring the total to 102 × 32000 = 3,264,000 bytes. The peer has
             // stopped reading, so the session's own buffer has to overflow.
             const QByteArray second = speech(32000);
             for (int i = 0; i < 70; ++i)
                 s.appendPCM(second);
         },
         [](ASRStreamingSession& s) {
             EXPECT_TRUE(finishError<ASRStreamingError>(s)
                         == ASRStreamingError(ASRStreamingError::Case::BufferOverflow));
         }},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        StandInService service;
        serve(service,
              {WebSocketRule::onConnected(
                  {WebSocketAction::sendText(kReadyMessage), WebSocketAction::stopReading()})});
        auto session
            = sessionFor(service, {.open = 2s, .ready = 2s, .final = 60s, .stall = c.stall});
        const QByteArray second = speech(32000);
        for (int i = 0; i < 32; ++i) // a megabyte: far more than the kernel buffers hold
            session->appendPCM(second);
        std::this_thread::sleep_for(300ms); // the socket is full by now
        QElapsedTimer clock;
        clock.start();
        c.end(*session);
        c.expectOutcome(*session);
        EXPECT_LT(clock.elapsed(), 3000);
    }
}

// A partial is skipped once ready has come, though the same type in place of ready is an error. A
// null audioSeconds reads as 0.
TEST(StreamingSession, OtherMessagesAfterReadyAreIgnored)
{
    StandInService service;
    serve(service,
          {greets(),
           WebSocketRule::afterBinaryFrames(
               1, {WebSocketAction::sendText(QStringLiteral(R"({"type":"partial","text":"你"})"))}),
           answersFinish(QStringLiteral(R"({"type":"final","text":"你好","audioSeconds":null})"))});
    auto session = sessionFor(service);
    session->appendPCM(speech(6400));
    const auto result = session->finish();
    EXPECT_EQ(result.text, QStringLiteral("你好"));
    EXPECT_EQ(result.audioSeconds, 0.0);
}

// The message is valid JSON with a number where the type string belongs. The decoder's own error
// comes out of finish(), not InvalidServerMessage.
TEST(StreamingSession, UndecodableMessagePassesTheDecodingErrorOn)
{
    StandInService service;
    serve(service, {greets(QStringLiteral(R"({"type":7})"))});
    auto session = sessionFor(service);
    EXPECT_EQ(finishError<JsonDecodingError>(*session).code(), JsonDecodingError::DataCorrupted);
}

// With no rules the socket opens but no ready is sent. The session gives up after 1 s and must
// still send a close code, 1001, rather than just drop the connection.
TEST(StreamingSession, ReadyTimeoutClosesWithGoingAway)
{
    StandInService service;
    serve(service, {});
    auto session = sessionFor(service);
    finishError<ASRStreamingError>(*session);
    ASSERT_TRUE(firstConnectionEnded(service));
    EXPECT_EQ(firstConnection(service).closeCodeReceived, 1001);
}

// The client connects but its upgrade request is left unanswered. It has to drop both attempts
// itself. The size check comes first in the predicate so that logs[1] exists.
TEST(StreamingSession, OpenThatNeverCompletesIsTriedTwice)
{
    StandInService service;
    WebSocketScript script;
    script.handshake = WebSocketScript::Handshake::NeverAnswer;
    service.setWebSocketScript(script);
    auto session = sessionFor(service);
    EXPECT_TRUE(finishError<ASRStreamingError>(*session)
                == ASRStreamingError(ASRStreamingError::Case::ConnectionTimeout));
    ASSERT_TRUE(service.waitForWebSockets([](const QList<StandInWebSocketLog>& logs) {
        return logs.size() == 2 && logs[0].disconnected && logs[1].disconnected;
    }));
    spinEventLoop(300); // no third attempt follows
    EXPECT_EQ(service.webSocketConnections().size(), 2);
}

// Index 0 hangs and index 1 is accepted. The open time spans both attempts, so it is at least
// about the 1.5 s limit of the first; the factor 0.9 allows for timer slack and makes the bound
// 1.35 s.
TEST(StreamingSession, SecondAttemptThatOpensCountsFromTheFirst)
{
    StandInService service;
    WebSocketScript script;
    script.handshakeFor = [](int index) {
        return index == 0 ? WebSocketScript::Handshake::NeverAnswer
                          : WebSocketScript::Handshake::Accept;
    };
    script.rules = {greets(), answersFinish()};
    service.setWebSocketScript(script);
    auto session = sessionFor(service);
    session->appendPCM(speech(3200));
    const auto result = session->finish();
    EXPECT_EQ(result.connectionAttempts, 2);
    EXPECT_GE(result.socketOpenSeconds, std::chrono::duration<double>(kShort.open).count() * 0.9);
    EXPECT_FALSE(service.webSocketConnections().value(0).upgraded);
}

// A refusal surfaces as cannotConnectToHost, while an open that times out gives ConnectionTimeout
// after a second attempt.
TEST(StreamingSession, RefusedConnectionIsNotRetried)
{
    const RefusingPort refusing;
    auto provider = makeStreamingRequestProvider(
        QStringLiteral("id"), QStringLiteral("oralTranscript"), refusing.url(QStringLiteral("/")));
    ASRStreamingSession session(ASRRealtimeTrimConfig::voicePipeline(), *provider, kShort);
    EXPECT_EQ(finishError<URLError>(session).code(), URLErrorCode::cannotConnectToHost);
}

// A close frame and a bare reset have to look the same to the caller: networkConnectionLost. The
// 3200 bytes supply the one frame that the last row waits for.
TEST(StreamingSession, ServerThatClosesBeforeFinalFailsTheSession)
{
    const std::vector<std::pair<const char*, QList<WebSocketRule>>> table = {
        {"close on finish",
         {greets(),
          WebSocketRule::onText(QStringLiteral("finish"), {WebSocketAction::close(1001)})}},
        {"close after ready",
         {WebSocketRule::onConnected(
             {WebSocketAction::sendText(kReadyMessage), WebSocketAction::close(1001)})}},
        {"reset on finish",
         {greets(), WebSocketRule::onText(QStringLiteral("finish"), {WebSocketAction::abort()})}},
        {"reset while streaming",
         {greets(), WebSocketRule::afterBinaryFrames(1, {WebSocketAction::abort()})}},
    };
    for (const auto& [name, rules] : table) {
        SCOPED_TRACE(name);
        StandInService service;
        serve(service, rules);
        auto session = sessionFor(service);
        session->appendPCM(speech(3200));
        EXPECT_EQ(finishError<URLError>(*session).code(), URLErrorCode::networkConnectionLost);
    }
}

// The ready message is held back 300 ms, so the appended audio has to wait in the buffer. The
// first two chunks add up to exactly the limit and the single byte after them is one too many. The
// service would answer finish, yet the overflow remains the outcome.
TEST(StreamingSession, BufferLimitCountsAudioWaitingWhileOpening)
{
    StandInService service;
    serve(service, {greets(kReadyMessage, 300), answersFinish()});
    auto session = sessionFor(service, {.open = 2s, .ready = 2s, .final = 2s});
    session->appendPCM(QByteArray(ASRStreamingSession::kBufferLimitBytes - 10, '\0'));
    session->appendPCM(QByteArray(10, '\0'));
    session->appendPCM(QByteArray(1, '\0'));
    session->appendPCM(speech(3200));
    EXPECT_TRUE(finishError<ASRStreamingError>(*session)
                == ASRStreamingError(ASRStreamingError::Case::BufferOverflow));
}

// Three minutes are 5,760,000 bytes, more than the 3,264,000 that overflow when the peer stops
// reading. The limit applies to audio still waiting, not to the total, so it must not be hit here.
TEST(StreamingSession, LongRecordingDoesNotOverflowWhileTheQueueDrains)
{
    StandInService service;
    serve(service, {greets(), answersFinish()});
    // The final's clock starts with up to a megabyte still on its way: room for a loaded machine.
    auto session = sessionFor(service, {.open = 2s, .ready = 2s, .final = 20s});
    const QByteArray second = speech(32000);
    qint64 appended = 0;
    for (int s = 0; s < 180; ++s) { // three minutes
        session->appendPCM(second);
        appended += second.size();
        // Paces the appends: the loop goes on once less than 1,000,000 bytes are still under way.
        // The tone has no silence to trim, so the received count can keep up. isEmpty() guards
        // logs[0] until the client connects.
        ASSERT_TRUE(service.waitForWebSockets(
            [&](const QList<StandInWebSocketLog>& logs) {
                return !logs.isEmpty() && appended - logs[0].binaryBytes() < 1'000'000;
            },
            10000));
    }
    EXPECT_EQ(session->finish().text, QStringLiteral("你好"));
}

// Waiting for a frame makes sure the stream is running, so the cancel has a connection to travel
// on. The second cancel() must add no message, and finish() then throws CancellationError.
TEST(StreamingSession, CancelWhileStreamingSendsCancelOnce)
{
    StandInService service;
    serve(service, {greets()});
    auto session = sessionFor(service);
    session->appendPCM(speech(3200));
    ASSERT_TRUE(service.waitForWebSockets([](const QList<StandInWebSocketLog>& logs) {
        return !logs.isEmpty() && !logs[0].binaryFrames.isEmpty();
    }));
    session->cancel();
    session->cancel();
    finishError<CancellationError>(*session);
    ASSERT_TRUE(firstConnectionEnded(service));
    EXPECT_EQ(firstConnection(service).textMessages,
              QStringList {QStringLiteral(R"({"type":"cancel"})")});
    // Audio after the cancel is ignored.
    session->appendPCM(speech(3200));
}

// Holds the session inside its request provider while cancel() is called, so there is no request
// to open yet. This needs the provider to run on another thread: on this one it would wait for a
// release that comes only later.
TEST(StreamingSession, CancelBeforeTheSocketExistsSendsNothing)
{
    StandInService service;
    serve(service, {greets(), answersFinish()});
    std::promise<void> release;
    // share() gives a copyable future, which the lambda needs to capture it by value.
    auto released = release.get_future().share();
    const auto inner = *makeStreamingRequestProvider(
        QStringLiteral("id"), QStringLiteral("oralTranscript"), streamBaseURL(service));
    ASRStreamingSession session(
        ASRRealtimeTrimConfig::voicePipeline(),
        [inner, released] {
            released.wait();
            return inner();
        },
        kShort);
    session.appendPCM(speech(3200));
    session.cancel();
    release.set_value();
    finishError<CancellationError>(session);
    spinEventLoop(200);
    EXPECT_TRUE(service.webSocketConnections().isEmpty());
}

// The answer comes 100 ms late so that both calls are likely to be waiting together. Both must get
// the one result; neither may use it up.
TEST(StreamingSession, FinishFromTwoThreadsGivesTheSameResult)
{
    StandInService service;
    serve(service, {greets(), answersFinish(kFinalMessage, 100)});
    auto session = sessionFor(service);
    session->appendPCM(speech(6400));
    // launch::async forces a second thread. A deferred call would run only in get(), after the
    // other finish() had ended.
    auto other = std::async(std::launch::async, [&] { return session->finish(); });
    const auto mine = session->finish();
    EXPECT_EQ(other.get(), mine);
    // Chunks after finish() are ignored, and an empty chunk changes nothing.
    session->appendPCM(speech(3200));
    session->appendPCM({});
    EXPECT_EQ(firstConnection(service).binaryFrames.size(), 2);
}

// An error thrown while the request is being made reaches the caller of finish() with its type and
// code unchanged.
TEST(StreamingSession, ProviderErrorIsTheOutcome)
{
    ASRStreamingSession session(
        ASRRealtimeTrimConfig::voicePipeline(),
        []() -> QNetworkRequest { throw URLError(URLErrorCode::notConnectedToInternet); }, kShort);
    EXPECT_EQ(finishError<URLError>(session).code(), URLErrorCode::notConnectedToInternet);
}

// The path is joined with a single slash whether or not the base ends in one. https becomes wss
// and http becomes ws, with the scheme's case ignored and a port kept; ftp gives no URL, and no
// provider either.
TEST(StreamingSession, WebSocketURLFromTheBaseURL)
{
    struct Case
    {
        QString base;
        std::optional<QString> expected;
    };
    const std::vector<Case> table = {
        {QStringLiteral("https://api.example.com/base"),
         QStringLiteral("wss://api.example.com/base/api/asr/stream")},
        {QStringLiteral("https://api.example.com/base/"),
         QStringLiteral("wss://api.example.com/base/api/asr/stream")},
        {QStringLiteral("HTTP://api.example.com"),
         QStringLiteral("ws://api.example.com/api/asr/stream")},
        {QStringLiteral("http://127.0.0.1:8080"),
         QStringLiteral("ws://127.0.0.1:8080/api/asr/stream")},
        {QStringLiteral("ftp://api.example.com"), std::nullopt},
    };
    for (const auto& c : table) {
        const auto url = velliperWebSocketURL(QUrl(c.base), QStringLiteral("api/asr/stream"));
        EXPECT_EQ(url ? std::optional<QString>(url->toString()) : std::nullopt, c.expected)
            << c.base.toStdString();
    }
    EXPECT_FALSE(makeStreamingRequestProvider(QStringLiteral("id"),
                                              QStringLiteral("oralTranscript"),
                                              QUrl(QStringLiteral("ftp://x.example"))));
}
