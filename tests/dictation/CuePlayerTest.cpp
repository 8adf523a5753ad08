// The cue player against a sound server of the test's own, heard through that server's default
// input (the monitor of its default output): each cue is heard, and after the server went away
// and came back the next cue is heard again.
#include "dictation/CuePlayer.h"

#include "speech/PulseAudioCapture.h"
#include "support/TestEnvironment.h"
#include "support/TestSoundServer.h"

#include <cmath>
#include <gtest/gtest.h>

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

} // namespace
} // namespace velliper
