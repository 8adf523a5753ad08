#include "CaptureTestSupport.h"
#include "PcmTestSignals.h"
#include "StreamTestSupport.h"
#include "speech/ASRClient.h"
#include "speech/ASRStreamingSession.h"
#include "speech/VoicePauseCompressor.h"
#include "support/TestEnvironment.h"

#include <QAudioSink>
#include <QBuffer>
#include <QDir>
#include <QLockFile>
#include <QMediaDevices>

#include <cmath>
#include <csignal>
#include <gtest/gtest.h>
#include <numbers>

using namespace velliper;
using namespace velliper::test;

namespace {

// Speech-like bursts (an amplitude-modulated tone) and pauses, 48 kHz float32 stereo.
struct Part
{
    double seconds;
    bool voiced;
};
const std::vector<Part> kRecording
    = {{0.5, false}, {1.0, true}, {1.5, false}, {3.0, true}, {0.6, false}};

QByteArray recording48kStereo()
{
    QByteArray out;
    qint64 n = 0;
    for (const auto& part : kRecording) {
        const qint64 frames = qint64(part.seconds * 48000);
        for (qint64 i = 0; i < frames; ++i, ++n) {
            const double t = double(n) / 48000.0;
            float v = 0;
            if (part.voiced)
                v = float(0.3 * (1 + 0.5 * std::sin(2 * std::numbers::pi * 4 * t))
                          * std::sin(2 * std::numbers::pi * 220 * t));
            out.append(reinterpret_cast<const char*>(&v), 4);
            out.append(reinterpret_cast<const char*>(&v), 4);
        }
    }
    return out;
}

bool pulseAudioAvailable()
{
    return !QMediaDevices::defaultAudioInput().isNull()
        && !QMediaDevices::defaultAudioOutput().isNull();
}

// Fails without a sound server: tools/test-session starts one.
#define REQUIRE_PULSEAUDIO()                                                                       \
    ASSERT_TRUE(pulseAudioAvailable())                                                             \
        << "no PulseAudio server reachable; run the tests through tools/test-session"

// 20 ms frames of 16 kHz mono s16le: true where the frame is voiced.
std::vector<bool> voicedFrames(const QByteArray& pcm)
{
    std::vector<bool> out;
    for (qsizetype offset = 0; offset + 640 <= pcm.size(); offset += 640) {
        double sum = 0;
        for (qsizetype i = 0; i < 320; ++i) {
            const double v = sampleAt(pcm, offset / 2 + i);
            sum += v * v;
        }
        out.push_back(std::sqrt(sum / 320) > 1000);
    }
    return out;
}

// Lengths in seconds of the voiced runs and of the pauses between them.
struct Runs
{
    std::vector<double> voiced;
    std::vector<double> pauses;
};

Runs runsOf(const QByteArray& pcm)
{
    Runs runs;
    const auto frames = voicedFrames(pcm);
    size_t i = 0;
    while (i < frames.size() && !frames[i])
        ++i;
    while (i < frames.size()) {
        size_t j = i;
        while (j < frames.size() && frames[j])
            ++j;
        runs.voiced.push_back(double(j - i) * 0.02);
        size_t k = j;
        while (k < frames.size() && !frames[k])
            ++k;
        if (k < frames.size())
            runs.pauses.push_back(double(k - j) * 0.02);
        i = k;
    }
    return runs;
}

// Plays the recording into the default sink (the null sink) and captures its monitor. With a
// hold, the sound server stops answering for that long once the capture runs, as a server busy
// elsewhere or a device waking from suspend does, before the recording plays.
QByteArray playAndCapture(ASRClient& client, std::chrono::milliseconds hold = {})
{
    // Test cases run in parallel processes but share the one null sink: take turns.
    QLockFile sinkLock(QDir::tempPath() + QStringLiteral("/velliper-test-null-sink.lock"));
    sinkLock.setStaleLockTime(0);
    EXPECT_TRUE(sinkLock.tryLock(120000));
    client.startMonitoring();
    client.beginSegment();
    if (hold.count() > 0) {
        const pid_t server = qEnvironmentVariableIntValue("VELLIPER_TEST_PULSE_PID");
        EXPECT_GT(server, 0) << "the test session names its sound server";
        ::kill(server, SIGSTOP);
        spinEventLoop(int(hold.count()));
        ::kill(server, SIGCONT);
    }
    QByteArray data = recording48kStereo();
    QBuffer source(&data);
    source.open(QIODevice::ReadOnly);
    QAudioFormat format;
    format.setSampleRate(48000);
    format.setChannelCount(2);
    format.setSampleFormat(QAudioFormat::Float);
    QAudioSink sink(QMediaDevices::defaultAudioOutput(), format);
    spinEventLoop(300);
    sink.start(&source);
    EXPECT_TRUE(waitUntil([&] { return source.atEnd(); }, 20000));
    spinEventLoop(1200); // the sink's own buffer and the monitor's latency
    sink.stop();
    const QByteArray pcm = client.finishSegment();
    client.stopMonitoring();
    return pcm;
}

} // namespace

