#include "dictionary/DictionaryRecallPlanner.h"

#include "DictionaryTestSupport.h"

#include <gtest/gtest.h>

using namespace velliper;
using namespace Qt::StringLiterals;
using velliper::test::at;
using velliper::test::makeEntry;
using Planner = DictionaryRecallPlanner;

namespace {

// Hand-made entry with no priority or usage: a match scores its evidence plus 140.
DictionaryEntry term(const QString& text)
{
    return makeEntry(text);
}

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
    EXPECT_EQ(Planner::phoneticSyllables(u"人工智能"_s),
              QStringList({u"ren"_s, u"gong"_s, u"zhi"_s, u"neng"_s}));
    EXPECT_EQ(Planner::phoneticSyllables(u"用 GPT, 写代码!"_s),
              QStringList({u"yong"_s, u"xie"_s, u"dai"_s, u"ma"_s}));
    EXPECT_EQ(Planner::phoneticSyllables(u"绿"_s), QStringList({u"lu"_s})) << "ü comes out as u";
    EXPECT_TRUE(Planner::phoneticSyllables(u"no ideographs"_s).isEmpty());
}

TEST(DictionaryRecallPlannerTest, FoldsCaseAndDiacritics)
{
    EXPECT_EQ(Planner::fold(u"  Crème BRÛLÉE\n"_s), u"creme brulee"_s);
    EXPECT_EQ(Planner::fold(u"北京 Ä"_s), u"北京 a"_s);
}

struct ScoreCase
{
    const char* name;
    QString term;
    QString text;
    qint64 expected;
};

void PrintTo(const ScoreCase& c, std::ostream* os)
{
    *os << c.name;
}

class RecallScore : public ::testing::TestWithParam<ScoreCase>
{
};

TEST_P(RecallScore, MatchesTheEvidence)
{
    EXPECT_EQ(Planner::score(term(GetParam().term), GetParam().text), GetParam().expected);
}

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
    EXPECT_EQ(Planner::score(entry, u"可兰输入法"_s), 0);
    entry.pronunciationAliasesText = uR"([["ke","lan"]])"_s;
    EXPECT_EQ(Planner::score(entry, u"可兰输入法"_s), 1000 + 140);
}

TEST(DictionaryRecallPlannerTest, BlankTextOrNoRoomSelectsNothing)
{
    const std::vector entries {shared(term(u"开心"_s))};
    EXPECT_TRUE(Planner::selectRelevantEntries(u" \n\t"_s, entries, {80}).empty());
    EXPECT_TRUE(Planner::selectRelevantEntries(u"开星"_s, entries, {0}).empty());
    EXPECT_EQ(Planner::selectRelevantEntries(u"开星"_s, entries, {80}).size(), 1u);
}

TEST(DictionaryRecallPlannerTest, SelectsBestFirstOncePerTermAndNeverDisabled)
{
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
    const std::vector entries {shared(unrelated), shared(happyTwin), shared(disabled),
                               shared(happy),     shared(gpt),       shared(nanjing)};

    EXPECT_EQ(terms(Planner::selectRelevantEntries(text, entries, {80})),
              QStringList({u"GPT"_s, u"南京"_s, u"开心"_s}));
    const auto top = Planner::selectRelevantEntries(text, entries, {2});
    EXPECT_EQ(terms(top), QStringList({u"GPT"_s, u"南京"_s}));

    const auto selected = Planner::selectRelevantEntries(text, entries, {80});
    EXPECT_EQ(selected[2], entries[3]) << "the higher-priority twin is the one kept";
}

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
    copy->phraseText = u"高山"_s;
    copy->pronunciationAliasesText.clear();
    EXPECT_TRUE(Planner::selectRelevantEntries(u"开星"_s, {copy}, {80}).empty());
    EXPECT_EQ(Planner::selectRelevantEntries(u"开星"_s, entries, {80}).size(), 1u);
}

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
