/*
 * Feeds made-up levels and times to SilentInputDetector, and byte streams cut at awkward places to
 * AudioFrameAligner, and compares the answers with values worked out by hand. The detector gets
 * levels, the current time and the segment's start, and answers with the silent stretch when it
 * wants a rebuild. Both classes carry state from call to call, so the order of chunks and reads is
 * part of each case. The last test passes the aligner's output on to AudioConverter.
 */
#include "PcmTestSignals.h"
#include "speech/AudioFrameAligner.h"
#include "speech/SilentInputDetector.h"

#include <QtEndian>

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <numbers>

using namespace velliper;

namespace {

// RMS comes first and peak second, the order that the threshold cases below also use.
constexpr AudioLevelMetrics kSilent {0.0f, 0.0f};
constexpr AudioLevelMetrics kLoud {0.1f, 0.3f};

// A chunk `at` seconds into the segment, and the rebuild it should ask for (the silent stretch).
struct Chunk
{
    double at;
    AudioLevelMetrics levels;
    // Left empty, it says that the detector must ask for nothing at this chunk.
    std::optional<double> rebuild = std::nullopt;
};

} // namespace

TEST(SilentInputDetector, AsksForOneRebuildAfterAStretchOfDigitalSilence)
{
    // The thresholds come from the defaults, so the cases at and just above them follow a change
    // of the defaults.
    const SilentInputDetectorConfig defaults;
    const double peak = defaults.peakThreshold;
    const double rms = defaults.rmsThreshold;
    struct Case
    {
        const char* name;
        // The stretch counts from the first silent chunk after the grace, not from the segment's
        // start. In the first case it opens at 0.5, so 2.5 - 0.5 = 2.0 brings the request. In the
        // second the chunk at 0.375 is still within the grace, so it opens at 2.25 and the request
        // comes at 4.25.
        std::vector<Chunk> chunks;
    };
    // Times in quarters of a second, which add up exactly.
    const std::vector<Case> table = {
        {"silent from the start",
         {{0.125, kSilent},
          {0.25, kSilent},
          {0.5, kSilent},
          {2.25, kSilent},
          {2.5, kSilent, 2.0},
          {5.0, kSilent},
          {9.0, kSilent}}},
        {"the grace is not judged",
         {{0.375, kSilent}, {2.25, kSilent}, {4.0, kSilent}, {4.25, kSilent, 2.0}}},
        {"input ends the checks for the segment",
         {{0.5, kSilent}, {1.0, kLoud}, {3.0, kSilent}, {6.0, kSilent}}},
        {"loud in the grace does not count", {{0.25, kLoud}, {0.5, kSilent}, {2.5, kSilent, 2.0}}},
        {"levels at the thresholds are silence",
         {{0.5, {float(rms), float(peak)}}, {2.5, {float(rms), float(peak)}, 2.0}}},
        {"a peak just above is input",
         {{0.5, {0.0f, std::nextafter(float(peak), 1.0f)}}, {2.5, kSilent}, {5.0, kSilent}}},
        {"an rms just above is input",
         {{0.5, {std::nextafter(float(rms), 1.0f), 0.0f}}, {2.5, kSilent}, {5.0, kSilent}}},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        // Each case needs its own detector, because one that has asked stays quiet for the rest of
        // the segment.
        SilentInputDetector detector;
        // A start other than zero shows that times are taken relative to the segment. 1024 plus
        // eighths is exact in a double, so the stretches can be compared for equality.
        const double start = 1024.0;
        for (const Chunk& chunk : c.chunks) {
            const auto asked = detector.update(chunk.levels, start + chunk.at, start);
            ASSERT_EQ(asked.has_value(), chunk.rebuild.has_value()) << "at " << chunk.at;
            if (asked) {
                EXPECT_EQ(*asked, *chunk.rebuild);
            }
        }
    }
}

TEST(SilentInputDetector, ResetStartsASegmentOverAndClearingForgetsOnlyTheStretch)
{
    SilentInputDetectorConfig config;
    config.silent = Seconds(1.0);
    SilentInputDetector detector(config);
    EXPECT_FALSE(detector.update(kSilent, 0.5, 0.0));
    EXPECT_TRUE(detector.update(kSilent, 1.5, 0.0));
    EXPECT_FALSE(detector.update(kSilent, 9.0, 0.0)); // once per segment

    // Without the reset, the request made at 1.5 would keep the detector quiet in the segment that
    // starts at 10.0.
    detector.reset();
    EXPECT_FALSE(detector.update(kSilent, 10.5, 10.0));
    // Forgets the stretch opened at 10.5, which would otherwise reach 1.0 s at 11.5 and make the
    // check at 11.9 fail. Counted from 11.0, 11.9 is still short and 12.0 is exactly enough.
    detector.clearSilentStretch();
    EXPECT_FALSE(detector.update(kSilent, 11.0, 10.0)); // a new stretch starts here
    EXPECT_FALSE(detector.update(kSilent, 11.9, 10.0));
    EXPECT_TRUE(detector.update(kSilent, 12.0, 10.0));
}

