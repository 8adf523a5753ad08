/*
 * Checks the last filters between a model's answer and the text that is shown. PromptLeakSanitizer
 * removes echoed term lists and a recalled term stuck to the end, SemanticRoleFlipGuard catches an
 * answer that swaps speaker and listener, and VoiceOutputExpansionGuard catches one that grows far
 * beyond what was said. The two guards choose between whole texts: they return the processed text
 * or fall back to the trimmed raw one. The text helpers behind them, for similarity, common
 * subsequences and compaction, have tests of their own.
 */
#include "support/NamedCases.h"
#include "textprocessing/PromptLeakSanitizer.h"
#include "textprocessing/SemanticRoleFlipGuard.h"
#include "textprocessing/TextCompaction.h"
#include "textprocessing/VoiceOutputExpansionGuard.h"

#include <gtest/gtest.h>

using namespace velliper;
using namespace Qt::StringLiterals;
using velliper::test::CaseName;
using velliper::test::NamedCase;

namespace {

struct BlockCase : NamedCase
{
    QString input;
    QString expected;
};

using PromptBlocks = ::testing::TestWithParam<BlockCase>;

TEST_P(PromptBlocks, DropsEchoedTermLists)
{
    EXPECT_EQ(PromptLeakSanitizer::removeInternalPromptBlocks(GetParam().input),
              GetParam().expected);
}

// A header opens a block, which drops bullet lines with a score and swallows one blank line after
// a dropped line. Other text closes the block and is kept, so in BulletWithoutScoreEndsTheBlock
// the scored line after it stays too. \r and \n split separately: in the CRLF case the empty line
// after 甲 precedes the header and is kept, while those after dropped lines vanish. The result is
// trimmed as a whole, which also removes the second blank line in OnlyOneBlankLineIsSwallowed.
INSTANTIATE_TEST_SUITE_P(
    Cases, PromptBlocks,
    ::testing::Values(
        BlockCase {"HeaderTermsAndOneBlankLine",
                   u"今天开会\n用户常用词：\n- API 置信度分值 5\n- UX 置信度分值 2\n\n明天见"_s,
                   u"今天开会\n明天见"_s},
        BlockCase {"HeaderThenTextEndsTheBlock", u"用户常用词：\n明天见"_s, u"明天见"_s},
        BlockCase {"TermLineOutsideABlockStays", u"- API 置信度分值 5"_s, u"- API 置信度分值 5"_s},
        BlockCase {"NoTermsHeaderAlone", u"无用户常用词。"_s, QString()},
        BlockCase {"LongHeaderFullWidth",
                   u"好的\n用户常用词（置信度分值越高越优先）：\n• 数据中台 置信度分值 12"_s,
                   u"好的"_s},
        BlockCase {"LongHeaderAsciiPadded",
                   u"  用户常用词(置信度分值越高越优先):  \n-数据中台置信度分值3 \n收到"_s,
                   u"收到"_s},
        BlockCase {"OnlyOneBlankLineIsSwallowed", u"用户常用词:\n- A 置信度分值 1\n\n\n后文"_s,
                   u"后文"_s},
        BlockCase {"BlankLineWithoutDroppedLineEndsNothing",
                   u"甲\n用户常用词：\n- A 置信度分值 1\n\n乙\n\n丙"_s, u"甲\n乙\n\n丙"_s},
        BlockCase {"BulletWithoutScoreEndsTheBlock",
                   u"用户常用词：\n- 数据中台\n- B 置信度分值 2"_s,
                   u"- 数据中台\n- B 置信度分值 2"_s},
        BlockCase {"CarriageReturnLineFeedSplitsTwice",
                   u"甲\r\n用户常用词：\r\n- A 置信度分值 1\r\n乙"_s, u"甲\n\n乙"_s},
        BlockCase {"OtherLineBreaksSplit", u"甲\u2028用户常用词：\u2029- A 置信度分值 1\u0085乙"_s,
                   u"甲\n乙"_s},
        BlockCase {"KeptLinesKeepTheirInnerSpaces", u"  甲  \n用户常用词：\n  乙 "_s,
                   u"甲  \n  乙"_s}),
    CaseName());

struct AppendCase : NamedCase
{
    QString raw;
    QString output;
    // Terms that were recalled for the prompt. One of them at the end of the output is suspect
    // only if raw does not contain it, blanks ignored.
    QStringList terms;
    QString expected;
};

using TrailingTerm = ::testing::TestWithParam<AppendCase>;

TEST_P(TrailingTerm, RemovesOnlyAnUnsaidAppendedTerm)
{
    const auto& c = GetParam();
    // The function takes the output before the raw text, the reverse of the field order.
    EXPECT_EQ(PromptLeakSanitizer::removeTrailingRecalledTermAppend(c.output, c.raw, c.terms),
              c.expected);
}

// A comma or semicolon before the term goes with it, while a full stop stays as the end of the
// sentence. After a full stop the rest also has to resemble raw: 我们明天开会。 scores 6/7 and loses its
// term, 他们下周讨论。 shares only 们, scores 1/7 and keeps it. Longer terms are tried first, because
// cutting 中台 would leave 数据 behind. One call removes one term at most, and a term that is the
// whole output stays, so the result is not emptied.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrailingTerm,
    ::testing::Values(
        AppendCase {"SeparatorBeforeTerm",
                    u"我们明天开会"_s,
                    u"我们明天开会，数据中台"_s,
                    {u"数据中台"_s},
                    u"我们明天开会"_s},
        AppendCase {"EndMarkAndCloseEnough",
                    u"我们明天开会"_s,
                    u"我们明天开会。数据中台"_s,
                    {u"数据中台"_s},
                    u"我们明天开会。"_s},
        AppendCase {"NoEndMarkAndDifferentText",
                    u"我们明天开会"_s,
                    u"我们后天再开会数据中台"_s,
                    {u"数据中台"_s},
                    u"我们后天再开会数据中台"_s},
        AppendCase {"RawSaysTheTerm",
                    u"我们讨论数据中台方案"_s,
                    u"我们讨论方案，数据中台"_s,
                    {u"数据中台"_s},
                    u"我们讨论方案，数据中台"_s},
        AppendCase {"RawSaysTheTermWithSpaces",
                    u"我们讨论数据 中台"_s,
                    u"我们讨论，数据中台"_s,
                    {u"数据中台"_s},
                    u"我们讨论，数据中台"_s},
        AppendCase {"SpacesOnlyOutput", u"我们"_s, u"   "_s, {u"数据中台"_s}, QString()},
        AppendCase {"BlanksIgnoredInTheComparison",
                    u"我们 明天\n开会"_s,
                    u"我们明天开会 ； 数据中台"_s,
                    {u"数据中台"_s},
                    u"我们明天开会"_s},
        AppendCase {"LongestTermFirst",
                    u"我们明天开会"_s,
                    u"我们明天开会，数据中台"_s,
                    {u"中台"_s, u"数据中台"_s},
                    u"我们明天开会"_s},
        AppendCase {"ShorterTermWhenTheLongerDoesNotApply",
                    u"打开开关"_s,
                    u"打开开关，中台"_s,
                    {u"数据中台"_s, u"中台"_s},
                    u"打开开关"_s},
        AppendCase {"AtMostOneTerm",
                    u"我们明天下午三点开会"_s,
                    u"我们明天下午三点开会，中台，数据"_s,
                    {u"数据"_s, u"中台"_s},
                    u"我们明天下午三点开会，中台"_s},
        AppendCase {
            "TermIsTheWholeOutput", u"你好"_s, u"数据中台"_s, {u"数据中台"_s}, u"数据中台"_s},
        AppendCase {"BelowTheSimilarityThreshold",
                    u"我们明天开会"_s,
                    u"他们下周讨论。数据中台"_s,
                    {u"数据中台"_s},
                    u"他们下周讨论。数据中台"_s},
        AppendCase {
            "BlankTermsIgnored", u"我们"_s, u" 我们，  "_s, {u"  "_s, QString()}, u"我们，"_s}),
    CaseName());

