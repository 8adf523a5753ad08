// The floating panel's texts and timings, and the capsule wave.
#include "dictation/panel/FloatingPanelRules.h"

#include "design/AppBrandFont.h"
#include "dictation/panel/CapsuleWave.h"

#include <QDateTime>
#include <QFont>

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace Qt::Literals::StringLiterals;
using std::chrono::milliseconds;

namespace velliper {
namespace {

// One row of the auto-hide table. The name is both the suffix of the generated test and what a
// failure prints, so googletest needs it to be unique within the table and free of spaces.
struct DelayCase
{
    const char* name;
    // Absent and blank are separate inputs: nullopt means no note at all, while a text of
    // whitespace is still a note.
    std::optional<QString> note;
    milliseconds delay;
};

// googletest finds this overload through the argument's namespace, so it has to stay beside the
// struct; without it a failing case would print the struct's raw bytes.
void PrintTo(const DelayCase& c, std::ostream* os)
{
    *os << c.name;
}

class AutoHideDelayTable : public ::testing::TestWithParam<DelayCase>
{
};

TEST_P(AutoHideDelayTable, FailuresStayLonger)
{
    EXPECT_EQ(panelAutoHideDelay(GetParam().note), GetParam().delay);
}

// A blank note counts as none and gets the short 350 ms. The spaces around one failure text show
// that they don't prevent a match, and the truncation note stays at 350 ms because it is not
// treated as a failure.
INSTANTIATE_TEST_SUITE_P(
    Notes, AutoHideDelayTable,
    ::testing::Values(DelayCase {"NoNote", std::nullopt, milliseconds(350)},
                      DelayCase {"Blank", u" \n "_s, milliseconds(350)},
                      DelayCase {"Inserted", u"已插入输入框"_s, milliseconds(350)},
                      DelayCase {"RecoveryFailed", u"录音恢复失败"_s, milliseconds(1200)},
                      DelayCase {"NothingRecognised", u" 未识别到内容 "_s, milliseconds(1200)},
                      DelayCase {"NoUsableSpeech", u"未识别可用语音"_s, milliseconds(1200)},
                      DelayCase {"TimedOut", u"启动超时，请重试"_s, milliseconds(1200)},
                      DelayCase {"Truncated", u"内容已截断"_s, milliseconds(350)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FloatingPanelRulesTest, ModeTexts)
{
    const std::pair<VoiceOutputMode, std::pair<QString, QString>> modes[] = {
        {VoiceOutputMode::OralTranscript, {u"直说"_s, u"正在转写中"_s}},
        {VoiceOutputMode::WrittenCleanup, {u"整理"_s, u"正在整理中"_s}},
        {VoiceOutputMode::Translation, {u"翻译"_s, u"正在翻译中"_s}},
        {VoiceOutputMode::AIWriting, {u"写作"_s, u"正在写作中"_s}},
    };
    for (const auto& [mode, texts] : modes) {
        EXPECT_EQ(panelModeTitle(mode), texts.first);
        EXPECT_EQ(panelProcessingText(mode), texts.second);
    }
    // An empty status falls back to the general busy text; any other status tested comes back
    // unchanged.
    EXPECT_EQ(capsuleStatusText(QString()), u"处理中"_s);
    EXPECT_EQ(capsuleStatusText(u"已插入输入框"_s), u"已插入输入框"_s);
}

TEST(FloatingPanelRulesTest, ToastWidthStaysWithinBounds)
{
    AppBrandFont::registerBundledFonts();
    const QFont font = AppBrandFont::widgetFont(12);
    EXPECT_EQ(hotwordToastText(u"词"_s), u"已识别\u201C词\u201D"_s);
    // One letter is far narrower than the panel's minimum and 200 wide characters far exceed its
    // maximum, so these two give the limits themselves.
    EXPECT_EQ(hotwordToastPanelWidth(u"a"_s, font), 220);
    EXPECT_EQ(hotwordToastPanelWidth(QString(200, u'长'), font), 420);
    // In between: the text's width plus 78, rounded up.
    const qreal middle = hotwordToastPanelWidth(u"一二三四五六七八九十一二"_s, font);
    // Strict comparisons prove that neither limit was applied. A clamped 220 or 420 is already
    // whole and would pass the rounding check below without testing it.
    EXPECT_GT(middle, 220);
    EXPECT_LT(middle, 420);
    EXPECT_EQ(middle, std::ceil(middle));
}

struct PreviewCase
{
    const char* name;
    QString preview;
    QString text;
    QString expected;
};

void PrintTo(const PreviewCase& c, std::ostream* os)
{
    *os << c.name;
}

class RecoveryPreviewTable : public ::testing::TestWithParam<PreviewCase>
{
};

TEST_P(RecoveryPreviewTable, ShowsPreviewOrQuotedText)
{
    EXPECT_EQ(recoveryPreviewText(GetParam().preview, GetParam().text), GetParam().expected);
}

// The limit is 14 characters as a reader counts them: 14 stay whole, 15 become the first 14 plus
// three dots inside the quotes. The family emoji is several code points joined together but counts
// as one, so with 13 more characters it just fits. A preview that is not blank wins over the text
// and gets no quotes; two blank inputs give an empty string, not an empty pair of quotes.
INSTANTIATE_TEST_SUITE_P(
    Texts, RecoveryPreviewTable,
    ::testing::Values(
        PreviewCase {"PreviewTrimmedUnquoted", u"  abc \n"_s, u"ignored"_s, u"abc"_s},
        PreviewCase {"ShortTextQuoted", QString(), u"hello"_s, u"\u201Chello\u201D"_s},
        PreviewCase {"FourteenWhole", QString(), u"一二三四五六七八九十一二三四"_s,
                     u"\u201C一二三四五六七八九十一二三四\u201D"_s},
        PreviewCase {"FifteenCut", QString(), u"一二三四五六七八九十一二三四五"_s,
                     u"\u201C一二三四五六七八九十一二三四...\u201D"_s},
        PreviewCase {"EmojiCountsAsOne", QString(),
                     u"👨‍👩‍👧一二三四五六七八九十一二三"_s,
                     u"\u201C👨‍👩‍👧一二三四五六七八九十一二三\u201D"_s},
        PreviewCase {"TextTrimmed", u"  "_s, u"\n hi \n"_s, u"\u201Chi\u201D"_s},
        PreviewCase {"BothBlank", u" "_s, u"\n"_s, QString()}),
    [](const auto& info) { return std::string(info.param.name); });

using Profile = CapsuleWave::Profile;

TEST(CapsuleWaveTest, SilenceRestsEveryBarAtOneHeight)
{
    // NaN and infinity count as silence too, so a broken level rests the bars instead of driving
    // them to full height. 0.015 is still silent and 0.016 is not.
    for (double level : {0.0, -0.4, 0.015, std::numeric_limits<double>::quiet_NaN(),
                         std::numeric_limits<double>::infinity()}) {
        EXPECT_TRUE(CapsuleWave::isSilent(level)) << level;
        for (int bar = 0; bar < 10; ++bar)
            EXPECT_EQ(CapsuleWave::barScale(level, Profile::High, bar, 12.5), 0.24);
    }
    EXPECT_FALSE(CapsuleWave::isSilent(0.016));
}

TEST(CapsuleWaveTest, BarelyAudibleSitsAtTheMinimum)
{
    // Gate 0.005, amplitude 0.2: every bar computes below 0.2 and is held at 0.2.
    for (double time : {0.0, 1.3, 77.7}) {
        // Times far apart show that the floor holds whatever the wave's phase. It lies below the
        // 0.24 of silence, so a barely audible bar is lower than a resting one.
        for (int bar = 0; bar < 10; ++bar)
            EXPECT_DOUBLE_EQ(CapsuleWave::barScale(0.016, Profile::High, bar, time), 0.2);
    }
}

TEST(CapsuleWaveTest, LoudnessAboveOneIsOneAndBarsStayInRange)
{
    for (double time = 0; time < 3; time += 0.037) {
        for (int bar = 0; bar < 10; ++bar) {
            for (Profile profile : {Profile::High, Profile::Low}) {
                const double full = CapsuleWave::barScale(1, profile, bar, time);
                // Exact equality holds because a level of 2 is cut to 1 before the wave is
                // computed.
                EXPECT_EQ(CapsuleWave::barScale(2, profile, bar, time), full);
                EXPECT_GE(full, 0.2);
                EXPECT_LE(full, 1.1);
            }
        }
        // The first bar (weight 0.24) at full level: between 0.2 and 0.24 * 1.43.
        const double first = CapsuleWave::barScale(1, Profile::High, 0, time);
        // 1.43 is 0.18 + 1.25 at level 1, and the motion factor peaks at 0.62 + 0.26 + 0.12 = 1,
        // which gives 0.3432; the 1e-9 allows for floating-point rounding.
        EXPECT_LE(first, 0.24 * 1.43 + 1e-9);
    }
}

TEST(CapsuleWaveTest, WaveDependsOnlyOnItsInputsAndMoves)
{
    EXPECT_EQ(CapsuleWave::barScale(0.6, Profile::High, 6, 100.25),
              CapsuleWave::barScale(0.6, Profile::High, 6, 100.25));
    // Two values held at the same limit would compare equal, so the level, bar and times must
    // leave at least one of them unclamped.
    EXPECT_NE(CapsuleWave::barScale(0.6, Profile::High, 6, 100.25),
              CapsuleWave::barScale(0.6, Profile::High, 6, 100.30));
    // The tallest bar reaches the cap at full level when the wave peaks.
    double tallest = 0;
    // The samples need not hit the crest exactly: one whose uncapped value passes 1.1 is enough,
    // as the cap then returns 1.1 itself.
    for (double time = 0; time < 5; time += 0.01)
        tallest = std::max(tallest, CapsuleWave::barScale(1, Profile::High, 6, time));
    EXPECT_DOUBLE_EQ(tallest, 1.1);
}

TEST(CapsuleWaveTest, MatchesTheFormulaAtAKnownPoint)
{
    // Level 0.5, high profile, bar 3 (weight 0.54), t = 2.
    const double s1 = std::sin(1.2 * 3 + 2 * (6.8 + 1.5));
    const double s2 = std::sin(2 * (0.35 * 3 + 9.2) + (1.2 + 0.72) * 3);
    const double motion = std::max(0.62 + 1.0 * (0.26 * s1 + 0.12 * s2), 0.18);
    // Here s1 is about 0.976 and s2 about 0.903, so motion is about 0.982 and the result about
    // 0.805 * 0.54 * 0.982 = 0.427. That is inside both clamps, so the comparison tests the
    // formula and not a limit.
    const double expected = std::clamp((0.18 + 1.25 * 0.5) * 0.54 * motion, 0.2, 1.1);
    EXPECT_DOUBLE_EQ(CapsuleWave::barScale(0.5, Profile::High, 3, 2), expected);
}

TEST(CapsuleWaveTest, TimeCountsFrom2001)
{
    // 1 January 2001 00:00 UTC is 978307200 s after 1970.
    const double expected = double(QDateTime::currentSecsSinceEpoch()) - 978307200.0;
    // The expected value drops the fraction of the current second, so it can lag by almost 1 s;
    // the tolerance of 2 s covers that and the time between the two clock readings.
    EXPECT_NEAR(CapsuleWave::now(), expected, 2.0);
}

} // namespace
} // namespace velliper
