/*
 * Feeds synthetic 16 kHz samples to the realtime silence trimmer and checks which frames come
 * back, when they do, and how the byte counters add up. Samples go in through append, which
 * returns whatever can already be released: speech at once, and the surviving part of a long pause
 * when speech resumes. finish hands over what is still held, so the full output is the append
 * results in order followed by that of finish. The helpers build loud tones and quiet frames
 * marked with a number, so that a test can tell which frames survived. Noise floor, held silence
 * and counters carry over between calls, so a check that needs a fresh state makes a new trimmer.
 */
#include "PcmTestSignals.h"
#include "speech/ASRRealtimePCMTrimmer.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace velliper;
using namespace velliper::test;

namespace {

constexpr qsizetype kFrameSamples = 320; // 20 ms at 16 kHz

QByteArray speechFrames(int frames)
{
    return tonePcm(kFrameSamples * frames, 8000);
}

// Silent frames whose samples carry the frame's number, so released frames can be identified.
QByteArray numberedSilence(int frames, int firstNumber = 1)
{
    // The numbers wrap at 50, which keeps the samples quiet enough to count as silence. Frames 1
    // and 51 therefore look alike, and a test that identifies frames must use fewer than 50.
    QByteArray out;
    for (int f = 0; f < frames; ++f)
        out.append(constantPcm(kFrameSamples, (firstNumber + f) % 50));
    return out;
}

std::vector<int> frameNumbers(const QByteArray& pcm)
{
    std::vector<int> numbers;
    // Reads the first sample of each whole frame and ignores a shorter rest. Offsets are in bytes
    // and a sample takes two, so byte 640 is sample 320.
    for (qsizetype offset = 0; offset + 640 <= pcm.size(); offset += 640)
        numbers.push_back(sampleAt(pcm, offset / 2));
    return numbers;
}

} // namespace

TEST(RealtimeTrimmer, DerivedFrameCountsOfThePipelineConfiguration)
{
    ASRRealtimePCMTrimmer trimmer(ASRRealtimeTrimConfig::voicePipeline());
    // 320 samples of two bytes make the 640-byte frame. At 20 ms a frame, 30 frames are 600 ms, 20
    // are 400 ms and 35 are 700 ms.
    EXPECT_EQ(trimmer.frameBytes(), 640);
    EXPECT_EQ(trimmer.minimumSilenceFrames(), 30);
    EXPECT_EQ(trimmer.keepPauseFrames(), 20);
    EXPECT_EQ(trimmer.initialPauseFrames(), 10);
    EXPECT_EQ(trimmer.preSpeechFrames(), 10);
    EXPECT_EQ(trimmer.endProtectionFrames(), 35);
    EXPECT_EQ(trimmer.maximumRetainedSilenceFrames(), 45);
}

TEST(RealtimeTrimmer, EmptyAndShortChunksWaitWithoutOutput)
{
    ASRRealtimePCMTrimmer trimmer;
    EXPECT_TRUE(trimmer.append({}).isEmpty());
    EXPECT_EQ(trimmer.originalBytes(), 0);

    const QByteArray speech = speechFrames(1);
    // 600 bytes are 40 short of a frame: they count as received, but nothing can be classified
    // yet.
    EXPECT_TRUE(trimmer.append(speech.left(600)).isEmpty());
    EXPECT_EQ(trimmer.originalBytes(), 600);
    // The frame is analysed once it is whole; speech passes at once.
    EXPECT_EQ(trimmer.append(speech.mid(600)), speech);
    EXPECT_EQ(trimmer.speechBytes(), 640);
}

struct PauseCase
{
    const char* name;
    int leadingSpeech; // frames of speech before the pause; 0 = leading silence
    int pauseFrames;
    bool speechAfter; // false = the pause is the recording's tail
    int releasedFrames;
    // Counts pauses that were shortened, not the frames taken from them.
    int removedRuns;
};

class RealtimeTrimmerPause : public ::testing::TestWithParam<PauseCase>
{
};

TEST_P(RealtimeTrimmerPause, ReleasesThePartOfThePauseThatSurvives)
{
    const auto& c = GetParam();
    ASRRealtimePCMTrimmer trimmer;
    QByteArray out;
    out += trimmer.append(speechFrames(c.leadingSpeech));
    // Feed the pause in uneven chunks to cross frame boundaries.
    const QByteArray pause = numberedSilence(c.pauseFrames);
    // 1000 bytes are one frame and 360 bytes of the next, so partial frames must be carried from
    // call to call.
    for (qsizetype offset = 0; offset < pause.size(); offset += 1000)
        out += trimmer.append(pause.mid(offset, 1000));
    // What is held stays bounded however long the pause: after 30000 silent frames it is still at
    // most 45.
    EXPECT_LE(trimmer.heldSilenceFrames(), 45);
    if (c.speechAfter)
        out += trimmer.append(speechFrames(2));
    out += trimmer.finish();

    const int speechOut = c.leadingSpeech + (c.speechAfter ? 2 : 0);
    EXPECT_EQ(out.size(), qsizetype(640) * (speechOut + c.releasedFrames)) << c.name;
    EXPECT_EQ(trimmer.removedSilenceRuns(), c.removedRuns) << c.name;
    EXPECT_EQ(trimmer.speechBytes(), 640 * speechOut);
    EXPECT_EQ(trimmer.emittedBytes(), out.size());
    // The bytes missing from the output must be exactly the dropped pause frames: 200 frames cut
    // to 20 leave a difference of 180 * 640 = 115200.
    EXPECT_EQ(trimmer.originalBytes() - trimmer.emittedBytes(),
              qint64(640) * (c.pauseFrames - c.releasedFrames));
}