TEST(PromptLeakSanitizerTest, SimilarityIsCommonSubsequenceOverTheLongerText)
{
    // The full stop makes the first text seven characters long; the six others are shared in
    // order, and the longer length is the divisor.
    EXPECT_DOUBLE_EQ(PromptLeakSanitizer::similarity(u"我们明天开会。"_s, u"我们明天开会"_s),
                     6.0 / 7.0);
    EXPECT_DOUBLE_EQ(PromptLeakSanitizer::similarity(QString(), u"我们"_s), 0.0);
    EXPECT_DOUBLE_EQ(PromptLeakSanitizer::similarity(u"abc"_s, u"xyz"_s), 0.0);
    // Characters, not code units: an emoji and a combined letter each count once.
    EXPECT_DOUBLE_EQ(PromptLeakSanitizer::similarity(u"a😀e\u0301"_s, u"a😀e"_s), 2.0 / 3.0);
}

TEST(PromptLeakSanitizerTest, CommonSubsequenceAcrossWordBoundaries)
{
    // Long inputs exercise the carry between 64-character words; a quadratic reference checks it.
    const auto reference = [](const QStringList& a, const QStringList& b) {
        // Two rows are enough, because a cell depends only on the row before and the cell to its
        // left. Column 0 stays 0 in both and stands for an empty b.
        std::vector<qsizetype> previous(b.size() + 1, 0), current(b.size() + 1, 0);
        for (qsizetype i = 1; i <= a.size(); ++i) {
            for (qsizetype j = 1; j <= b.size(); ++j) {
                current[j] = a[i - 1] == b[j - 1] ? previous[j - 1] + 1
                                                  : std::max(previous[j], current[j - 1]);
            }
            // After the swap the finished row is in previous, which is why the result is read from
            // there. Old values in current do no harm, since the next round overwrites them from
            // column 1 on.
            std::swap(previous, current);
        }
        return previous[b.size()];
    };
    // A small alphabet makes matches frequent, so the common subsequences are long enough to cross
    // word boundaries.
    const QString alphabet = u"的一是了我不在人们有来他这上着"_s;
    // The fixed seed gives the same texts on every run, so a failure can be repeated.
    quint32 seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        // Uses the higher bits, since the low bits of such a generator repeat after a short
        // period. The unsigned multiplication above may wrap.
        return (seed >> 16) & 0x7fff;
    };
    // 63, 64 and 65 lie on both sides of one word's edge; 130 and 300 need three and five words.
    for (const qsizetype lengths : {1, 63, 64, 65, 130, 300}) {
        QStringList a, b;
        for (qsizetype i = 0; i < lengths; ++i)
            a.append(QString(alphabet[next() % alphabet.size()]));
        // b is 17 characters longer, so swapping the arguments below changes which length the
        // words are built from, while the result has to stay the same.
        for (qsizetype i = 0; i < lengths + 17; ++i)
            b.append(QString(alphabet[next() % alphabet.size()]));
        EXPECT_EQ(longestCommonSubsequenceLength(a, b), reference(a, b)) << lengths;
        EXPECT_EQ(longestCommonSubsequenceLength(b, a), reference(a, b)) << lengths;
    }
}

