#include "PcmTestSignals.h"
#include "ScriptedStreamServer.h"
#include "foundation/Json.h"
#include "speech/ASRStreamingSession.h"
#include "support/TestEnvironment.h"

#include <QTcpServer>

#include <future>
#include <gtest/gtest.h>
#include <thread>

using namespace velliper;
using namespace velliper::test;

namespace {

const ASRStreamingTimeouts kShort {.openMs = 400, .readyMs = 400, .finalMs = 600};

QByteArray speech(qsizetype bytes)
{
    return tonePcm(bytes / 2, 9000, 300).left(bytes);
}

std::unique_ptr<ASRStreamingSession> sessionFor(const ScriptedStreamServer& server,
                                                ASRStreamingTimeouts timeouts = kShort)
{
    auto provider
        = makeStreamingRequestProvider(QStringLiteral("9B6F4C2E-1111-4222-8333-944455556666"),
                                       QStringLiteral("writtenCleanup"), server.baseUrl());
    return std::make_unique<ASRStreamingSession>(ASRRealtimeTrimConfig::voicePipeline(), *provider,
                                                 timeouts);
}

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

} // namespace

TEST(StreamingSession, StreamsTrimmedFramesAndReturnsTheFinalText)
{
    ScriptedStreamServer server(
        {.answer
         = QByteArrayLiteral(R"({"type":"final","text":"  你好，世界 \n","audioSeconds":1.25})")});
    auto session = sessionFor(server);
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
    EXPECT_DOUBLE_EQ(result.savedAudioSeconds, 1.6);
    EXPECT_DOUBLE_EQ(result.speechAudioSeconds, (32000 + 9600) / 32000.0);

    ASSERT_TRUE(waitUntil(
        [&] { return !server.connections().empty() && server.connections()[0].disconnected; }));
    const auto c = server.connections().at(0);
    EXPECT_EQ(c.path, QStringLiteral("/api/asr/stream"));
    EXPECT_EQ(c.headers.value("x-velliper-asr-request-id"),
              QByteArray("9B6F4C2E-1111-4222-8333-944455556666"));
    EXPECT_EQ(c.texts, QStringList {QStringLiteral(R"({"type":"finish"})")});
    EXPECT_EQ(c.closeCode, 1000);
    ASSERT_FALSE(c.binaryFrameSizes.empty());
    for (size_t i = 0; i + 1 < c.binaryFrameSizes.size(); ++i)
        EXPECT_EQ(c.binaryFrameSizes[i], 3200);
    EXPECT_EQ(result.sentAudioSeconds, double(c.binaryBytes.size()) / 32000.0);
    EXPECT_EQ(c.binaryBytes.left(32000), audio.left(32000));
}

TEST(StreamingSession, FrameSizesAtTheEndOfTheRecording)
{
    struct Case
    {
        qsizetype bytes;
        std::vector<qsizetype> frames;
    };
    for (const auto& c : {Case {3201, {3200}}, Case {3202, {3200, 2}}, Case {6400, {3200, 3200}}}) {
        ScriptedStreamServer server;
        auto session = sessionFor(server);
        session->appendPCM(speech(c.bytes));
        EXPECT_EQ(session->finish().text, QStringLiteral("你好"));
        EXPECT_EQ(server.connections().at(0).binaryFrameSizes, c.frames) << c.bytes;
    }
}