// How a pause ends decides its cut. With speech after it, 29 frames stay whole and 30 shrink to
// 20; at the end of the recording 35 stay whole and 36 lose one. The cases sit on both sides of
// these limits.
INSTANTIATE_TEST_SUITE_P(
    Pauses, RealtimeTrimmerPause,
    ::testing::Values(PauseCase {"short pause passes whole", 3, 29, true, 29, 0},
                      PauseCase {"pause of exactly 600 ms is long", 3, 30, true, 20, 1},
                      PauseCase {"long pause keeps head and tail", 3, 200, true, 20, 1},
                      PauseCase {"ten minutes", 3, 30000, true, 20, 1},
                      PauseCase {"short leading silence", 0, 29, true, 29, 0},
                      PauseCase {"long leading silence keeps its last 400 ms", 0, 80, true, 20, 1},
                      PauseCase {"trailing silence up to 700 ms", 3, 35, false, 35, 0},
                      PauseCase {"short trailing silence", 3, 29, false, 29, 0},
                      PauseCase {"long trailing silence keeps 700 ms", 3, 36, false, 35, 1},
                      PauseCase {"silence only, 700 ms", 0, 35, false, 35, 0},
                      PauseCase {"silence only, long", 0, 500, false, 35, 1}),
    [](const auto& info) {
        QString name = QString::fromUtf8(info.param.name);
        // GoogleTest accepts only letters, digits and underscores in a parameter name, and the
        // names must stay distinct after the replacement.
        name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]")), QStringLiteral("_"));
        return name.toStdString();
    });

TEST(RealtimeTrimmer, LongPauseReleasesItsFirstTenAndLastTenFramesInOrder)
{
    ASRRealtimePCMTrimmer trimmer;
    trimmer.append(speechFrames(2));
    // Of 47 pause frames, 11 to 37 are dropped. The two speech frames before them were already
    // returned by the first append, so they are not in this result.
    const QByteArray released = trimmer.append(numberedSilence(47) + speechFrames(1));
    std::vector<int> expected;
    for (int i = 1; i <= 10; ++i)
        expected.push_back(i);
    for (int i = 38; i <= 47; ++i)
        expected.push_back(i);
    auto numbers = frameNumbers(released);
    numbers.pop_back(); // the speech frame
    EXPECT_EQ(numbers, expected);
}

TEST(RealtimeTrimmer, LoudSpeechFromTheStartFormsNoNoiseFloor)
{
    ASRRealtimePCMTrimmer trimmer;
    trimmer.append(speechFrames(10));
    EXPECT_FALSE(trimmer.noiseFloorRMS().has_value());
    // With the default floor of 80 the peak threshold is 620: a lone sample of 620 is silent,
    // one of 621 is speech.
    for (const auto& [peak, emitted] : {std::pair {620, 0}, std::pair {621, 640}}) {
        ASRRealtimePCMTrimmer fresh;
        // A single sample of about 620 among 319 zeros gives an RMS near 35 in both cases, so it
        // is the peak that separates them.
        QByteArray frame = constantPcm(kFrameSamples - 1, 0);
        appendSample(frame, peak);
        EXPECT_EQ(fresh.append(frame).size(), emitted) << peak;
    }
    ASRRealtimePCMTrimmer minimum;
    // -32768 has no positive counterpart in 16 bits; its magnitude must still count as loud.
    EXPECT_EQ(minimum.append(constantPcm(kFrameSamples, -32768)).size(), 640);
}

TEST(RealtimeTrimmer, NoiseFloorFollowsSilentFrames)
{
    ASRRealtimePCMTrimmer trimmer;
    trimmer.append(constantPcm(kFrameSamples, 0));
    ASSERT_TRUE(trimmer.noiseFloorRMS().has_value());
    EXPECT_DOUBLE_EQ(*trimmer.noiseFloorRMS(), 0.0);
    // A floor below 1.0 counts as 1.0; the next silent frame moves it 8 % towards its RMS.
    trimmer.append(constantPcm(kFrameSamples, 100));
    // 1.0 + 0.08 * 99 = 8.92. The speech frame that follows must leave this value alone, or
    // talking would raise the threshold.
    EXPECT_DOUBLE_EQ(*trimmer.noiseFloorRMS(), 1.0 + 0.08 * (100.0 - 1.0));
    trimmer.append(speechFrames(1));
    EXPECT_DOUBLE_EQ(*trimmer.noiseFloorRMS(), 1.0 + 0.08 * (100.0 - 1.0));
}

TEST(RealtimeTrimmer, OddRemainderAtFinishIsCutToWholeSamples)
{
    ASRRealtimePCMTrimmer trimmer;
    QByteArray tail;
    appendSample(tail, 9000);
    appendSample(tail, 9000);
    // Five bytes are two samples and half of a third. finish returns the four whole-sample bytes,
    // so 645 bytes go in and 644 come out.
    tail.append('\x01');
    trimmer.append(speechFrames(1) + tail);
    const QByteArray last = trimmer.finish();
    EXPECT_EQ(last.size(), 4);
    EXPECT_EQ(trimmer.originalBytes() - trimmer.emittedBytes(), 1);
}