TEST(TextCompactionTest, RemovesBlankCharactersOnly)
{
    // Line and paragraph controls and the ideographic space go as well as plain blanks;
    // punctuation stays.
    EXPECT_EQ(compactText(u" 我们\t明天\r\n开会\u3000, OK!\u2028\u0085"_s), u"我们明天开会,OK!"_s);
    // A blank carrying a combining mark is one blank character and goes as a whole.
    EXPECT_EQ(compactText(u"a \u0301b😀"_s), u"ab😀"_s);
}

// Raw and processed text through one display guard.
struct GuardCase : NamedCase
{
    QString raw;
    QString processed;
    VoiceOutputMode mode;
    QString expected;
};

using RoleFlip = ::testing::TestWithParam<GuardCase>;

TEST_P(RoleFlip, KeepsTheSpeakersRole)
{
    const auto& c = GetParam();
    EXPECT_EQ(SemanticRoleFlipGuard::displayOutput(c.raw, c.processed, c.mode), c.expected);
}

// The guard looks for a first-person marker in the first 30 characters, so a tail added here
// starts just outside them.
QString thirtyCharactersThen(const QString& tail)
{
    return QString(30, u'好') + tail;
}

// The raw text is shown when it has a second-person marker, the processed text opens with a
// first-person one, and raw lacks that same marker; this applies to the oral and cleanup modes. 28
// fillers plus 我去 end exactly at character 30 and still count. Blanks are ignored in the search,
// but the raw text returned keeps its inner ones. A blank processed text falls back to raw even in
// writing mode.
INSTANTIATE_TEST_SUITE_P(
    Cases, RoleFlip,
    ::testing::Values(
        GuardCase {"FlippedInCleanup", u"你帮我订一张机票"_s, u"我帮你订了一张机票"_s,
                   VoiceOutputMode::WrittenCleanup, u"你帮我订一张机票"_s},
        GuardCase {"FlippedInOral", u" 你帮我订一张机票 "_s, u"我帮你订了一张机票"_s,
                   VoiceOutputMode::OralTranscript, u"你帮我订一张机票"_s},
        GuardCase {"WritingKeepsProcessed", u"你帮我订一张机票"_s, u"我帮你订了一张机票"_s,
                   VoiceOutputMode::AIWriting, u"我帮你订了一张机票"_s},
        GuardCase {"TranslationKeepsProcessed", u"你帮我订一张机票"_s, u"我帮你订了"_s,
                   VoiceOutputMode::Translation, u"我帮你订了"_s},
        GuardCase {"RawHoldsTheSameFirstPersonMarker", u"我去，你帮我看看"_s, u"我去帮你看看"_s,
                   VoiceOutputMode::OralTranscript, u"我去帮你看看"_s},
        GuardCase {"MarkerAfterTheWindow", u"你去问问他"_s, thirtyCharactersThen(u"我去"_s),
                   VoiceOutputMode::OralTranscript, thirtyCharactersThen(u"我去"_s)},
        GuardCase {"MarkerAtTheWindowsEdge", u"你去问问他"_s, QString(28, u'好') + u"我去"_s,
                   VoiceOutputMode::OralTranscript, u"你去问问他"_s},
        GuardCase {"BlanksDoNotHideAMarker", u"你 帮我看看"_s, u"我\u3000帮 你看看"_s,
                   VoiceOutputMode::WrittenCleanup, u"你 帮我看看"_s},
        GuardCase {"NoSecondPersonMarker", u"今天天气不错"_s, u"我帮你查了天气"_s,
                   VoiceOutputMode::OralTranscript, u"我帮你查了天气"_s},
        GuardCase {"NoFirstPersonMarker", u"你帮我订票"_s, u"已订票"_s,
                   VoiceOutputMode::OralTranscript, u"已订票"_s},
        GuardCase {"SpacesOnlyProcessed", u" 你帮我 "_s, u"   "_s, VoiceOutputMode::AIWriting,
                   u"你帮我"_s}),
    CaseName());

