/*
 * Feeds hand-built capture buffers to AudioConverter and checks the mono 16-bit PCM it returns,
 * which the sample counts place at 16 kHz. Small builders turn a format, raw bytes and a frame
 * count into one buffer; a test converts it and reads the result's pcm, newFormat or failure. The
 * converter carries a resample position from one call to the next, so the tests of that state
 * reuse one instance and the others start with a fresh one. The last test measures peak and RMS on
 * PCM directly, without a converter.
 */
#include "speech/AudioConversion.h"

#include "PcmTestSignals.h"

#include <QtEndian>

#include <cstring>
#include <gtest/gtest.h>

using namespace velliper;
using namespace velliper::test;

namespace {

using ASD = AudioStreamDescription;

// Describes packed samples: bytesPerFrame covers all channels, so 24-bit stereo gives 24 / 8 * 2 =
// 6. A planar caller has to set it back to the size of one channel.
ASD intFormat(double rate, quint32 channels, quint32 bits, bool bigEndian = false)
{
    ASD f;
    f.sampleRate = rate;
    f.formatFlags = ASD::kFlagSignedInteger | (bigEndian ? ASD::kFlagBigEndian : 0);
    f.channelsPerFrame = channels;
    f.bitsPerChannel = bits;
    f.bytesPerFrame = bits / 8 * channels;
    return f;
}

QByteArray floats(const std::vector<float>& values)
{
    QByteArray out(qsizetype(values.size() * 4), Qt::Uninitialized);
    std::memcpy(out.data(), values.data(), size_t(out.size()));
    return out;
}

// The view is built from a raw pointer and a size, so callers hold the bytes in a named QByteArray
// until convert has returned.
CapturedAudioBuffer interleaved(const ASD& format, const QByteArray& data, qint64 frames)
{
    return CapturedAudioBuffer {format, frames, {AudioBufferView {data.constData(), data.size()}}};
}

} // namespace

TEST(AudioConversion, FormatSignature)
{
    EXPECT_EQ(audioFormatSignature(floatFormat(48000, 1)),
              QStringLiteral("48000.0Hz 1ch float32 le interleaved bpf=4"));
    EXPECT_EQ(audioFormatSignature(intFormat(44100, 2, 24, true)),
              QStringLiteral("44100.0Hz 2ch int24 be interleaved bpf=6"));
    ASD unsignedPlanar = intFormat(8000, 2, 8);
    // Assigning the flags, not adding to them, drops the signed bit that intFormat set, which is
    // why the text reads pcm8 and not int8.
    unsignedPlanar.formatFlags = ASD::kFlagNonInterleaved;
    unsignedPlanar.bytesPerFrame = 1;
    EXPECT_EQ(audioFormatSignature(unsignedPlanar),
              QStringLiteral("8000.0Hz 2ch pcm8 le planar bpf=1"));
}

struct RateCase
{
    const char* name;
    ASD format;
    qint64 frames;
    qsizetype outputSamples;
    double carriedPosition;
    qsizetype secondOutputSamples;
};

class AudioConversionRates : public ::testing::TestWithParam<RateCase>
{
};