TEST(PulseAudioCapture, CapturesTheMonitorAs16kMonoWithItsBurstsAndPauses)
{
    REQUIRE_PULSEAUDIO();
    auto events = std::make_shared<RecordedSpeechEvents>();
    ASRClient client;
    const QByteArray pcm = playAndCapture(client);

    // Duration: at least the recording, not much more than the time spent capturing.
    EXPECT_GE(pcm.size(), qsizetype(6.6 * 32000 * 0.95));
    EXPECT_LE(pcm.size(), qsizetype(15 * 32000));
    const auto formats = events->named(QStringLiteral("audio_input_lifecycle"));
    bool sawFormat = false;
    for (const auto& a : formats)
        sawFormat |= a.value(QStringLiteral("phase")) == QLatin1String("input_native_format_ready");
    EXPECT_TRUE(sawFormat);

    // Levels: two bursts of 1.0 s and 3.0 s around a 1.5 s pause; the tone's peak is near 0.45
    // of full scale after the stereo mix.
    const Runs runs = runsOf(pcm);
    ASSERT_EQ(runs.voiced.size(), 2u);
    EXPECT_NEAR(runs.voiced[0], 1.0, 0.1);
    EXPECT_NEAR(runs.voiced[1], 3.0, 0.1);
    ASSERT_EQ(runs.pauses.size(), 1u);
    EXPECT_NEAR(runs.pauses[0], 1.5, 0.1);
    int peak = 0;
    for (int v : samples(pcm))
        peak = std::max(peak, std::abs(v));
    EXPECT_NEAR(peak / 32767.0, 0.45, 0.05);

    // The streaming trimmer keeps 200 ms at each end of the pause.
    ASRRealtimePCMTrimmer trimmer;
    QByteArray trimmed = trimmer.append(pcm);
    trimmed += trimmer.finish();
    const Runs trimmedRuns = runsOf(trimmed);
    ASSERT_EQ(trimmedRuns.pauses.size(), 1u);
    EXPECT_NEAR(trimmedRuns.pauses[0], 0.4, 0.05);
    EXPECT_NEAR(trimmedRuns.voiced[0], 1.0, 0.1);

    // The pause compressor keeps 520 ms of it (the last 2.5 s are protected).
    const auto compressed
        = VoicePauseCompressor::compress(pcm, 16000, VoicePauseCompressionConfig {});
    const Runs compressedRuns = runsOf(compressed.processedPCM);
    ASSERT_EQ(compressedRuns.pauses.size(), 1u);
    EXPECT_NEAR(compressedRuns.pauses[0], 0.52, 0.05);
    EXPECT_EQ(compressedRuns.voiced, runs.voiced);
}

TEST(PulseAudioCapture, CapturedAudioStreamsToTheServiceEndToEnd)
{
    REQUIRE_PULSEAUDIO();
    StandInService service;
    serve(
        service,
        {greets(),
         answersFinish(QStringLiteral(R"({"type":"final","text":"端到端","audioSeconds":6.1})"))});
    auto provider
        = makeStreamingRequestProvider(QStringLiteral("E2E00000-0000-4000-8000-000000000001"),
                                       QStringLiteral("oralTranscript"), streamBaseURL(service));
    ASRStreamingSession session(ASRRealtimeTrimConfig::voicePipeline(), *provider);
    ASRClient client;
    client.setOnPCMFrameCaptured([&](const QByteArray& chunk) { session.appendPCM(chunk); });
    const QByteArray pcm = playAndCapture(client);
    const auto result = session.finish();
    EXPECT_EQ(result.text, QStringLiteral("端到端"));
    EXPECT_EQ(result.audioSeconds, 6.1);

    // The service received exactly the trimmed capture, in 3,200-byte frames.
    ASRRealtimePCMTrimmer trimmer;
    QByteArray expected = trimmer.append(pcm);
    expected += trimmer.finish();
    if (expected.size() % 2)
        expected.chop(1);
    const StandInWebSocketLog log = service.webSocketConnections().value(0);
    EXPECT_EQ(log.header("X-Velliper-ASR-Request-ID"),
              QByteArray("E2E00000-0000-4000-8000-000000000001"));
    EXPECT_EQ(receivedAudio(log), expected);
    const auto sizes = frameSizes(log);
    for (size_t i = 0; i + 1 < sizes.size(); ++i)
        EXPECT_EQ(sizes[i], 3200);
    EXPECT_EQ(result.trimmedSilenceRuns, trimmer.removedSilenceRuns());
    EXPECT_EQ(result.sentAudioSeconds, double(expected.size()) / 32000.0);
}

// A source whose first audio comes after the first-buffer watchdog, in long fragments, as a
// device waking from suspend or a busy server with a long latency delivers it: the input still
// runs, and the whole recording is captured without a rebuild.
TEST(PulseAudioCapture, ASourceThatAnswersLateIsWaitedForAndKeptWhole)
{
    REQUIRE_PULSEAUDIO();
    auto events = std::make_shared<RecordedSpeechEvents>();
    // The client library reads it when the stream connects.
    qputenv("PULSE_LATENCY_MSEC", "800");
    ASRClient client;
    const QByteArray pcm = playAndCapture(client, std::chrono::milliseconds(900));
    qunsetenv("PULSE_LATENCY_MSEC");

    const auto first = events->named(QStringLiteral("audio_first_buffer_received"));
    ASSERT_FALSE(first.empty());
    EXPECT_GT(first[0].value(QStringLiteral("since_engine_start_ms")).toDouble(), 450)
        << "the first audio came late";
    EXPECT_TRUE(events->named(QStringLiteral("audio_first_buffer_missing_restart")).empty());
    EXPECT_TRUE(events->named(QStringLiteral("audio_input_stalled_restart")).empty());
    const Runs runs = runsOf(pcm);
    ASSERT_EQ(runs.voiced.size(), 2u);
    EXPECT_NEAR(runs.voiced[0], 1.0, 0.1);
    EXPECT_NEAR(runs.voiced[1], 3.0, 0.1);
}