using Expansion = ::testing::TestWithParam<GuardCase>;

TEST_P(Expansion, FallsBackOnRunawayOutput)
{
    const auto& c = GetParam();
    EXPECT_EQ(VoiceOutputExpansionGuard::displayOutput(c.raw, c.processed, c.mode), c.expected);
}

// The limit is five times the raw length, inclusive: for 好的 ten characters pass and eleven fall
// back. Ten emoji are twenty UTF-16 units but ten characters, so they pass. The limit applies to
// the oral transcript, and forty characters pass in cleanup. A blank raw text keeps the processed
// one, since five times zero would reject any output and leave nothing to show.
INSTANTIATE_TEST_SUITE_P(
    Cases, Expansion,
    ::testing::Values(GuardCase {"ElevenOfTwo", u"好的"_s, QString(11, u'嗯'),
                                 VoiceOutputMode::OralTranscript, u"好的"_s},
                      GuardCase {"TenOfTwoIsExactlyFiveTimes", u"好的"_s, QString(10, u'嗯'),
                                 VoiceOutputMode::OralTranscript, QString(10, u'嗯')},
                      GuardCase {"OtherModesAnyLength", u"好的"_s, QString(40, u'嗯'),
                                 VoiceOutputMode::WrittenCleanup, QString(40, u'嗯')},
                      GuardCase {"CharactersNotCodeUnits", u"好的"_s, QString(u"😀"_s).repeated(10),
                                 VoiceOutputMode::OralTranscript, QString(u"😀"_s).repeated(10)},
                      GuardCase {"EmptyRawKeepsProcessed", u"  "_s, u"嗯"_s,
                                 VoiceOutputMode::OralTranscript, u"嗯"_s},
                      GuardCase {"SpacesOnlyProcessed", u" 好的 "_s, u"  "_s,
                                 VoiceOutputMode::WrittenCleanup, u"好的"_s}),
    CaseName());

} // namespace
