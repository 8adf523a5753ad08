#include "VoicePipelineTestSupport.h"
#include "support/NamedCases.h"
#include "support/StandInService.h"

#include <QAudioSink>
#include <QBuffer>
#include <QLockFile>

#include <cmath>

using namespace velliper;
using namespace velliper::test;
using namespace Qt::StringLiterals;
using Mode = VoiceOutputMode;

namespace {

// Start and stop must name the same session. The tests also expect this id in the request header
// of the stream and of the upload.
const QString kSession = u"A1B2C3D4-0000-4000-8000-00000000AB01"_s;

// Scripts a service that behaves well: it reports ready on connection and answers the client's
// "finish" with the given final message. Call it before recording, since the pipeline connects on
// its own.
void serveStream(StandInService& service, const QString& final)
{
    WebSocketScript script;
    script.rules = {
        WebSocketRule::onConnected({WebSocketAction::sendText(uR"({"type":"ready"})"_s)}),
        WebSocketRule::onText(u"finish"_s, {WebSocketAction::sendText(final)}),
    };
    service.setWebSocketScript(script);
}

// A recording captured from the test session's PulseAudio source (the null sink's monitor):
// the start, `seconds` of capture while a tone plays into the sink, then the stop and processing.
class CapturePipeline : public PipelineFixture
{
protected:
    // The pipeline and the stop source are held by reference across suspensions, so both must
    // outlive the returned task. Without a stop source the token is empty and can never request a
    // stop.
    QCoro::Task<VoiceProcessingResult> record(StreamingVoicePipeline& pipeline, Mode mode,
                                              double seconds, std::stop_source* stop = nullptr)
    {
        auto starting = pipeline.startRecording(kSession, mode, {}, {});
        co_await std::move(starting);
        // Played only after the start has completed, so that the capture is running when the tone
        // begins.
        playTone(seconds);
        // Named first: g++ 12 destroys temporaries made inside a co_await expression twice.
        const std::function<void()> onCaptureStopped = [this] {
            ++captureStopped;
            if (cancelWhenCaptureStops) {
                // The time is taken before the stop is requested, so the span measured later
                // includes the pipeline's whole reaction.
                cancelledAt = std::chrono::steady_clock::now();
                cancelWhenCaptureStops->request_stop();
            }
        };
        const std::function<void()> onFallback = [this] {
            // Looks at the service's requests at the moment of the call: true means that the
            // caller was told before any upload went out.
            fallbackCalledBeforeUpload = account.sent("POST", u"/api/asr"_s).isEmpty();
        };
        const std::stop_token token = stop ? stop->get_token() : std::stop_token();
        const QString target = u"英语"_s;
        auto processing = pipeline.stopAndProcess(kSession, mode, target, {}, onCaptureStopped,
                                                  onFallback, token);
        co_return co_await std::move(processing);
    }

    static void playTone(double seconds)
    {
        // Cases of other programs share the one null sink: take turns.
        QLockFile sinkLock(QDir::tempPath() + u"/velliper-test-null-sink.lock"_s);
        // Zero keeps a lock from going stale by age. Otherwise a program waiting its turn could
        // take the lock from a slow holder and mix its tone into the other's recording.
        sinkLock.setStaleLockTime(0);
        EXPECT_TRUE(sinkLock.tryLock(120000));
        QAudioFormat format;
        format.setSampleRate(48000);
        format.setChannelCount(1);
        format.setSampleFormat(QAudioFormat::Int16);
        // Two bytes per 16-bit mono sample: 1.0 s gives 48000 samples and 96000 bytes. The buffer
        // starts uninitialised because the loop below writes every sample.
        QByteArray data(qsizetype(seconds * 48000) * 2, Qt::Uninitialized);
        auto* samples = reinterpret_cast<qint16*>(data.data());
        for (qsizetype i = 0; i < data.size() / 2; ++i)
            samples[i] = qint16(9000 * std::sin(2 * M_PI * 220 * double(i) / 48000));
        QBuffer source(&data);
        source.open(QIODevice::ReadOnly);
        QAudioSink sink(QMediaDevices::defaultAudioOutput(), format);
        sink.start(&source);
        // The end of the buffer means that the sink has read everything, not that it has been
        // heard. The wait runs the event loop, so capture goes on meanwhile.
        EXPECT_TRUE(waitUntil([&] { return source.atEnd(); }, 20000));
        spinEventLoop(600); // the sink's own buffer and the monitor's latency
        sink.stop();
    }

