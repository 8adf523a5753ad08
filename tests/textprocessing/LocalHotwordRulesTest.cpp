/*
 * Checks the rules that turn an edit of a sentence into a learned pair and into an upload
 * decision. Corrections runs extractPairs and uploadDecision on the same two texts, because one
 * edit may give a pair, a sample, both or neither. The later tests take the helpers one at a time:
 * token validity, pinyin detection, the differing range, the surrounding sentence, Han runs and
 * the word tables. A change to a helper's result can therefore also alter the expected values of
 * the whole edits at the top.
 */
#include "textprocessing/LocalHotwordRules.h"

#include "support/NamedCases.h"
#include "textprocessing/HotwordWordTables.h"

#include <gtest/gtest.h>

using namespace velliper;
using namespace velliper::LocalHotwordRules;
using namespace velliper::test;
using namespace Qt::StringLiterals;
using Reason = EditedSnapshotRejectionReason;

namespace {

std::string show(const QString& text)
{
    return text.toStdString();
}

// --- Corrections: the pair and the upload decision of one edit --------------------------------

struct CorrectionCase : NamedCase
{
    QString original;
    QString edited;
    // extractPairs with maxTokenLength 10; empty pattern = no pair.
    QString pattern;
    QString replacement;
    // uploadDecision: either a sample or a rejection.
    std::optional<SentenceSample> sample;
    // Each case sets exactly one of sample and rejection. The test looks at sample first and reads
    // rejection only when there is none.
    std::optional<Reason> rejection;
};

class Corrections : public ::testing::TestWithParam<CorrectionCase>
{
};

TEST_P(Corrections, GiveThePairAndTheDecision)
{
    const CorrectionCase& c = GetParam();
    const QList<LocalHotwordPair> pairs = extractPairs(c.original, c.edited, 10);
    if (c.pattern.isEmpty()) {
        EXPECT_TRUE(pairs.isEmpty()) << show(pairs.value(0).pattern);
    } else {
        // ASSERT ends the test here on a mismatch, so pairs[0] below is never read from an empty
        // list. It also rules out a second pair from a single edit.
        ASSERT_EQ(pairs.size(), 1);
        EXPECT_EQ(pairs[0], (LocalHotwordPair {c.pattern, c.replacement}))
            << show(pairs[0].pattern) << " -> " << show(pairs[0].replacement);
    }
    const UploadDecision decision = uploadDecision(c.original, c.edited, 10);
    if (c.sample) {
        const auto* sample = std::get_if<SentenceSample>(&decision);
        // The message is evaluated only on failure, when the variant holds a Reason; on the
        // passing path std::get<Reason> would throw.
        ASSERT_TRUE(sample) << "rejected: " << show(rawValue(std::get<Reason>(decision)));
        EXPECT_EQ(sample->from, c.sample->from) << show(sample->from);
        EXPECT_EQ(sample->to, c.sample->to) << show(sample->to);
        EXPECT_EQ(sample->originalSentence, c.sample->originalSentence)
            << show(sample->originalSentence);
        EXPECT_EQ(sample->editedSentence, c.sample->editedSentence) << show(sample->editedSentence);
    } else {
        // Has to come before std::get, which throws std::bad_variant_access if the decision turned
        // out to be a sample.
        ASSERT_TRUE(std::holds_alternative<Reason>(decision));
        EXPECT_EQ(std::get<Reason>(decision), c.rejection);
    }
}

// To follow a case, strip the shared start and end first. OneHanBothSides shares 我在北 and 工作, which
// leaves 经 → 京; the pair then adds 北 and 工, the sample 在北 and 工作. SentenceBoundary also leaves 经 →
// 京, but 。 on the right is no Han character, so both neighbours come from the left: 去北经. NoHanLeft
// shares "G" and "4 rocks", leaving TP → PT. StopWord shares "hello w" and "ld", leaving ro → or.
INSTANTIATE_TEST_SUITE_P(
    Examples, Corrections,
    ::testing::Values(
        // One Han character with neighbours on both sides: one taken each side for the pair,
        // two for the sample.
        CorrectionCase {
            {"OneHanBothSides"},
            u"我在北经工作"_s,
            u"我在北京工作"_s,
            u"北经工"_s,
            u"北京工"_s,
            SentenceSample {u"在北经工作"_s, u"在北京工作"_s, u"我在北经工作"_s, u"我在北京工作"_s},
            std::nullopt},
        // No left neighbour: two taken from the right.
        CorrectionCase {{"OneHanAtStart"},
                        u"平果很好吃"_s,
                        u"苹果很好吃"_s,
                        u"平果很"_s,
                        u"苹果很"_s,
                        SentenceSample {u"平果很"_s, u"苹果很"_s, u"平果很好吃"_s, u"苹果很好吃"_s},
                        std::nullopt},
        // A two-character change is not widened for the pair; the sample adds shared Han
        // context on the left up to 5 characters.
        CorrectionCase {
            {"TwoHan"},
            u"发给张三丰吧"_s,
            u"发给张珊峰吧"_s,
            u"三丰"_s,
            u"珊峰"_s,
            SentenceSample {u"发给张三丰"_s, u"发给张珊峰"_s, u"发给张三丰吧"_s, u"发给张珊峰吧"_s},
            std::nullopt},
        // The sentence boundary closes the sentence and belongs to it.
        CorrectionCase {
            {"SentenceBoundary"},
            u"今天去北经。明天回来"_s,
            u"今天去北京。明天回来"_s,
            u"去北经"_s,
            u"去北京"_s,
            SentenceSample {u"去北经"_s, u"去北京"_s, u"今天去北经。"_s, u"今天去北京。"_s},
            std::nullopt},
        // A single Han character without Han neighbours is no allowed hotword, but is uploaded.
        CorrectionCase {{"SingleHanAlone"},
                        u"a的b"_s,
                        u"a地b"_s,
                        u""_s,
                        u""_s,
                        SentenceSample {u"的"_s, u"地"_s, u"a的b"_s, u"a地b"_s},
                        std::nullopt},
        // Spaced pinyin in the pattern: no pair (a space), but the sample goes.
        CorrectionCase {
            {"PinyinReplacedByHan"},
            u"我们用wei xin聊"_s,
            u"我们用微信聊"_s,
            u""_s,
            u""_s,
            SentenceSample {u"wei xin"_s, u"微信"_s, u"我们用wei xin聊"_s, u"我们用微信聊"_s},
            std::nullopt},
        CorrectionCase {{"TypedPinyinWithSpace"},
                        u"请联系李明"_s,
                        u"请联系李明 ni hao"_s,
                        u""_s,
                        u""_s,
                        std::nullopt,
                        Reason::PinyinLike},
        CorrectionCase {{"ContinuousPinyin"},
                        u"我们聊"_s,
                        u"我们nihao聊"_s,
                        u""_s,
                        u""_s,
                        std::nullopt,
                        Reason::PinyinLike},
        CorrectionCase {{"OnlyNoBreakSpace"},
                        u"北京 欢迎你"_s,
                        u"北京\u00A0欢迎你"_s,
                        u""_s,
                        u""_s,
                        std::nullopt,
                        Reason::NoChange},
        CorrectionCase {
            {"Emptied"}, u"北京欢迎你"_s, u"  \n"_s, u""_s, u""_s, std::nullopt, Reason::Empty},
        CorrectionCase {
            {"NoOriginal"}, u""_s, u"北京"_s, u""_s, u""_s, std::nullopt, Reason::NoChange},
        // A Latin pair is learned locally, but without Han characters it is never uploaded.
        CorrectionCase {{"NoHanLeft"},
                        u"GTP4 rocks"_s,
                        u"GPT4 rocks"_s,
                        u"TP"_s,
                        u"PT"_s,
                        std::nullopt,
                        Reason::NoHan},
        // "or" is a stop word: no pair.
        CorrectionCase {{"StopWord"},
                        u"hello wrold"_s,
                        u"hello world"_s,
                        u""_s,
                        u""_s,
                        std::nullopt,
                        Reason::NoHan},
        // Punctuation is never a token, but the edit is uploaded.
        CorrectionCase {{"OnlyPunctuation"},
                        u"北京。"_s,
                        u"北京！"_s,
                        u""_s,
                        u""_s,
                        SentenceSample {u"。"_s, u"！"_s, u"北京。"_s, u"北京！"_s},
                        std::nullopt}),
    CaseName());

// --- Tokens -------------------------------------------------------------------------------------

struct TokenCase
{
    QString token;
    // Inclusive upper limit: "Kubernetes" has ten letters, so it fails at 8 and passes at 10.
    qsizetype maxLength;
    bool valid;
};

void PrintTo(const TokenCase& c, std::ostream* os)
{
    *os << '"' << c.token.toStdString() << "\" max " << c.maxLength;
}

class Tokens : public ::testing::TestWithParam<TokenCase>
{
};

TEST_P(Tokens, AreCheckedInOrder)
{
    EXPECT_EQ(isValidHotwordToken(GetParam().token, GetParam().maxLength), GetParam().valid)
        << show(GetParam().token);
}

// Han tokens have a tighter cap than maxLength: four characters pass and five fail, though both
// are within 8. Blanks at the edges are trimmed away, but a space or line break between characters
// rejects the token, as does a full-width comma.
INSTANTIATE_TEST_SUITE_P(
    Examples, Tokens,
    ::testing::Values(TokenCase {u"苹果手机壳"_s, 8, false}, // 5 Han characters
                      TokenCase {u"苹果手机"_s, 8, true}, TokenCase {u"the"_s, 8, false},
                      TokenCase {u"OK"_s, 8, false}, // stop word in lower case
                      TokenCase {u"GPT4"_s, 8, true}, TokenCase {u"a"_s, 8, true},
                      TokenCase {u"Kubernetes"_s, 8, false}, // longer than the limit
                      TokenCase {u"Kubernetes"_s, 10, true}, TokenCase {u"a b"_s, 8, false},
                      TokenCase {u"北京，"_s, 8, false}, TokenCase {u"  "_s, 8, false},
                      TokenCase {u" 北京\n"_s, 8, true}, // trimmed first
                      TokenCase {u"北\n京"_s, 8, false}));

// A pair has to pass the allowed-text rule as well as the token check: the Tokens cases accept a
// lone "a", yet a one-letter change gives no pair. The digit case also shows that widening is for
// a lone Han character: 第1名 → 第2名 stays 1 → 2, without taking 第 or 名.
TEST(LocalHotwordRules, AllowedTextRulesApplyToExtractedPairs)
{
    // "A" → "B": valid tokens, but single ASCII letters are never learned.
    EXPECT_TRUE(extractPairs(u"选A"_s, u"选B"_s, 10).isEmpty());
    // A single digit is allowed.
    EXPECT_EQ(extractPairs(u"第1名"_s, u"第2名"_s, 10),
              (QList<LocalHotwordPair> {{u"1"_s, u"2"_s}}));
}

// --- Pinyin ----------------------------------------------------------------------------------

struct PinyinCase
{
    QString text;
    // True when the whole text splits into lower-case syllables, with single apostrophes allowed
    // between them: zhong + guo + ren, xi + an. An apostrophe at either end or a doubled one
    // fails, and so do a capital letter and padding.
    bool continuous;
    // Wider than continuous: Latin words with a space between them count even if they are no
    // pinyin, and padding does not matter. Han text with a space does not count.
    bool likelyInput;
    // Wider still, since an inner space counts in Han text too. In the Corrections cases, typing
    // "nihao" into the sentence gives PinyinLike, while "wei xin" on the original side does not
    // stop the sample.
    bool blockedDifference;
};

void PrintTo(const PinyinCase& c, std::ostream* os)
{
    *os << '"' << c.text.toStdString() << '"';
}

class Pinyin : public ::testing::TestWithParam<PinyinCase>
{
};

TEST_P(Pinyin, TellsTypingFromCorrections)
{
    const PinyinCase& c = GetParam();
    EXPECT_EQ(isContinuousPinyin(c.text), c.continuous) << show(c.text);
    EXPECT_EQ(isLikelyPinyinInput(c.text), c.likelyInput) << show(c.text);
    EXPECT_EQ(isBlockedPinyinDifference(c.text), c.blockedDifference) << show(c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, Pinyin,
    ::testing::Values(
        PinyinCase {u"nihao"_s, true, true, true}, PinyinCase {u"xi'an"_s, true, true, true},
        PinyinCase {u"zhongguoren"_s, true, true, true}, PinyinCase {u"lve"_s, true, true, true},
        PinyinCase {u"ni'"_s, false, false, false}, PinyinCase {u"'an"_s, false, false, false},
        PinyinCase {u"ni''hao"_s, false, false, false},
        PinyinCase {u"Nihao"_s, false, false, false}, PinyinCase {u"hello"_s, false, false, false},
        // Any inner space: likely input, and a blocked difference.
        PinyinCase {u"ni hao"_s, false, true, true},
        PinyinCase {u"hello world"_s, false, true, true},
        PinyinCase {u"你 好"_s, false, false, true}, PinyinCase {u""_s, false, false, false},
        PinyinCase {u"   "_s, false, false, false}, PinyinCase {u" nihao "_s, false, true, true}));

// --- Pieces -------------------------------------------------------------------------------------

TEST(LocalHotwordRules, DiffRangeNeverOverlapsPrefixAndSuffix)
{
    // "aaa" → "aa": the prefix takes two, the suffix none.
    EXPECT_EQ(diffRange(CharacterList(u"aaa"_s), CharacterList(u"aa"_s)), (DiffRange {2, 3, 2, 2}));
    // The four numbers are start and end in the first text, then start and end in the second, with
    // the ends exclusive. 北 is shared in front and 工 behind, so only index 1 differs on each side.
    EXPECT_EQ(diffRange(CharacterList(u"北经工"_s), CharacterList(u"北京工"_s)),
              (DiffRange {1, 2, 1, 2}));
    // Canonically equivalent characters are equal.
    EXPECT_EQ(diffRange(CharacterList(u"caf\u00E9!"_s), CharacterList(u"cafe\u0301?"_s)),
              (DiffRange {4, 5, 4, 5}));
    // A pure insertion leaves an empty range in the first text, 0 to 0, while "ab" covers 0 to 2
    // in the second.
    EXPECT_EQ(diffRange(CharacterList(QString()), CharacterList(u"ab"_s)),
              (DiffRange {0, 0, 0, 2}));
}

TEST(LocalHotwordRules, SentenceAroundChangeClampsItsBounds)
{
    // 二 is at index 2, 三 at 3 and ！ at 4. The empty range 3 to 3 still selects a sentence: it
    // starts after the 。 at index 1 and runs through the ！.
    EXPECT_EQ(sentenceAroundChange(u"一。二三！四"_s, 3, 3), u"二三！"_s);
    // The bounds are clamped to 0 and 6, and a range that spans several sentences returns them
    // together.
    EXPECT_EQ(sentenceAroundChange(u"一。二三！四"_s, -5, 99), u"一。二三！四"_s);
    EXPECT_EQ(sentenceAroundChange(u"一。二三！四"_s, 0, 1), u"一。"_s);
    // A line break separates sentences as well: it is at index 3, so the second line starts at 4
    // and comes back without it.
    EXPECT_EQ(sentenceAroundChange(u"第一行\n第二行"_s, 5, 6), u"第二行"_s);
    EXPECT_EQ(sentenceAroundChange(QString(), 0, 1), QString());
}

TEST(LocalHotwordRules, HanAndPunctuationTests)
{
    EXPECT_TRUE(isHan(u"中"_s));
    EXPECT_FALSE(isHan(u"𠀀"_s)); // beyond U+9FFF
    EXPECT_FALSE(isHan(u"あ"_s));
    EXPECT_TRUE(containsSentencePunctuation(u"北京【"_s));
    // The enumeration comma 、 does not count as sentence punctuation, while the bracket 【 does.
    EXPECT_FALSE(containsSentencePunctuation(u"北京、"_s));
    EXPECT_EQ(leadingHanRun(u"北京abc上海"_s), u"北京"_s);
    EXPECT_EQ(leadingHanRun(u"abc"_s), QString());
    EXPECT_TRUE(isAllASCIIAlpha(u"Abc"_s));
    EXPECT_FALSE(isAllASCIIAlpha(u"Ab1"_s));
    // Empty text has to be false, although a plain loop over no characters would find nothing to
    // object to.
    EXPECT_FALSE(isAllASCIIAlpha(QString()));
}

TEST(LocalHotwordRules, NoisyReplacementKeepsOnlyTheLeadingHanRun)
{
    // The two texts share 我用, so the changed parts start at index 2 in both; that is what the two
    // position arguments say. The result puts the shared 我用 in front of the kept run: 我用 + 张三 and
    // 我用 + 章珊.
    const CharacterList source(u"我用张三abc"_s);
    const CharacterList target(u"我用章珊xyz"_s);
    // Changed parts "张三abc" / "章珊xyz": only "张三"/"章珊" and two shared Han on the left.
    EXPECT_EQ(expandNoisyHanReplacementForSample(source, target, 2, 2, u"张三abc"_s, u"章珊xyz"_s),
              (TextPair {u"我用张三"_s, u"我用章珊"_s}));
    // Runs of different lengths, or of one character, give nothing.
    EXPECT_FALSE(expandNoisyHanReplacementForSample(source, target, 2, 2, u"张三"_s, u"章"_s));
    EXPECT_FALSE(expandNoisyHanReplacementForSample(source, target, 2, 2, u"张"_s, u"章"_s));
    // Positions outside the texts never index them.
    EXPECT_FALSE(expandNoisyHanReplacementForSample(source, target, 9, 2, u"张三"_s, u"章珊"_s));
}

TEST(LocalHotwordRules, RejectionReasonsHaveTheirRawValues)
{
    EXPECT_EQ(fromRawValue<Reason>(u"noValidDiff"), Reason::NoValidDiff);
    // Lookup goes by the raw value exactly as written, so the enumerator's own spelling with a
    // capital N finds nothing.
    EXPECT_EQ(fromRawValue<Reason>(u"NoHan"), std::nullopt);
    EXPECT_EQ(rawValue(Reason::PinyinLike), u"pinyinLike"_s);
    // A new reason has to be counted here. The edits in Corrections reach four of the five;
    // NoValidDiff appears only in this test.
    EXPECT_EQ(allCases<Reason>().size(), 5);
}

TEST(HotwordWordTables, HoldExactlyTheListedWords)
{
    // The totals catch a word lost or added by accident, which the spot checks below would miss. A
    // deliberate change to a table means changing its number here.
    EXPECT_EQ(hotwordEnglishStopwords().size(), 68);
    EXPECT_EQ(hotwordPinyinSyllables().size(), 407);
    for (const char* syllable : {"a", "lv", "nv", "lue", "nue", "zhuang", "shuang", "o"})
        EXPECT_TRUE(hotwordPinyinSyllables().contains(QLatin1String(syllable))) << syllable;
    // "lve" is no entry of its own, yet the Pinyin cases expect it to be continuous; it gets there
    // as lv followed by e.
    EXPECT_FALSE(hotwordPinyinSyllables().contains(u"lve"_s));
    // Six is the length of the longest syllables, such as "zhuang" and "shuang".
    for (const QString& syllable : hotwordPinyinSyllables())
        EXPECT_LE(syllable.size(), 6) << show(syllable);
    EXPECT_TRUE(hotwordEnglishStopwords().contains(u"thank"_s));
}

} // namespace