TEST(StreamingSession, ServerErrorsAndBadMessages)
{
    using C = ASRStreamingError::Case;
    struct Case
    {
        const char* name;
        ScriptedStreamServer::Script script;
        ASRStreamingError expected;
    };
    const std::vector<Case> table = {
        {"error before ready",
         {.greeting = QByteArrayLiteral(R"({"type":"error"})")},
         ASRStreamingError::server(QStringLiteral("stream_error"),
                                   QStringLiteral("流式转写不可用"))},
        {"error before ready with code",
         {.greeting = QByteArrayLiteral(R"({"type":"error","code":"quota","message":"余额不足"})")},
         ASRStreamingError::server(QStringLiteral("quota"), QStringLiteral("余额不足"))},
        {"error while streaming",
         {.afterFrame = {{1, QByteArrayLiteral(R"({"type":"error","message":null})")}}},
         ASRStreamingError::server(QStringLiteral("stream_error"), QStringLiteral("流式转写失败"))},
        {"other type before ready",
         {.greeting = QByteArrayLiteral(R"({"type":"partial","text":"x"})")},
         ASRStreamingError(C::InvalidServerMessage)},
        {"blank final",
         {.answer = QByteArrayLiteral(R"({"type":"final","text":"   "})")},
         ASRStreamingError(C::InvalidServerMessage)},
        {"final without text",
         {.answer = QByteArrayLiteral(R"({"type":"final"})")},
         ASRStreamingError(C::InvalidServerMessage)},
        {"no ready", {.greeting = std::nullopt}, ASRStreamingError(C::ReadyTimeout)},
        {"no final", {.answer = std::nullopt}, ASRStreamingError(C::Timeout)},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        ScriptedStreamServer server(c.script);
        auto session = sessionFor(server);
        session->appendPCM(speech(6400));
        EXPECT_TRUE(finishError<ASRStreamingError>(*session) == c.expected);
    }
}

TEST(StreamingSession, OtherMessagesAfterReadyAreIgnored)
{
    ScriptedStreamServer server(
        {.afterFrame = {{1, QByteArrayLiteral(R"({"type":"partial","text":"你"})")}},
         .answer = QByteArrayLiteral(R"({"type":"final","text":"你好","audioSeconds":null})")});
    auto session = sessionFor(server);
    session->appendPCM(speech(6400));
    const auto result = session->finish();
    EXPECT_EQ(result.text, QStringLiteral("你好"));
    EXPECT_EQ(result.audioSeconds, 0.0);
}

TEST(StreamingSession, UndecodableMessagePassesTheDecodingErrorOn)
{
    ScriptedStreamServer server({.greeting = QByteArrayLiteral(R"({"type":7})")});
    auto session = sessionFor(server);
    EXPECT_EQ(finishError<JsonDecodingError>(*session).code(), JsonDecodingError::DataCorrupted);
}

TEST(StreamingSession, ReadyTimeoutClosesWithGoingAway)
{
    ScriptedStreamServer server({.greeting = std::nullopt});
    auto session = sessionFor(server);
    finishError<ASRStreamingError>(*session);
    ASSERT_TRUE(waitUntil(
        [&] { return !server.connections().empty() && server.connections()[0].disconnected; }));
    EXPECT_EQ(server.connections()[0].closeCode, 1001);
}

TEST(StreamingSession, OpenThatNeverCompletesIsTriedTwice)
{
    ScriptedStreamServer server({.firstAnsweredConnection = 3});
    auto session = sessionFor(server);
    EXPECT_TRUE(finishError<ASRStreamingError>(*session)
                == ASRStreamingError(ASRStreamingError::Case::ConnectionTimeout));
    EXPECT_EQ(server.connectionAttempts(), 2);
}

TEST(StreamingSession, SecondAttemptThatOpensCountsFromTheFirst)
{
    ScriptedStreamServer server({.firstAnsweredConnection = 2});
    auto session = sessionFor(server);
    session->appendPCM(speech(3200));
    const auto result = session->finish();
    EXPECT_EQ(result.connectionAttempts, 2);
    EXPECT_GE(result.socketOpenSeconds, kShort.openMs / 1000.0 * 0.9);
}

TEST(StreamingSession, RefusedConnectionIsNotRetried)
{
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const quint16 port = closed.serverPort();
    closed.close();
    auto provider
        = makeStreamingRequestProvider(QStringLiteral("id"), QStringLiteral("oralTranscript"),
                                       QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)));
    ASRStreamingSession session(ASRRealtimeTrimConfig::voicePipeline(), *provider, kShort);
    EXPECT_EQ(finishError<URLError>(session).code(), URLErrorCode::cannotConnectToHost);
}

