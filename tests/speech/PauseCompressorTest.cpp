#include "PcmTestSignals.h"
#include "speech/VoicePauseCompressor.h"

#include <gtest/gtest.h>

using namespace velliper;
using namespace velliper::test;

namespace {

constexpr qsizetype kFrame = 320;

QByteArray speech(int frames)
{
    return tonePcm(kFrame * frames, 9000, 300);
}

QByteArray quiet(int frames, int value = 3)
{
    return constantPcm(kFrame * frames, value);
}

VoicePauseCompressionConfig uploadConfig()
{
    return VoicePauseCompressionConfig {};
}

} // namespace

TEST(PauseCompressor, TinyInputIsReturnedWithZeros)
{
    for (const QByteArray& input : {QByteArray(), QByteArray("\x05", 1)}) {
        const auto result = VoicePauseCompressor::compress(input, 16000, uploadConfig());
        EXPECT_EQ(result.processedPCM, input);
        EXPECT_EQ(result.removedRangeCount, 0);
        EXPECT_EQ(result.noiseFloorRMS, 0.0);
        EXPECT_EQ(result.pausePeakThreshold, 0);
        EXPECT_EQ(result.tailProtectedMs, 2500.0);
    }
}

TEST(PauseCompressor, RecordingWithinTheProtectedTailIsUnchangedButMeasured)
{
    const QByteArray input = speech(20) + quiet(80) + speech(25); // 125 frames
    const auto result = VoicePauseCompressor::compress(input, 16000, uploadConfig());
    EXPECT_EQ(result.processedPCM, input);
    EXPECT_EQ(result.removedRangeCount, 0);
    EXPECT_DOUBLE_EQ(result.noiseFloorRMS, 3.0);
    EXPECT_DOUBLE_EQ(result.pauseRMSThreshold, 0.42 * 620);
    EXPECT_EQ(result.pausePeakThreshold, 620);
}

TEST(PauseCompressor, MiddlePauseOfFortyFiveFramesLosesFramesThirteenToThirtyOne)
{
    const QByteArray head = speech(10);
    QByteArray pause;
    for (int f = 0; f < 45; ++f)
        pause += quiet(1, f); // frame f holds the value f
    const QByteArray input = head + pause + speech(130);
    const auto result = VoicePauseCompressor::compress(input, 16000, uploadConfig());
    ASSERT_EQ(result.removedRangeCount, 1);
    EXPECT_EQ(result.activitySilenceRangeCount, 0);
    EXPECT_EQ(result.processedPCM.size(), input.size() - 19 * kFrame * 2);
    // The frames before and after the cut are pause frames 12 and 32.
    const qsizetype cutAt = (10 + 13) * kFrame;
    EXPECT_EQ(sampleAt(result.processedPCM, cutAt - 1), 12);
    EXPECT_EQ(sampleAt(result.processedPCM, cutAt), 32);
}

TEST(PauseCompressor, LeadingPauseNeedsFiveFramesBeyondWhatItKeeps)
{
    struct Case
    {
        int leading;
        qsizetype removedFrames;
    };
    for (const auto& c : {Case {30, 0}, Case {31, 5}, Case {60, 34}}) {
        // The quiet tail lies in the protected end and keeps the noise floor low.
        const QByteArray input = quiet(c.leading) + speech(20) + quiet(120) + speech(5);
        const auto result = VoicePauseCompressor::compress(input, 16000, uploadConfig());
        EXPECT_EQ(input.size() - result.processedPCM.size(), c.removedFrames * kFrame * 2)
            << c.leading;
    }
}

TEST(PauseCompressor, RunIntoTheProtectedTailIsCutOnlyUpToItsKeep)
{
    // 10 speech + 200 quiet: tail start at frame 210 - 125 = 85. The run [10, 210) is cut from
    // 10 + 13 to 85 - 1 - 13.
    const QByteArray input = speech(10) + quiet(200);
    const auto result = VoicePauseCompressor::compress(input, 16000, uploadConfig());
    EXPECT_EQ(result.removedRangeCount, 1);
    EXPECT_EQ(input.size() - result.processedPCM.size(), (71 - 23 + 1) * kFrame * 2);
}

TEST(PauseCompressor, MiddleLengthRunsNeedTheMeterToCallSeventyTwoPercentSilent)
{
    // A quiet run of 44 frames. Its first `held` frames (RMS 200) are quiet for the compressor
    // but keep the meter speaking, and the meter needs 190 ms more to stop and let the display
    // fall: with 3 such frames it calls 32 of 44 frames silent (72.7 %), with 4 only 31 (70.5 %).
    auto run = [](int held, double activityLevelThreshold) {
        const QByteArray input
            = speech(10) + constantPcm(kFrame * held, 200) + quiet(44 - held) + speech(140);
        auto config = uploadConfig();
        config.activityLevelThreshold = activityLevelThreshold;
        return VoicePauseCompressor::compress(input, 16000, config);
    };
    const auto admitted = run(3, 0.08);
    EXPECT_EQ(admitted.removedRangeCount, 1);
    EXPECT_EQ(admitted.activitySilenceRangeCount, 1);
    // 44 frames keep 13 at each end: 18 go.
    EXPECT_EQ(admitted.processedPCM.size(), (10 + 44 + 140 - 18) * kFrame * 2);

    const auto refused = run(4, 0.08);
    EXPECT_EQ(refused.removedRangeCount, 0);
    EXPECT_EQ(refused.activitySilenceRangeCount, 0);

    // With the meter off only runs of 900 ms count.
    const auto meterOff = run(0, 0);
    EXPECT_EQ(meterOff.removedRangeCount, 0);
}

TEST(PauseCompressor, VeryQuietRecordingUsesTheFloorOfOne)
{
    const QByteArray input = quiet(200, 0) + speech(10);
    const auto result = VoicePauseCompressor::compress(input, 16000, uploadConfig());
    EXPECT_DOUBLE_EQ(result.noiseFloorRMS, 1.0);
}