    int captureStopped = 0;
    // Esc while the recording is being processed.
    std::stop_source* cancelWhenCaptureStops = nullptr;
    std::optional<std::chrono::steady_clock::time_point> cancelledAt;
    // Has three states: no value when the fallback callback never came, true when it came before
    // the upload, false when it came too late.
    std::optional<bool> fallbackCalledBeforeUpload;
    DiagnosticEvents events;
};

TEST_F(CapturePipeline, StreamsTheCaptureAndKeepsItForRecoveryAndDiagnostics)
{
    REQUIRE_PULSEAUDIO();
    serveStream(service(), uR"({"type":"final","text":"流式的文本","audioSeconds":1.2})"_s);
    cleanUpAs(u"整理后的流式文本"_s);
    StreamingVoicePipeline pipeline(configuration());

    auto task = record(pipeline, Mode::WrittenCleanup, 1.0);
    const VoiceProcessingResult result = QCoro::waitFor(task);
    EXPECT_EQ(result.rawText, u"流式的文本"_s);
    EXPECT_EQ(result.outputText, u"整理后的流式文本"_s);
    EXPECT_EQ(result.note, u"已整理为书面表达"_s);
    EXPECT_EQ(captureStopped, 1);
    // Tests that the optional is empty, that is, that the callback was never called.
    EXPECT_FALSE(fallbackCalledBeforeUpload);
    EXPECT_TRUE(account.sent("POST", u"/api/asr"_s).isEmpty());

    // The stream carried the recording's id and the tone (the trimmer keeps voiced audio).
    const auto connections = service().webSocketConnections();
    ASSERT_EQ(connections.size(), 1);
    EXPECT_EQ(connections[0].header("X-Velliper-ASR-Request-ID"), kSession.toUtf8());
    // The recording format has 32000 bytes per second, so this asks for 25600 bytes out of a tone
    // of one second. The margin leaves room for trimming.
    EXPECT_GE(connections[0].binaryBytes(), qint64(0.8 * 32000));

    // The whole capture is kept for a retry and as a diagnostic pair whose two files are equal.
    ASSERT_TRUE(result.recoveryID);
    const auto kept = recovery->item(*result.recoveryID);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->sessionID, kSession);
    EXPECT_EQ(kept->mode, Mode::WrittenCleanup);
    EXPECT_GE(kept->audioSeconds, 1.0);
    // Asks for up to five although one is expected, so that a surplus pair would be noticed.
    const auto pairs = diagnostics->items(5);
    ASSERT_EQ(pairs.size(), 1);
    EXPECT_EQ(pairs[0].audioBytes, kept->audioBytes);
    EXPECT_EQ(pairs[0].processedAudioBytes, kept->audioBytes);
    EXPECT_EQ(pairs[0].outputText, u"整理后的流式文本"_s);

    // The recognition, under way while the recording was kept, is taken only after it.
    const QStringList sequence = events.sequence();
    const qsizetype started = sequence.indexOf(u"stage:asr_start:"_s + *result.recoveryID);
    ASSERT_GE(started, 0) << sequence.join(u' ').toStdString();
    EXPECT_GT(sequence.indexOf(u"asr_stream_succeeded"_s), started);
    // `indexOf` gives -1 for a missing event, which would pass the "less than" check below. This
    // line makes sure that the event exists at all.
    EXPECT_GT(sequence.indexOf(u"mac_voice_recovery_saved"_s), -1);
    EXPECT_LT(sequence.indexOf(u"mac_voice_recovery_saved"_s), started);

    const auto stream = events.named(u"asr_stream_succeeded"_s);
    ASSERT_EQ(stream.size(), 1u);
    // This is the service's own figure, 1.2 in the scripted message, printed with three decimals.
    // The original length is computed from the kept bytes instead, so the two values may differ.
    EXPECT_EQ(stream[0].value(u"audio_seconds"_s), u"1.200"_s);
    EXPECT_EQ(stream[0].value(u"original_audio_seconds"_s),
              QString::number(kept->audioBytes / 32000.0, 'f', 3));
}

