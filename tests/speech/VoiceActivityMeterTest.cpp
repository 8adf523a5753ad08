/*
 * Drives the voice meter with made-up levels and step durations, so timing depends on the
 * durations passed in and not on a clock. Each update feeds three things carried from step to
 * step: the noise floor, the speech decision and the display level. That is why most tests first
 * send a quiet step to set the floor before they send loud ones. The first argument is a linear
 * level, where 0.001 is -60 dB and 0.1 is -20 dB.
 */
#include "speech/VoiceActivityMeter.h"

#include <gtest/gtest.h>

using namespace velliper;

namespace {
VoiceActivityMeter captureMeter()
{
    return VoiceActivityMeter(VoiceActivityMeterConfig::microphoneCapture());
}
} // namespace

TEST(VoiceActivityMeter, FirstQuietStepStoresItsLevelAsTheFloor)
{
    auto meter = captureMeter();
    const auto result = meter.update(0.001f, 0.001f, 0.02);
    EXPECT_FALSE(result.isSpeech);
    EXPECT_NEAR(result.noiseFloorDB, -60.0, 1e-5);
    ASSERT_TRUE(meter.noiseFloorDB().has_value());
    EXPECT_NEAR(*meter.noiseFloorDB(), -60.0, 1e-5);
}

TEST(VoiceActivityMeter, FirstLoudStepStoresNoFloor)
{
    auto meter = captureMeter();
    const auto result = meter.update(0.1f, 0.2f, 0.02);
    EXPECT_FALSE(result.isSpeech);
    // The result still reports a floor of -58 dB while the meter itself has none stored.
    EXPECT_DOUBLE_EQ(result.noiseFloorDB, -58.0);
    EXPECT_FALSE(meter.noiseFloorDB().has_value());
}

TEST(VoiceActivityMeter, SpeechStartsAfterFortyFiveMillisecondsOfLoudSteps)
{
    struct Case
    {
        double step;
        int startsOn;
    };
    // Steps of 20 ms reach 45 ms on the third (60), steps of 10 ms on the fifth (50). Five steps
    // of 5 ms add up to only 25, so short steps count for more than they last; 10 ms each would
    // fit.
    for (const auto& c : {Case {0.02, 3}, Case {0.01, 5}, Case {0.005, 5}}) {
        auto meter = captureMeter();
        for (int i = 1; i <= c.startsOn; ++i) {
            const auto result = meter.update(0.1f, 0.2f, c.step);
            EXPECT_EQ(result.isSpeech, i == c.startsOn) << c.step << " step " << i;
        }
    }
}

TEST(VoiceActivityMeter, SpeechEndsAfterOneHundredNinetyMillisecondsOfQuiet)
{
    auto meter = captureMeter();
    meter.update(0.001f, 0.001f, 0.02); // floor -60
    // 100 ms of loud steps, well past the 45 ms needed.
    for (int i = 0; i < 5; ++i)
        meter.update(0.1f, 0.2f, 0.02);
    ASSERT_TRUE(meter.isSpeaking());
    for (int i = 0; i < 9; ++i) // 180 ms
        EXPECT_TRUE(meter.update(0.0005f, 0.001f, 0.02).isSpeech);
    meter.update(0.1f, 0.2f, 0.02); // a loud step restarts the quiet count
    for (int i = 0; i < 9; ++i)
        EXPECT_TRUE(meter.update(0.0005f, 0.001f, 0.02).isSpeech);
    // The tenth quiet step since the restart brings the count to 200 ms, past 190.
    EXPECT_FALSE(meter.update(0.0005f, 0.001f, 0.02).isSpeech);
}

TEST(VoiceActivityMeter, LongChunksCountAsTheirDurationUpToTwoHundredMilliseconds)
{
    auto meter = captureMeter();
    meter.update(0.001f, 0.001f, 0.02);
    EXPECT_FALSE(meter.update(0.1f, 0.2f, 0.03).isSpeech);
    // Even capped at 200 ms, this chunk brings the loud time from 30 to 230 ms.
    EXPECT_TRUE(meter.update(0.1f, 0.2f, 5.0).isSpeech);
    EXPECT_TRUE(meter.update(0.0005f, 0.001f, 0.15).isSpeech);
    // 150 ms plus the capped 200 is 350, past the 190 that end speech.
    EXPECT_FALSE(meter.update(0.0005f, 0.001f, 1.0).isSpeech);
}

TEST(VoiceActivityMeter, LevelExtremesAndDisplayBounds)
{
    auto meter = captureMeter();
    // rms 0 is -120 dB: quiet, and the floor becomes -120.
    EXPECT_NEAR(meter.update(0.0f, 0.0f, 0.02).noiseFloorDB, -120.0, 1e-9);
    double level = 0;
    for (int i = 0; i < 50; ++i) {
        level = meter.update(2.0f, 3.0f, 0.02).displayLevel; // above full scale counts as 0 dB
        EXPECT_GE(level, 0.0);
        EXPECT_LE(level, 1.0);
    }
    EXPECT_GT(level, 0.9);
    // Two seconds of silence; the display decays towards zero, so the check allows a small
    // remainder.
    for (int i = 0; i < 100; ++i)
        level = meter.update(0.0f, 0.0f, 0.02).displayLevel;
    EXPECT_LT(level, 0.001);
}

TEST(VoiceActivityMeter, DisplayRampsFromTheStartLevelAndHoldsAfterDriving)
{
    auto meter = captureMeter();
    meter.update(0.001f, 0.001f, 0.02); // floor -60
    const double first = meter.update(0.3f, 0.5f, 0.02).displayLevel;
    // Target ramps from 0.1 over 90 ms: after 20 ms it is well below the full target.
    EXPECT_GT(first, 0.0);
    EXPECT_LT(first, 0.5);
    double driven = first;
    // 200 ms more, so the 90 ms ramp is over and the display can approach its full target.
    for (int i = 0; i < 10; ++i)
        driven = meter.update(0.3f, 0.5f, 0.02).displayLevel;
    EXPECT_GT(driven, 0.8);
    // Within the 80 ms hold the display falls by 30 % of the gap towards 90 % of itself.
    const double held = meter.update(0.0005f, 0.001f, 0.02).displayLevel;
    // This works out to 0.97 of the driven level: 0.9 would become 0.873.
    EXPECT_NEAR(held, driven + (driven * 0.9 - driven) * 0.3, 1e-9);
    meter.reset();
    EXPECT_FALSE(meter.noiseFloorDB().has_value());
    EXPECT_EQ(meter.lastDisplayLevel(), 0.0);
}