// An output sample also needs the input frame after its position, so n frames serve positions
// below n - 1. At 48 kHz the step is 3: positions 0 to 1020 give 341 samples, and the next, 1023,
// still lies inside the 1024 frames, so 0 is carried and not -1. At 44.1 kHz the step is 2.75625:
// 372 samples lead to 1025.325, which carries 1.325, and from there the second call fits only 371.
TEST_P(AudioConversionRates, OutputSampleCountsAndCarriedPosition)
{
    const auto& c = GetParam();
    const QByteArray data(qsizetype(c.frames * c.format.bytesPerFrame), '\0');
    AudioConverter converter;
    auto first = converter.convert(interleaved(c.format, data, c.frames));
    EXPECT_EQ(first.pcm.size(), c.outputSamples * 2) << c.name;
    EXPECT_TRUE(first.newFormat.has_value());
    EXPECT_NEAR(converter.resamplePosition(), c.carriedPosition, 1e-9);
    auto second = converter.convert(interleaved(c.format, data, c.frames));
    EXPECT_EQ(second.pcm.size(), c.secondOutputSamples * 2);
    // A format is announced with the first buffer and not again while it stays the same.
    EXPECT_FALSE(second.newFormat.has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Rates, AudioConversionRates,
    ::testing::Values(RateCase {"float48k", floatFormat(48000, 1), 1024, 341, 0, 341},
                      RateCase {"same16k", floatFormat(16000, 1), 500, 499, 0, 499},
                      RateCase {"int16stereo44k", intFormat(44100, 2, 16), 1024, 372,
                                372 * 2.75625 - 1024, 371}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AudioConversion, StereoChannelsAreAveragedBeforeResampling)
{
    // 16 kHz int16 stereo: left 0.5, right -0.25 gives 0.125.
    QByteArray data;
    for (int i = 0; i < 4; ++i) {
        appendSample(data, 16384);
        appendSample(data, -8192);
    }
    AudioConverter converter;
    const auto out = converter.convert(interleaved(intFormat(16000, 2, 16), data, 4));
    // Four frames give three samples, or 6 bytes, since the last frame only serves as a neighbour.
    ASSERT_EQ(out.pcm.size(), 6);
    const float expected = (16384.0f / 32767.0f + -8192.0f / 32767.0f) / 2.0f;
    EXPECT_EQ(sampleAt(out.pcm, 0), qint16(expected * 32767.0f));
}

TEST(AudioConversion, PlanarFloatChannelsAreSummedAndHalved)
{
    const QByteArray left = floats({0.5f, 0.5f, 0.5f});
    const QByteArray right = floats({0.1f, 0.1f, 0.1f});
    CapturedAudioBuffer buffer {floatFormat(16000, 2, true),
                                3,
                                {AudioBufferView {left.constData(), left.size()},
                                 AudioBufferView {right.constData(), right.size()}}};
    AudioConverter converter;
    const auto out = converter.convert(buffer);
    ASSERT_EQ(out.pcm.size(), 4);
    EXPECT_EQ(sampleAt(out.pcm, 0), qint16((0.5f + 0.1f) * 0.5f * 32767.0f));
}

// NaN is expected to come out as 32767. The fourth result must stay -32767 although the input
// after it is NaN, and the sixth value yields no sample of its own.
TEST(AudioConversion, ValuesBeyondFullScaleClampToPlusMinus32767)
{
    const QByteArray data = floats({3.0f, 3.0f, -7.0f, -7.0f, std::nanf(""), std::nanf("")});
    AudioConverter converter;
    const auto out = converter.convert(interleaved(floatFormat(16000, 1), data, 6));
    EXPECT_EQ(samples(out.pcm), (std::vector<int> {32767, 32767, -32767, -32767, 32767}));
}

// 0xC00000 read as signed 24-bit is -4194304 out of 8388608, and -1073741824 is the same share of
// 2^31, so both mean -0.5. Scaled by 32767 that is -16383.5, which the cast cuts to -16383.
TEST(AudioConversion, IntegerDepthsAndByteOrdersDecodeAlike)
{
    // Half scale negative in each encoding.
    QByteArray be24("\xC0\x00\x00\xC0\x00\x00", 6);
    QByteArray le32;
    for (int i = 0; i < 2; ++i) {
        char bytes[4];
        qToLittleEndian<qint32>(qint32(-1073741824), bytes);
        le32.append(bytes, 4);
    }
    AudioConverter a;
    const auto from24 = a.convert(interleaved(intFormat(16000, 1, 24, true), be24, 2));
    AudioConverter b;
    const auto from32 = b.convert(interleaved(intFormat(16000, 1, 32), le32, 2));
    ASSERT_EQ(from24.pcm.size(), 2);
    EXPECT_NEAR(sampleAt(from24.pcm, 0), -16384, 1);
    EXPECT_EQ(sampleAt(from32.pcm, 0), qint16(-0.5f * 32767.0f));
}

TEST(AudioConversion, SingleFrameYieldsNothingAndResetsThePosition)
{
    AudioConverter converter;
    const QByteArray data(4 * 1000, '\0');
    converter.convert(interleaved(floatFormat(44100, 1), data, 1000));
    // With a step of 2.75625, 1000 frames give 363 samples and end at 1000.51875, so 0.51875 is
    // carried. The single frame that follows has no neighbour: no output, no failure, and the
    // carried position is dropped.
    EXPECT_GT(converter.resamplePosition(), 0.0);
    const auto out = converter.convert(interleaved(floatFormat(44100, 1), data, 1));
    EXPECT_TRUE(out.pcm.isEmpty());
    EXPECT_FALSE(out.failure.has_value());
    EXPECT_EQ(converter.resamplePosition(), 0.0);
}

TEST(AudioConversion, UnsupportedInputsReportTheirFailureText)
{
    // 64 bytes are exactly the 8 frames of the widest case, float64, so a short buffer is not what
    // makes a row fail.
    const QByteArray data(64, '\0');
    ASD int8 = intFormat(16000, 1, 8);
    ASD float64 = floatFormat(16000, 1);
    float64.bitsPerChannel = 64;
    float64.bytesPerFrame = 8;
    ASD unsignedInt = intFormat(16000, 1, 16);
    unsignedInt.formatFlags = 0;
    ASD otherId = floatFormat(16000, 1);
    otherId.formatID = 0x2E6D7033; // '.mp3'
    ASD planar = floatFormat(16000, 2, true);

    struct Case
    {
        CapturedAudioBuffer buffer;
        QString failure;
    };
    // The expected texts are matched whole. An unknown format id is reported alone, in decimal,
    // without the format signature that the other failures with a description carry.
    const std::vector<Case> table = {
        {interleaved(int8, data, 8),
         QStringLiteral("unsupported_bit_depth=8 format=16000.0Hz 1ch int8 le interleaved bpf=1")},
        {interleaved(float64, data, 8),
         QStringLiteral(
             "unsupported_bit_depth=64 format=16000.0Hz 1ch float64 le interleaved bpf=8")},
        {interleaved(unsignedInt, data, 8),
         QStringLiteral(
             "unsupported_pcm_encoding format=16000.0Hz 1ch pcm16 le interleaved bpf=2")},
        {interleaved(otherId, data, 8), QStringLiteral("unsupported_format_id=778924083")},
        {CapturedAudioBuffer {std::nullopt, 8, {}}, QStringLiteral("missing_format_description")},
        {CapturedAudioBuffer {planar, 8, {}},
         QStringLiteral("empty_audio_buffer_list format=16000.0Hz 2ch float32 le planar bpf=4")},
        {CapturedAudioBuffer {floatFormat(16000, 1), 8, {AudioBufferView {}}},
         QStringLiteral(
             "missing_interleaved_audio_buffer format=16000.0Hz 1ch float32 le interleaved bpf=4")},
    };
    for (const auto& c : table) {
        AudioConverter converter;
        const auto out = converter.convert(c.buffer);
        EXPECT_TRUE(out.pcm.isEmpty());
        EXPECT_EQ(out.failure, c.failure);
    }
}

TEST(AudioConversion, ChunkLevelsOnFullScale)
{
    QByteArray pcm;
    appendSample(pcm, 32767);
    appendSample(pcm, -32767);
    appendSample(pcm, 0);
    appendSample(pcm, 0);
    const auto metrics = audioLevelMetrics(pcm);
    EXPECT_FLOAT_EQ(metrics.peak, 1.0f);
    // Two of four samples are at full scale, so the mean square is (1 + 1 + 0 + 0) / 4 = 0.5. The
    // peak of 1.0 holds only if levels are scaled by 32767.
    EXPECT_NEAR(metrics.rms, std::sqrt(0.5), 1e-6);
}