TEST_F(CapturePipeline, AFailedStreamFallsBackToOneUploadAfterTellingTheCaller)
{
    REQUIRE_PULSEAUDIO();
    WebSocketScript refused;
    // The handshake is refused, so the stream fails before the service accepts any audio, and the
    // text can only come from the upload route.
    refused.handshake = WebSocketScript::Handshake::Refuse;
    refused.refuseStatus = 503;
    service().setWebSocketScript(refused);
    service().setRoute("POST", "api/asr", answerText(u"上传的文本"_s));
    cleanUpAs(u"上传的文本"_s);
    StreamingVoicePipeline pipeline(configuration());

    auto task = record(pipeline, Mode::OralTranscript, 0.6);
    const VoiceProcessingResult result = QCoro::waitFor(task);
    EXPECT_EQ(result.rawText, u"上传的文本"_s);
    EXPECT_EQ(result.note, u"保留口语表达"_s);
    EXPECT_EQ(fallbackCalledBeforeUpload, true);
    const auto uploads = account.sent("POST", u"/api/asr"_s);
    ASSERT_EQ(uploads.size(), 1);
    // The upload carries the same id as the stream would have.
    EXPECT_EQ(uploads[0].header("X-Velliper-ASR-Request-ID"), kSession.toUtf8());
    ASSERT_EQ(events.named(u"asr_stream_fallback"_s).size(), 1u);
    ASSERT_TRUE(result.recoveryID);
    EXPECT_TRUE(recovery->item(*result.recoveryID));
}

TEST_F(CapturePipeline, WithoutAStreamURLTheRecordingIsUploadedWithoutAFallback)
{
    REQUIRE_PULSEAUDIO();
    service().setRoute("POST", "api/asr", answerText(u"一次上传"_s));
    cleanUpAs(u"一次上传"_s);
    auto c = configuration();
    // An ftp address cannot serve as a stream address, so the pipeline goes straight to the
    // upload. No stream was tried, hence no fallback is reported either.
    c.streamingBaseURL = QUrl(u"ftp://example.invalid/"_s);
    StreamingVoicePipeline pipeline(c);

    auto task = record(pipeline, Mode::OralTranscript, 0.4);
    const VoiceProcessingResult result = QCoro::waitFor(task);
    EXPECT_EQ(result.rawText, u"一次上传"_s);
    ASSERT_TRUE(result.recoveryID);
    const QStringList sequence = events.sequence();
    const qsizetype started = sequence.indexOf(u"stage:asr_start:"_s + *result.recoveryID);
    ASSERT_GE(started, 0) << sequence.join(u' ').toStdString();
    // The upload waits for the recording to be kept: its events come after the stage.
    EXPECT_GT(sequence.indexOf(u"asr_upload_start"_s), started);
    EXPECT_GT(sequence.indexOf(u"stage:asr_succeeded:"_s + *result.recoveryID), started);
    EXPECT_FALSE(fallbackCalledBeforeUpload);
    EXPECT_TRUE(events.named(u"asr_stream_fallback"_s).empty());
    EXPECT_TRUE(service().webSocketConnections().isEmpty());
}

TEST_F(CapturePipeline, AStopDuringTheTailReturnsTheCancelledNoteAndLeavesCaptureAlone)
{
    REQUIRE_PULSEAUDIO();
    serveStream(service(), uR"({"type":"final","text":"不会用到"})"_s);
    StreamingVoicePipeline pipeline(configuration());
    std::stop_source stop;
    // Requested before recording even starts, so the token is already stopped when
    // `stopAndProcess` receives it.
    stop.request_stop();

    auto task = record(pipeline, Mode::Translation, 0.2, &stop);
    const VoiceProcessingResult result = QCoro::waitFor(task);
    EXPECT_EQ(result.note, u"本次翻译已取消"_s);
    EXPECT_TRUE(result.rawText.isEmpty());
    EXPECT_FALSE(result.recoveryID);
    // The cancelled call returns before it stops the capture: the callback has not run and the
    // client is still monitoring. Ending the capture is left to the caller, as the last line does.
    EXPECT_EQ(captureStopped, 0);
    EXPECT_TRUE(pipeline.asrClient().isMonitoring());
    pipeline.cancelRecording(kSession);
}

