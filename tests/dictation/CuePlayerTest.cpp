// The cue player against a sound server of the test's own, heard through that server's default
// input (the monitor of its default output): each cue is heard, after the server went away and
// came back the next cue is heard again, and a capture that starts as a cue sounds hears none of
// it.
#include "dictation/CuePlayer.h"

#include "speech/AudioConversion.h"
#include "speech/PulseAudioCapture.h"
#include "support/NamedCases.h"
#include "support/SoundLikeness.h"
#include "support/TestEnvironment.h"
#include "support/TestSoundServer.h"

#include <QCoreApplication>

#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <thread>

using namespace Qt::StringLiterals;

namespace velliper {
namespace {

class CuePlayerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        qputenv("PULSE_SERVER", server.environment().section(u'=', 1).toUtf8());
    }
    void TearDown() override { qunsetenv("PULSE_SERVER"); }

    // The loudest sample the default input hears from `act` on, for `ms`.
    float loudestWhile(const std::function<void()>& act, int ms)
    {
        float loudest = 0.0f;
        PulseAudioCaptureSession capture(
            {u"VelliperTestMicrophone"_s, u"velliper_mic"_s},
            [&](const CapturedAudioBuffer& buffer) {
                for (const AudioBufferView& view : buffer.buffers) {
                    const auto* samples = reinterpret_cast<const float*>(view.data);
                    for (qsizetype i = 0; i < view.byteSize / qsizetype(sizeof(float)); ++i)
                        loudest = std::max(loudest, std::abs(samples[i]));
                }
            });
        EXPECT_EQ(capture.start(), AudioCaptureSession::StartResult::Running);
        // The way through the output's monitor into the input takes a second or more here.
        test::spinEventLoop(1500);
        const float before = std::exchange(loudest, 0.0f);
        EXPECT_EQ(before, 0.0f) << "the server's output was not silent before";
        act();
        test::spinEventLoop(ms);
        capture.deliverPending();
        capture.stop();
        return loudest;
    }

    test::TestSoundServer server;
};

TEST_F(CuePlayerTest, EachCueIsHeard)
{
    const auto cues = CuePlayer::soundEffects();
    for (const auto cue : {CuePlayer::Cue::Start, CuePlayer::Cue::Stop, CuePlayer::Cue::Cancel,
                           CuePlayer::Cue::Alert}) {
        EXPECT_GT(loudestWhile([&] { cues->play(cue); }, 3000), 0.01f) << int(cue);
    }
}

TEST_F(CuePlayerTest, AfterTheServerCameBackTheNextCueIsHeard)
{
    const auto cues = CuePlayer::soundEffects();
    EXPECT_GT(loudestWhile([&] { cues->play(CuePlayer::Cue::Stop); }, 3000), 0.01f);
    server.kill();
    cues->play(CuePlayer::Cue::Start); // to no server: nothing waits for it
    ASSERT_TRUE(server.start());
    EXPECT_GT(loudestWhile([&] { cues->play(CuePlayer::Cue::Cancel); }, 3000), 0.01f);
}

// What the test server's default input (48 kHz) hears from start() on, as one channel at 16 kHz.
class Hearing
{
public:
    bool start() { return m_capture.start() == AudioCaptureSession::StartResult::Running; }
    // Seconds heard so far (delivered on this thread's events).
    double seconds() const { return m_rate > 0 ? double(m_samples.size()) / m_rate : 0; }
    std::vector<float> stop()
    {
        m_capture.deliverPending();
        m_capture.stop();
        const auto step = size_t(m_rate / 16000);
        std::vector<float> out;
        for (size_t at = 0; step > 0 && at + step <= m_samples.size(); at += step) {
            float sum = 0;
            for (size_t i = at; i < at + step; ++i)
                sum += m_samples[i];
            out.push_back(sum / float(step));
        }
        return out;
    }

private:
    void take(const CapturedAudioBuffer& buffer)
    {
        if (!buffer.format)
            return;
        QString failure;
        const auto mono = monoFloatSamples(buffer.buffers, *buffer.format, buffer.frameCount,
                                           audioFormatSignature(*buffer.format), &failure);
        if (!mono)
            return;
        m_rate = buffer.format->sampleRate;
        m_samples.insert(m_samples.end(), mono->begin(), mono->end());
    }

    PulseAudioCaptureSession m_capture {
        {u"VelliperTestMicrophone"_s, u"velliper_mic"_s},
        [this](const CapturedAudioBuffer& buffer) { take(buffer); }};
    double m_rate = 0;
    std::vector<float> m_samples;
};

// A cue sounding as a capture starts (the start cue's lead after it began): the capture hears
// none of it. The start cue, whose sound ends within the lead, is heard to its end before the
// capture starts (from its tenth millisecond: the output takes a new sound in by playing again
// over what it had played ahead, which its monitor has already passed on); the others are cut.
struct QuietCase : test::NamedCase
{
    CuePlayer::Cue cue;
    const char* file;
};

class QuietedCue : public CuePlayerTest, public ::testing::WithParamInterface<QuietCase>
{
};

TEST_P(QuietedCue, IsNotInACaptureThatStartsAsItSounds)
{
    using namespace std::chrono_literals;
    const std::vector<float> sound
        = test::waveSamples(QCoreApplication::applicationDirPath() + u"/resources/sounds/"_s
                                + QString::fromLatin1(GetParam().file) + u".wav"_s,
                            16000);
    ASSERT_GT(sound.size(), 160u);
    const auto cues = CuePlayer::soundEffects();
    // Heard from the start, with a short latency: the output then plays in short stretches, as a
    // sound card does. Until it does (a second or more here) the null output plays nothing new.
    Hearing sink;
    ASSERT_TRUE(sink.start());
    ASSERT_TRUE(test::waitUntil([&] { return sink.seconds() > 0.3; }, 10000));

    cues->play(GetParam().cue);
    std::this_thread::sleep_for(45ms); // the start cue's lead
    cues->quietForCapture();
    Hearing capture;
    ASSERT_TRUE(capture.start());
    test::spinEventLoop(1000);
    const std::vector<float> recorded = capture.stop();
    const std::vector<float> heard = sink.stop();

    EXPECT_LT(test::likeness(recorded, sound, test::Overlap::AnyPart, 16000), 0.5)
        << "the capture holds the cue";
    if (GetParam().cue == CuePlayer::Cue::Start) {
        const std::vector<float> fromItsTenthMillisecond(sound.begin() + 160, sound.end());
        EXPECT_GT(test::likeness(heard, fromItsTenthMillisecond, test::Overlap::Whole, 16000), 0.9)
            << "the start cue was cut short";
    }
}

INSTANTIATE_TEST_SUITE_P(Cues, QuietedCue,
                         ::testing::Values(QuietCase {{"Start"}, CuePlayer::Cue::Start, "start"},
                                           QuietCase {{"Stop"}, CuePlayer::Cue::Stop, "stop"},
                                           QuietCase {{"Cancel"}, CuePlayer::Cue::Cancel, "cancel"},
                                           QuietCase {{"Alert"}, CuePlayer::Cue::Alert, "alert"}),
                         test::CaseName());

} // namespace
} // namespace velliper
