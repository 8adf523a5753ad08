/*
 * Checks how dictionary terms are matched against recognised text that may have misheard them. The
 * lower-level tests cover the building blocks: pinyin syllables, fuzzy sound pairs, spoken forms
 * of Latin words and text folding. The scoring tests show how these add up to a number for one
 * entry, and the selection tests show how scored entries are ranked, reduced to one per term and
 * cut to a limit. The entries live in memory, so no store is involved.
 */
#include "dictionary/DictionaryRecallPlanner.h"

#include "DictionaryTestSupport.h"
#include "dictionary/recall/CharacterReadings.h"
#include "dictionary/recall/PinyinSyllables.h"
#include "dictionary/recall/RecallText.h"
#include "dictionary/recall/SpokenLatinWords.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace velliper::test {
namespace {

namespace Planner = DictionaryRecallPlanner;

// Hand-made entry with no priority or usage: a match scores its evidence plus 140.
DictionaryEntry term(const QString& text)
{
    return makeEntry(text);
}

// Takes the entry by value: changes made afterwards to the caller's variable do not reach the
// shared object.
std::shared_ptr<DictionaryEntry> shared(DictionaryEntry entry)
{
    return std::make_shared<DictionaryEntry>(std::move(entry));
}

QStringList terms(const std::vector<std::shared_ptr<DictionaryEntry>>& entries)
{
    QStringList result;
    for (const auto& entry : entries)
        result << entry->userTermText();
    return result;
}

TEST(DictionaryRecallPlannerTest, ReadsIdeographsAsTonelessPinyin)
{
    EXPECT_EQ(recall::phoneticSyllables(u"人工智能"_s),
              QStringList({u"ren"_s, u"gong"_s, u"zhi"_s, u"neng"_s}));
    // Latin letters, spaces and punctuation produce no syllables and leave no gap, so "yong" and
    // "xie" become neighbours although "GPT" stood between them.
    EXPECT_EQ(recall::phoneticSyllables(u"用 GPT, 写代码!"_s),
              QStringList({u"yong"_s, u"xie"_s, u"dai"_s, u"ma"_s}));
    EXPECT_EQ(recall::phoneticSyllables(u"绿"_s), QStringList({u"lu"_s})) << "ü comes out as u";
    EXPECT_TRUE(recall::phoneticSyllables(u"no ideographs"_s).isEmpty());
}

// The two-letter initials have to win over their first letter: "zhuang" gives "zh" and "uang", not
// "z" and "huang". Here "y" and "w" count as initials, while "er", "ang" and "v" have none and are
// all final. An empty syllable gives two empty parts.
TEST(DictionaryRecallPlannerTest, SplitsSyllablesIntoInitialAndFinal)
{
    const std::pair<QString, std::pair<QString, QString>> cases[] = {
        {u"zhuang"_s, {u"zh"_s, u"uang"_s}}, {u"chi"_s, {u"ch"_s, u"i"_s}},
        {u"shi"_s, {u"sh"_s, u"i"_s}},       {u"san"_s, {u"s"_s, u"an"_s}},
        {u"yue"_s, {u"y"_s, u"ue"_s}},       {u"wu"_s, {u"w"_s, u"u"_s}},
        {u"er"_s, {QString(), u"er"_s}},     {u"ang"_s, {QString(), u"ang"_s}},
        {u"v"_s, {QString(), u"v"_s}},       {QString(), {QString(), QString()}},
    };
    for (const auto& [syllable, expected] : cases) {
        const auto [initial, final] = recall::splitSyllable(syllable);
        EXPECT_EQ(initial.toString(), expected.first) << syllable.toStdString();
        EXPECT_EQ(final.toString(), expected.second) << syllable.toStdString();
    }
}

// Initial and final are compared separately, and each must be equal or form a known pair. The
// pairs do not chain: "l" matches both "n" and "r", yet "nu" and "ru" stay different. Aspirated
// and plain initials such as "g" and "k" are not paired.
TEST(DictionaryRecallPlannerTest, SyllablesSoundAlikeThroughTheFuzzyPairsOnly)
{
    struct Case
    {
        const char16_t* a;
        const char16_t* b;
        bool alike;
    };
    const Case cases[] = {
        {u"kai", u"kai", true},    {u"xin", u"xing", true},   {u"si", u"shi", true},
        {u"ca", u"cha", true},     {u"zi", u"zhi", true},     {u"lan", u"nan", true},
        {u"fu", u"hu", true},      {u"lu", u"ru", true},      {u"fen", u"feng", true},
        {u"lian", u"liang", true}, {u"guan", u"guang", true}, {u"yan", u"yang", true},
        {u"lan", u"nang", true}, // an initial and a final pair at once
        {u"gao", u"kao", false},   {u"nu", u"ru", false},     {u"an", u"en", false},
        {u"in", u"ian", false},    {u"zhi", u"chi", false},
    };
    for (const Case& c : cases) {
        const QString a = QString::fromUtf16(c.a);
        const QString b = QString::fromUtf16(c.b);
        EXPECT_EQ(recall::syllablesSoundAlike(recall::syllableCode(a), recall::syllableCode(b)),
                  c.alike)
            << a.toStdString() << " / " << b.toStdString();
        // Runs the comparison the other way round, since a pair entered in one direction only
        // would pass the first check.
        EXPECT_EQ(recall::syllablesSoundAlike(recall::syllableCode(b), recall::syllableCode(a)),
                  c.alike)
            << "symmetric: " << b.toStdString() << " / " << a.toStdString();
    }
}

TEST(DictionaryRecallPlannerTest, SpokenLatinTableHoldsEveryWordAndForm)
{
    const auto& words = recall::spokenLatinWords();
    size_t forms = 0;
    for (const auto& word : words)
        forms += word.spokenForms.size();
    // Both totals are fixed, so adding or removing a word or a spoken form means updating them
    // here.
    EXPECT_EQ(words.size(), 27u);
    EXPECT_EQ(forms, 42u);

    const int gpt = recall::spokenLatinWordIndex(u"gpt"_s);
    ASSERT_GE(gpt, 0);
    EXPECT_EQ(
        words[size_t(gpt)].spokenForms,
        std::vector<recall::SyllableSequence> {recall::syllableCodes({u"ji"_s, u"pi"_s, u"ti"_s})});
    EXPECT_EQ(recall::spokenLatinWordIndex(u"g p t"_s), gpt) << "white space is ignored";
    // The lookup ignores spaces but not case, so a caller has to lower the word first. It also
    // needs the whole key: "chatgpt" finds nothing although it contains "gpt".
    EXPECT_EQ(recall::spokenLatinWordIndex(u"GPT"_s), -1) << "keys are lower case";
    EXPECT_EQ(recall::spokenLatinWordIndex(u"chatgpt"_s), -1);
    const int prompt = recall::spokenLatinWordIndex(u"prompt"_s);
    ASSERT_GE(prompt, 0);
    EXPECT_EQ(words[size_t(prompt)].spokenForms.size(), 4u);
}

TEST(DictionaryRecallPlannerTest, FoldsCaseAndDiacritics)
{
    // Folding trims the ends and drops accents as well as case, but keeps the space between words.
    // Ideographs pass through unchanged.
    EXPECT_EQ(recall::fold(u"  Crème BRÛLÉE\n"_s), u"creme brulee"_s);
    EXPECT_EQ(recall::fold(u"北京 Ä"_s), u"北京 a"_s);
}

// The expected score is written as a sum in the table, so that the evidence and the 140 for a
// hand-made entry stay apart.
struct ScoreCase
{
    const char* name;
    QString term;
    QString text;
    qint64 expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// ScoreCase. Without it, a failure would print the parameter as raw bytes.
void PrintTo(const ScoreCase& c, std::ostream* os)
{
    *os << c.name;
}

using RecallScore = ::testing::TestWithParam<ScoreCase>;

TEST_P(RecallScore, MatchesTheEvidence)
{
    EXPECT_EQ(Planner::score(term(GetParam().term), GetParam().text), GetParam().expected);
}

// A Latin match brings 1100, a syllable match 1000 whether exact or fuzzy, and a shared token 90.
// Parts add up: "ChatGPT助手" against "chatgpt 住手" gives 1100 + 1000 + 140 = 2240, but without its
// Latin part the same term gets 0 even though "住手" sounds right. A term standing literally in the
// text scores 0, unless a misheard copy appears elsewhere.
INSTANTIATE_TEST_SUITE_P(
    Evidence, RecallScore,
    ::testing::Values(
        // A term recognised correctly needs no help.
        ScoreCase {"LiteralLatinTermAlone", u"GPT"_s, u"我用GPT写代码"_s, 0},
        ScoreCase {"LatinSpokenAsSyllables", u"GPT"_s, u"我用鸡皮提写代码"_s, 1100 + 140},
        ScoreCase {"LatinLettersFoundInText", u"Chat GPT"_s, u"用chatgpt写"_s, 1100 + 140},
        ScoreCase {"DigitsDroppedFromLatin", u"GPT4"_s, u"我用鸡皮提写代码"_s, 1100 + 140},
        ScoreCase {"FuzzyFinalInIng", u"开心"_s, u"今天很开星"_s, 1000 + 140},
        ScoreCase {"FuzzyInitialLN", u"南京"_s, u"我去兰京"_s, 1000 + 140},
        ScoreCase {"UnpairedInitialGK", u"高山"_s, u"我去考山"_s, 0},
        ScoreCase {"ExactSyllables", u"人工智能"_s, u"人工只能写代码"_s, 1000 + 140},
        ScoreCase {"LiteralChineseTermAlone", u"人工智能"_s, u"我喜欢人工智能"_s, 0},
        ScoreCase {"LiteralButAlsoMisheardElsewhere", u"人工智能"_s, u"人工智能和人工只能"_s,
                   1000 + 140},
        ScoreCase {"MixedTermWithoutItsLatinPart", u"ChatGPT助手"_s, u"我的住手"_s, 0},
        ScoreCase {"MixedTermWithItsLatinPart", u"ChatGPT助手"_s, u"chatgpt 住手"_s,
                   1100 + 1000 + 140},
        ScoreCase {"SharedWholeToken", u"open ai"_s, u"open the door"_s, 90 + 140},
        ScoreCase {"TokensAfterFolding", u"Café Crème"_s, u"CAFE noir"_s, 90 + 140},
        ScoreCase {"NothingInCommon", u"Kubernetes"_s, u"今天天气很好"_s, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DictionaryRecallPlannerTest, AddsHandMadePriorityAndUsageWithinBounds)
{
    struct Case
    {
        bool automatic;
        qint64 priority;
        qint64 usage;
        qint64 expected;
    };
    // The first case caps priority 500 at 120 and usage 1000 at 80, for a total of 1340. A
    // negative priority counts as 0. An automatic hotword goes without the 140 but still gets its
    // priority, so 50 makes 1050.
    const Case cases[] = {
        {false, 500, 1000, 1000 + 140 + 120 + 80},
        {false, -5, 3, 1000 + 140 + 0 + 3},
        {true, 50, 0, 1000 + 50},
        {false, 0, -50, 1000 + 140}, // a negative count never lowers the score
    };
    for (const auto& c : cases) {
        DictionaryEntry entry = term(u"开心"_s);
        entry.isAutoHotword = c.automatic;
        entry.priority = c.priority;
        entry.usageCount = c.usage;
        EXPECT_EQ(Planner::score(entry, u"开星"_s), c.expected)
            << c.automatic << " " << c.priority << " " << c.usage;
    }
}

TEST(DictionaryRecallPlannerTest, StoredAliasesCountAsPronunciations)
{
    DictionaryEntry entry = term(u"桥岚"_s);
    // "桥岚" reads "qiao lan" and the text begins with "ke lan"; "qiao" and "ke" are not a fuzzy
    // pair, so there is no match until the alias supplies "ke".
    EXPECT_EQ(Planner::score(entry, u"可兰输入法"_s), 0);
    entry.pronunciationAliasesText = uR"([["ke","lan"]])"_s;
    EXPECT_EQ(Planner::score(entry, u"可兰输入法"_s), 1000 + 140);
}

TEST(DictionaryRecallPlannerTest, BlankTextOrNoRoomSelectsNothing)
{
    const std::vector entries {shared(term(u"开心"_s))};
    EXPECT_TRUE(Planner::selectRelevantEntries(u" \n\t"_s, entries, {80}).empty());
    EXPECT_TRUE(Planner::selectRelevantEntries(u"开星"_s, entries, {0}).empty());
    // The same entries with a usable text and limit do match, which shows that the two empty
    // results come from the blank text and the zero limit.
    EXPECT_EQ(Planner::selectRelevantEntries(u"开星"_s, entries, {80}).size(), 1u);
}

TEST(DictionaryRecallPlannerTest, SelectsBestFirstOncePerTermAndNeverDisabled)
{
    // The scores are 1240 for "GPT", 1150 each for "南京" and the first "开心", and 1140 for its twin.
    const QString text = u"鸡皮提和开星还有兰京"_s;
    auto gpt = term(u"GPT"_s);
    auto happy = term(u"开心"_s);
    happy.priority = 10;
    auto happyTwin = term(u"开心"_s); // same term, ranked lower
    auto nanjing = term(u"南京"_s);
    nanjing.priority = 10;
    nanjing.modifiedAt = at(1800000000); // ties with 开心 on score, newer goes first
    auto disabled = term(u"兰京"_s);
    disabled.isDisabled = true;
    disabled.priority = 120;
    auto unrelated = term(u"Kubernetes"_s);
    // The order works against the expected result: the weaker twin precedes the stronger one, and
    // "开心" precedes "南京". Keeping whichever twin came first, or breaking the tie by position,
    // would fail.
    const std::vector entries {shared(unrelated), shared(happyTwin), shared(disabled),
                               shared(happy),     shared(gpt),       shared(nanjing)};

    EXPECT_EQ(terms(Planner::selectRelevantEntries(text, entries, {80})),
              QStringList({u"GPT"_s, u"南京"_s, u"开心"_s}));
    // The limit applies after ranking, so it drops the lowest score and not the last entry passed
    // in.
    const auto top = Planner::selectRelevantEntries(text, entries, {2});
    EXPECT_EQ(terms(top), QStringList({u"GPT"_s, u"南京"_s}));

    const auto selected = Planner::selectRelevantEntries(text, entries, {80});
    EXPECT_EQ(selected[2], entries[3]) << "the higher-priority twin is the one kept";
}

// The same object is passed again after each edit. Whatever the planner keeps from an earlier call
// must give way when the term or the aliases change, or the old pronunciation would go on
// matching.
TEST(DictionaryRecallPlannerTest, FollowsEditsOfAnEntryBetweenCalls)
{
    auto entry = shared(term(u"开心"_s));
    const std::vector entries {entry};
    EXPECT_EQ(Planner::selectRelevantEntries(u"开星"_s, entries, {80}).size(), 1u);

    entry->applyUserTerm(u"南京"_s);
    EXPECT_TRUE(Planner::selectRelevantEntries(u"开星"_s, entries, {80}).empty());
    EXPECT_EQ(Planner::selectRelevantEntries(u"兰京"_s, entries, {80}).size(), 1u);

    entry->pronunciationAliasesText = uR"([["kai","xin"]])"_s;
    EXPECT_EQ(Planner::selectRelevantEntries(u"开星"_s, entries, {80}).size(), 1u);

    // A copy edited on its own is judged by its own text.
    auto copy = shared(*entry);
    // Written straight to the field instead of through applyUserTerm, so the change has to be
    // noticed without the setter. The inherited aliases are cleared too, since "kai xin" would
    // still match the text.
    copy->phraseText = u"高山"_s;
    copy->pronunciationAliasesText.clear();
    EXPECT_TRUE(Planner::selectRelevantEntries(u"开星"_s, {copy}, {80}).empty());
    EXPECT_EQ(Planner::selectRelevantEntries(u"开星"_s, entries, {80}).size(), 1u);
}

// All three read "kai xin" and share makeEntry's fixed time, so score and date tie and only the
// input order is left. They also show that terms are merged by their text, not by their sound.
TEST(DictionaryRecallPlannerTest, EqualCandidatesKeepTheirInputOrder)
{
    const std::vector entries {shared(term(u"开心"_s)), shared(term(u"开新"_s)),
                               shared(term(u"凯欣"_s))};
    const auto selected = Planner::selectRelevantEntries(u"开星"_s, entries, {80});
    ASSERT_EQ(selected.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(selected[i], entries[i]);
}

} // namespace
} // namespace velliper::test