TEST(AudioFrameAligner, KeepsThePartOfAFrameThatAReadEndedInside)
{
    // Each byte holds its own index, so a lost, repeated or swapped byte shows in the comparison.
    QByteArray stream(64, Qt::Uninitialized);
    for (qsizetype i = 0; i < stream.size(); ++i)
        stream[i] = char(i);
    struct Case
    {
        int frameBytes;
        // The reads of a case must add up to the 64 bytes of the stream. With 8-byte frames, the
        // first 5 bytes hold no whole frame; 7 more make 12, one frame and 4 bytes left over.
        std::vector<qsizetype> reads;
    };
    for (const Case& c : {Case {8, {5, 7, 4, 16, 3, 29}}, Case {6, {1, 1, 1, 1, 1, 1, 58}},
                          Case {4, {64}}, Case {0, {3, 61}}}) {
        SCOPED_TRACE(c.frameBytes);
        AudioFrameAligner aligner(c.frameBytes);
        QByteArray out;
        qsizetype offset = 0;
        for (const qsizetype n : c.reads) {
            const QByteArray whole = aligner.take(QByteArrayView(stream).sliced(offset, n));
            if (c.frameBytes > 0) {
                EXPECT_EQ(whole.size() % c.frameBytes, 0);
            }
            out += whole;
            offset += n;
        }
        // 64 bytes in frames of 6 leave 4 pending. A frame size of zero means that the bytes pass
        // straight through, and it must not reach the modulo.
        const qsizetype kept = c.frameBytes > 0 ? stream.size() % c.frameBytes : 0;
        EXPECT_EQ(aligner.pendingBytes(), kept);
        EXPECT_EQ(out, stream.left(stream.size() - kept));
    }
    AudioFrameAligner aligner(8);
    aligner.take(QByteArray(5, 'x'));
    // If the five old bytes stayed, the next take would return them followed by only three of the
    // new ones.
    aligner.reset(8);
    EXPECT_EQ(aligner.take(QByteArray(8, 'y')), QByteArray(8, 'y'));
}

TEST(AudioFrameAligner, ReadsCutInsideFramesStillConvertToTheSignal)
{
    // Stereo float32 at 48 kHz, a 0.5 sine on both channels: 8 bytes a frame, so most cuts fall
    // inside a frame. Read from the middle of a sample, the floats would be noise far louder
    // than the tone.
    const AudioStreamDescription format = velliper::test::floatFormat(48000, 2);
    std::vector<float> samples(4800 * 2);
    // i / 2 is an integer division, so the left and right samples of a frame get the same time.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(0.5 * std::sin(2 * std::numbers::pi * 440.0 * double(i / 2) / 48000.0));
    QByteArray native(qsizetype(samples.size() * 4), Qt::Uninitialized);
    std::memcpy(native.data(), samples.data(), size_t(native.size()));

    AudioConverter converter;
    AudioFrameAligner aligner(8);
    QByteArray converted;
    int reads = 0;
    for (qsizetype offset = 0; offset < native.size(); ++reads) {
        // 1001 is 125 frames and one byte, so the cut moves on by a byte with each read and passes
        // through every position in a frame.
        const qsizetype n = std::min<qsizetype>(1001, native.size() - offset); // never whole
        const QByteArray frames = aligner.take(QByteArrayView(native).sliced(offset, n));
        // The view points into `frames`, which therefore has to live until convert returns.
        const CapturedAudioBuffer buffer {
            format, frames.size() / 8, {AudioBufferView {frames.constData(), frames.size()}}};
        converted += converter.convert(buffer).pcm;
        offset += n;
    }
    EXPECT_EQ(aligner.pendingBytes(), 0);
    // 4,800 frames at 48 kHz are 1,600 samples at 16 kHz; a read boundary may cost one.
    EXPECT_NEAR(double(converted.size() / 2), 1600.0, double(reads));
    for (qsizetype i = 0; i < converted.size() / 2; ++i) {
        const int sample = qFromLittleEndian<qint16>(converted.constData() + 2 * i);
        // 0.5 of full scale is 16384, the most the tone can reach.
        ASSERT_LE(std::abs(sample), 16384) << "sample " << i;
    }
}