// Esc once capture has stopped, whatever the service would still do with the stream: the stream
// is closed at once (not at the final text's time-out), and nothing new goes to the service.
enum class StreamEnd {
    AnswersLate, // the final text, 10 s after the finish
    FailsLate, // the connection reset, 10 s after the finish
    NeverAnswers,
};

struct CancelCase : NamedCase
{
    StreamEnd end;
};

class CancelWhileProcessing : public CapturePipeline,
                              public ::testing::WithParamInterface<CancelCase>
{
};

TEST_P(CancelWhileProcessing, ClosesTheStreamAtOnceAndStartsNoUpload)
{
    REQUIRE_PULSEAUDIO();
    WebSocketScript script;
    script.rules
        = {WebSocketRule::onConnected({WebSocketAction::sendText(uR"({"type":"ready"})"_s)})};
    // NeverAnswers adds no rule for "finish", so that service stays silent after its ready
    // message.
    if (GetParam().end == StreamEnd::AnswersLate)
        script.rules.append(WebSocketRule::onText(
            u"finish"_s,
            {WebSocketAction::sendText(uR"({"type":"final","text":"流式的文本"})"_s, 10000)}));
    if (GetParam().end == StreamEnd::FailsLate)
        script.rules.append(WebSocketRule::onText(u"finish"_s, {WebSocketAction::abort(10000)}));
    service().setWebSocketScript(script);
    // Upload and clean-up would both succeed if they were called. Their absence below is therefore
    // the pipeline's decision and not a result of a failing service.
    service().setRoute("POST", "api/asr", answerText(u"上传的文本"_s));
    cleanUpAs(u"整理后的流式文本"_s);
    StreamingVoicePipeline pipeline(configuration());
    std::stop_source cancel;
    // The same source is passed to `record`, so the request made in the callback reaches the
    // pipeline through its token.
    cancelWhenCaptureStops = &cancel;

    auto task = record(pipeline, Mode::WrittenCleanup, 0.6, &cancel);
    const VoiceProcessingResult result = QCoro::waitFor(task);
    ASSERT_TRUE(cancelledAt);
    // Far below the 10 s of the service and the 25 s of the final time-out, with room for load.
    const auto closed = [&] {
        const auto connections = service().webSocketConnections();
        return connections.size() == 1 && connections[0].disconnected;
    };
    EXPECT_TRUE(waitUntil(closed, 10000));
    // The poll above allows 10 s, but this is the real limit. At 5 s it lies below the service's
    // delayed answer, so a close caused by that answer cannot pass.
    EXPECT_LT(std::chrono::steady_clock::now() - *cancelledAt, std::chrono::seconds(5))
        << "the stream stayed open after the cancel";
    // A received close code shows an orderly WebSocket close, as opposed to a connection that
    // merely dropped.
    EXPECT_TRUE(service().webSocketConnections()[0].closeCodeReceived) << "closed by the client";

    spinEventLoop(1000); // an upload would have been sent by now
    EXPECT_TRUE(account.sent("POST", u"/api/asr"_s).isEmpty()) << "nothing new after the cancel";
    EXPECT_TRUE(account.sent("POST", u"/api/process-text"_s).isEmpty());
    EXPECT_FALSE(fallbackCalledBeforeUpload) << "the panel is not told of an upload";
    EXPECT_EQ(result.note, u"本次整理已取消"_s);
    EXPECT_TRUE(result.rawText.isEmpty());
    // Unlike a stop before the capture has ended, this cancel comes when there is a complete
    // recording, and the result still names it.
    ASSERT_TRUE(result.recoveryID);
    EXPECT_TRUE(recovery->item(*result.recoveryID)) << "kept for a retry by hand";
}

INSTANTIATE_TEST_SUITE_P(Stream, CancelWhileProcessing,
                         ::testing::Values(CancelCase {{"AnswersLate"}, StreamEnd::AnswersLate},
                                           CancelCase {{"FailsLate"}, StreamEnd::FailsLate},
                                           CancelCase {{"NeverAnswers"}, StreamEnd::NeverAnswers}),
                         CaseName());

} // namespace