TEST(StreamingSession, ServerThatClosesBeforeFinalFailsTheSession)
{
    for (const auto& script : {ScriptedStreamServer::Script {.closeOnFinish = true},
                               ScriptedStreamServer::Script {.closeAfterGreeting = true}}) {
        ScriptedStreamServer server(script);
        auto session = sessionFor(server);
        session->appendPCM(speech(3200));
        EXPECT_THROW(session->finish(), Error);
    }
}

TEST(StreamingSession, BufferLimitCountsAudioWaitingWhileOpening)
{
    ScriptedStreamServer server({.greetingDelayMs = 300});
    auto session = sessionFor(server, {.openMs = 2000, .readyMs = 2000, .finalMs = 2000});
    session->appendPCM(QByteArray(ASRStreamingSession::kBufferLimitBytes - 10, '\0'));
    session->appendPCM(QByteArray(10, '\0'));
    session->appendPCM(QByteArray(1, '\0'));
    session->appendPCM(speech(3200));
    EXPECT_TRUE(finishError<ASRStreamingError>(*session)
                == ASRStreamingError(ASRStreamingError::Case::BufferOverflow));
}

TEST(StreamingSession, LongRecordingDoesNotOverflowWhileTheQueueDrains)
{
    ScriptedStreamServer server;
    auto session = sessionFor(server, {.openMs = 2000, .readyMs = 2000, .finalMs = 5000});
    const QByteArray second = speech(32000);
    qint64 appended = 0;
    for (int s = 0; s < 180; ++s) { // three minutes
        session->appendPCM(second);
        appended += second.size();
        ASSERT_TRUE(waitUntil(
            [&] {
                const auto c = server.connections();
                return !c.empty() && appended - c[0].binaryBytes.size() < 1'000'000;
            },
            10000));
    }
    EXPECT_EQ(session->finish().text, QStringLiteral("你好"));
}

TEST(StreamingSession, CancelWhileStreamingSendsCancelOnce)
{
    ScriptedStreamServer server({.answer = std::nullopt});
    auto session = sessionFor(server);
    session->appendPCM(speech(3200));
    ASSERT_TRUE(waitUntil([&] {
        const auto c = server.connections();
        return !c.empty() && !c[0].binaryFrameSizes.empty();
    }));
    session->cancel();
    session->cancel();
    finishError<CancellationError>(*session);
    ASSERT_TRUE(waitUntil([&] { return server.connections()[0].disconnected; }));
    EXPECT_EQ(server.connections()[0].texts, QStringList {QStringLiteral(R"({"type":"cancel"})")});
    // Audio after the cancel is ignored.
    session->appendPCM(speech(3200));
}

TEST(StreamingSession, CancelBeforeTheSocketExistsSendsNothing)
{
    ScriptedStreamServer server;
    std::promise<void> release;
    auto released = release.get_future().share();
    const auto inner = *makeStreamingRequestProvider(
        QStringLiteral("id"), QStringLiteral("oralTranscript"), server.baseUrl());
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
    EXPECT_EQ(server.connectionAttempts(), 0);
}

TEST(StreamingSession, FinishFromTwoThreadsGivesTheSameResult)
{
    ScriptedStreamServer server({.answerDelayMs = 100});
    auto session = sessionFor(server);
    session->appendPCM(speech(6400));
    auto other = std::async(std::launch::async, [&] { return session->finish(); });
    const auto mine = session->finish();
    EXPECT_EQ(other.get(), mine);
    // Chunks after finish() are ignored, and an empty chunk changes nothing.
    session->appendPCM(speech(3200));
    session->appendPCM({});
    EXPECT_EQ(server.connections().at(0).binaryFrameSizes.size(), 2u);
}

TEST(StreamingSession, ProviderErrorIsTheOutcome)
{
    ASRStreamingSession session(
        ASRRealtimeTrimConfig::voicePipeline(),
        []() -> QNetworkRequest { throw URLError(URLErrorCode::notConnectedToInternet); }, kShort);
    EXPECT_EQ(finishError<URLError>(session).code(), URLErrorCode::notConnectedToInternet);
}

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
