// The audio front end, per core: each benchmark processes one second of audio per iteration and
// reports "x_realtime", the seconds of audio handled per second of CPU time.
#include "speech/ASRRealtimePCMTrimmer.h"
#include "speech/AudioConversion.h"
#include "speech/VoiceActivityMeter.h"
#include "speech/VoicePauseCompressor.h"

#include <QtEndian>

#include <benchmark/benchmark.h>
#include <cmath>
#include <numbers>
#include <vector>

using namespace velliper;

namespace {

// Speech-like: an amplitude-modulated tone with pauses, as 16 kHz s16le.
QByteArray speechLikePcm16k(double seconds)
{
    const qint64 n = qint64(seconds * 16000);
    QByteArray out(n * 2, Qt::Uninitialized);
    for (qint64 i = 0; i < n; ++i) {
        const double t = double(i) / 16000.0;
        const bool voiced = std::fmod(t, 2.0) < 1.3;
        const double v = voiced ? 9000 * (1 + 0.5 * std::sin(2 * std::numbers::pi * 4 * t))
                * std::sin(2 * std::numbers::pi * 220 * t) / 1.5
                                : 30 * std::sin(2 * std::numbers::pi * 50 * t);
        qToLittleEndian<qint16>(qint16(v), out.data() + 2 * i);
    }
    return out;
}

void setRealtime(benchmark::State& state, double audioSecondsPerIteration)
{
    state.counters["x_realtime"] = benchmark::Counter(
        audioSecondsPerIteration * double(state.iterations()), benchmark::Counter::kIsRate);
}

// 48 kHz float32 stereo to 16 kHz s16 mono, delivered in 10 ms buffers.
void BM_Conversion48kFloatStereo(benchmark::State& state)
{
    constexpr int kFrames = 480;
    std::vector<float> buffer(kFrames * 2);
    for (int i = 0; i < kFrames; ++i)
        buffer[2 * i] = buffer[2 * i + 1]
            = float(0.3 * std::sin(2 * std::numbers::pi * 220 * i / 48000.0));
    AudioStreamDescription format;
    format.sampleRate = 48000;
    format.formatFlags = AudioStreamDescription::kFlagFloat;
    format.channelsPerFrame = 2;
    format.bitsPerChannel = 32;
    format.bytesPerFrame = 8;
    const CapturedAudioBuffer captured {
        format,
        kFrames,
        {AudioBufferView {reinterpret_cast<const char*>(buffer.data()),
                          qsizetype(buffer.size() * 4)}}};
    AudioConverter converter;
    for (auto _ : state) {
        for (int b = 0; b < 100; ++b) { // one second
            auto out = converter.convert(captured);
            benchmark::DoNotOptimize(out.pcm.constData());
        }
    }
    setRealtime(state, 1.0);
}
BENCHMARK(BM_Conversion48kFloatStereo);

// Level of every 100 ms chunk and one meter step per chunk, as capture does.
void BM_Meter(benchmark::State& state)
{
    const QByteArray pcm = speechLikePcm16k(1.0);
    VoiceActivityMeter meter(VoiceActivityMeterConfig::microphoneCapture());
    for (auto _ : state) {
        for (qsizetype offset = 0; offset < pcm.size(); offset += 3200) {
            const auto level = audioLevelMetrics(pcm.mid(offset, 3200));
            benchmark::DoNotOptimize(meter.update(level.rms, level.peak, 0.1));
        }
    }
    setRealtime(state, 1.0);
}
BENCHMARK(BM_Meter);

// The streaming trimmer over 60 s of speech and pauses, fed in 100 ms chunks.
void BM_RealtimeTrimmer(benchmark::State& state)
{
    const QByteArray pcm = speechLikePcm16k(60.0);
    std::vector<QByteArray> chunks;
    for (qsizetype offset = 0; offset < pcm.size(); offset += 3200)
        chunks.push_back(pcm.mid(offset, 3200));
    for (auto _ : state) {
        ASRRealtimePCMTrimmer trimmer;
        for (const auto& chunk : chunks)
            benchmark::DoNotOptimize(trimmer.append(chunk));
        benchmark::DoNotOptimize(trimmer.finish());
    }
    setRealtime(state, 60.0);
}
BENCHMARK(BM_RealtimeTrimmer);

// The pause compressor over a 60 s recording.
void BM_PauseCompressor(benchmark::State& state)
{
    const QByteArray pcm = speechLikePcm16k(60.0);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            VoicePauseCompressor::compress(pcm, 16000, VoicePauseCompressionConfig {}));
    setRealtime(state, 60.0);
}
BENCHMARK(BM_PauseCompressor);

} // namespace

BENCHMARK_MAIN();
