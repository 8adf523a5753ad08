/*
 * Checks TextCleaner's local text rules, which work without any model: joining spelled-out
 * abbreviations, rewriting punctuation, separators and endings, and resolving the options and
 * target language of each output mode. The writing rules take their terms from a built-in list
 * plus dictionary entries passed in. The speaking rules and mode options read stored preferences
 * through ModeOptionKeys and UserDefaults::standard(), which the tests share, so a value set by
 * one test can be seen by another. The test of the defaults needs the keys it reads to be unset.
 */
#include "dictionary/DictionaryEntry.h"
#include "platform/UserDefaults.h"
#include "support/NamedCases.h"
#include "textprocessing/ModeOptionKeys.h"
#include "textprocessing/TextCleaner.h"

#include <gtest/gtest.h>

using namespace velliper;
using namespace velliper::test;
using namespace Qt::StringLiterals;
using Entries = std::vector<std::shared_ptr<DictionaryEntry>>;

namespace {

// Builds an entry where only the term and the disabled flag vary; the other arguments are fillers.
// They are positional, so a change to the DictionaryEntry constructor has to be followed here.
std::shared_ptr<DictionaryEntry> entry(const QString& term, bool disabled = false)
{
    auto e = std::make_shared<DictionaryEntry>(
        QUuid::createUuid(), QString(), QString(), DictionaryEntry::EntryType::CustomPhrase,
        QString(), term, disabled, u"app"_s, false, 0, false, 0, QString(), 0, QString());
    return e;
}

struct NormalizationCase : NamedCase
{
    QString text;
    // With an empty list only the built-in terms can match, which is how most cases run.
    QStringList terms; // dictionary entries
    QString expected;
};

using WritingNormalization = ::testing::TestWithParam<NormalizationCase>;

TEST_P(WritingNormalization, JoinsSpelledOutLettersOfKnownTerms)
{
    const auto& c = GetParam();
    Entries entries;
    for (const QString& term : c.terms)
        entries.push_back(entry(term));
    EXPECT_EQ(TextCleaner::applyLocalWritingNormalization(c.text, entries), c.expected);
}

// A term matches letters that are separated by blanks, and it may start or end inside a longer
// spaced run: "x a p i" gives "x API" and "a p i x" gives "API x". In "rapi d" the letters hang
// together with the r, so nothing changes. Longer terms go first; otherwise GPT would take its
// letters out of "g p t 4" and leave the 4 behind. A user term loses its own blanks, so "gpt 4"
// writes "gpt4".
INSTANTIATE_TEST_SUITE_P(
    Cases, WritingNormalization,
    ::testing::Values(
        NormalizationCase {{"SpacedLetters"}, u"调用 a p i 接口"_s, {}, u"调用 API 接口"_s},
        NormalizationCase {{"IdeographicSpaces"}, u"A　P I"_s, {}, u"API"_s},
        NormalizationCase {{"AlreadyJoined"}, u"api"_s, {}, u"api"_s},
        NormalizationCase {{"InsideALongerRun"}, u"rapi d"_s, {}, u"rapi d"_s},
        NormalizationCase {{"BuiltInWithoutDictionary"}, u"u x 设计"_s, {}, u"UX 设计"_s},
        NormalizationCase {{"UserTermWithDigits"}, u"g p t 4 很强"_s, {u"gpt 4"_s}, u"gpt4 很强"_s},
        NormalizationCase {{"BuiltInSpellingWins"}, u"a p i"_s, {u"Api"_s}, u"API"_s},
        NormalizationCase {{"LongerTermFirst"}, u"g p t 4"_s, {u"GPT"_s, u"GPT4"_s}, u"GPT4"_s},
        NormalizationCase {{"FollowedByMoreLetters"}, u"a p i x"_s, {}, u"API x"_s},
        NormalizationCase {{"EveryOccurrence"}, u"a i 和 a i"_s, {}, u"AI 和 AI"_s},
        NormalizationCase {{"TermStartsOnSecondLetterOfRun"}, u"x a p i"_s, {}, u"x API"_s},
        NormalizationCase {{"TermStartsOnFourthLetterOfRun"},
                           u"打开 w e b u i 页面"_s,
                           {},
                           u"打开 w e b UI 页面"_s},
        NormalizationCase {
            {"UserTermInsideRun"}, u"装 a k 8 s 集群"_s, {u"k8s"_s}, u"装 a k8s 集群"_s},
        NormalizationCase {
            {"NotTerms"}, u"R & D，中 文 A I"_s, {u"R&D"_s, u"中文AI"_s}, u"R & D，中 文 AI"_s}),
    CaseName());

TEST(LocalTextRulesTest, LatinTermsFromEntries)
{
    // The five built-in terms lead, then the entries follow in their given order without blanks.
    // Of the ten entries two survive. "Api" and "K8S" repeat earlier terms apart from case, "R&D"
    // and "中文AI" hold other characters than Latin letters and digits, "123" has no letter, "x" is
    // too short, nine letters are too long, and "Vue" is disabled.
    EXPECT_EQ(TextCleaner::latinAbbreviationTerms(
                  {entry(u" gpt 4 "_s), entry(u"Api"_s), entry(u"R&D"_s), entry(u"中文AI"_s),
                   entry(u"k8s"_s), entry(u"123"_s), entry(u"x"_s), entry(u"abcdefghi"_s),
                   entry(u"Vue"_s, true), entry(u"K8S"_s)}),
              (QStringList {u"AI"_s, u"ASR"_s, u"API"_s, u"UI"_s, u"UX"_s, u"gpt4"_s, u"k8s"_s}));
}

TEST(LocalTextRulesTest, DisabledEntryIsNeitherNormalisedNorCounted)
{
    const auto disabled = entry(u"Vue"_s, true);
    const auto enabled = entry(u"k8s"_s);
    enabled->usageCount = 4;
    // Both terms are spelled out in the text, so the untouched "v u e" is due to the disabled flag
    // alone.
    EXPECT_EQ(TextCleaner::applyLocalWritingNormalization(u"v u e 和 k 8 s"_s, {disabled, enabled}),
              u"v u e 和 k8s"_s);
    // Adds one use to each enabled entry it is given, 4 → 5 here, whether or not the term occurred
    // in a text.
    TextCleaner::markRecallUsage({disabled, enabled});
    EXPECT_EQ(disabled->usageCount, 0);
    EXPECT_EQ(enabled->usageCount, 5);
}

struct RuleCase : NamedCase
{
    // Takes the text first and the setting second, the reverse of the fields below.
    QString (*rule)(const QString&, const QString&);
    QString setting;
    QString text;
    QString expected;
};

using OralRules = ::testing::TestWithParam<RuleCase>;

TEST_P(OralRules, RewriteTheOutput)
{
    const auto& c = GetParam();
    EXPECT_EQ(c.rule(c.text, c.setting), c.expected);
}

// Short names for the case table. auto can deduce these pointers only while each function has a
// single overload.
const auto punctuation = &TextCleaner::applyPunctuationPreference;
const auto separator = &TextCleaner::applySeparator;
const auto ending = &TextCleaner::applyEnding;

// Shouting turns each run of one mark into three full-width ones, so "?!" becomes ？？？！！！ and four
// ！ shrink to three. The separator rule treats full-width and ASCII commas alike, merges them with
// neighbouring blanks and trims the result; the standard setting returns the text untouched,
// padding included. The ending rule strips the final run of marks before it adds its own: ！?…
// becomes ……. Marks inside the text stay, and blank text gets no ending.
INSTANTIATE_TEST_SUITE_P(
    Cases, OralRules,
    ::testing::Values(
        RuleCase {{"ShoutQuestionThenBang"},
                  punctuation,
                  u"咆哮派"_s,
                  u"真的吗?!"_s,
                  u"真的吗？？？！！！"_s},
        RuleCase {{"ShoutBangThenQuestion"},
                  punctuation,
                  u"咆哮派"_s,
                  u"真的吗!?"_s,
                  u"真的吗！！！？？？"_s},
        RuleCase {{"ShoutLongRun"}, punctuation, u"咆哮派"_s, u"好！！！！"_s, u"好！！！"_s},
        RuleCase {{"ShoutOlderName"}, punctuation, u"柯望舒派"_s, u"好!"_s, u"好！！！"_s},
        RuleCase {{"NoMarks"}, punctuation, u"不用"_s, u"好!?真的？！"_s, u"好真的"_s},
        RuleCase {{"NormalUnchanged"}, punctuation, u"正常用"_s, u"好!?"_s, u"好!?"_s},
        RuleCase {
            {"SpaceSeparator"}, separator, u"空格"_s, u"你好，世界,再见"_s, u"你好 世界 再见"_s},
        RuleCase {{"SpaceSeparatorCollapsesBlanks"},
                  separator,
                  u"空格"_s,
                  u" 第一，，\n 第二  "_s,
                  u"第一 第二"_s},
        RuleCase {
            {"LineSeparator"}, separator, u"换行"_s, u"你好，世界,再见"_s, u"你好\n世界\n再见"_s},
        RuleCase {
            {"LineSeparatorCollapsesBreaks"}, separator, u"换行"_s, u"一，\n\n二，"_s, u"一\n二"_s},
        RuleCase {{"StandardSeparatorUntrimmed"},
                  separator,
                  u"标准标点"_s,
                  u" 你好，世界 "_s,
                  u" 你好，世界 "_s},
        RuleCase {{"HalfEllipsis"}, ending, u"半省略号…"_s, u"我到了。"_s, u"我到了…"_s},
        RuleCase {{"FullEllipsis"}, ending, u"省略号……"_s, u"我到了！?…"_s, u"我到了……"_s},
        RuleCase {{"NoEndingMark"}, ending, u"不加标点"_s, u"好的！！"_s, u"好的"_s},
        RuleCase {{"StandardEndingTrims"}, ending, u"标准标点"_s, u"  好的。 "_s, u"好的。"_s},
        RuleCase {{"BlankTextUnchanged"}, ending, u"半省略号…"_s, u"   "_s, u"   "_s},
        RuleCase {{"OnlyTheFinalRun"}, ending, u"不加标点"_s, u"好。走；"_s, u"好。走"_s}),
    CaseName());

TEST(LocalTextRulesTest, SpeakRulesApplyInOrderOnlyToTheOralTranscript)
{
    // Taken in order, 你好，真的吗? first becomes 你好，真的吗？？？, then the comma turns into a space, and the
    // ending rule strips all three marks.
    ModeOptionKeys::speakPunctuationPreference.setValue(u"咆哮派"_s);
    ModeOptionKeys::speakSeparator.setValue(u"空格"_s);
    ModeOptionKeys::speakEnding.setValue(u"不加标点"_s);
    EXPECT_EQ(TextCleaner::applyLocalSpeakPostProcessing(u"你好，真的吗?"_s,
                                                         VoiceOutputMode::OralTranscript),
              u"你好 真的吗"_s);
    // The three preferences are still stored here, so the unchanged text shows that the mode
    // decides, not a missing setting.
    for (const auto mode : {VoiceOutputMode::WrittenCleanup, VoiceOutputMode::Translation,
                            VoiceOutputMode::AIWriting})
        EXPECT_EQ(TextCleaner::applyLocalSpeakPostProcessing(u"你好，真的吗?"_s, mode),
                  u"你好，真的吗?"_s);
}

TEST(ModeOptionsTest, DefaultsWhenNothingIsStored)
{
    using Options = ProcessModeOptions;
    EXPECT_EQ(
        TextCleaner::resolveModeOptions(VoiceOutputMode::OralTranscript),
        (Options {Options::SpeakOptions {u"自定义"_s, u"全部保留"_s, u"纠正"_s}, {}, {}, {}}));
    // Each mode fills only its own slot and leaves the other three empty. Clean and translation
    // share the StyleOptions type but have separate slots and defaults.
    EXPECT_EQ(TextCleaner::resolveModeOptions(VoiceOutputMode::WrittenCleanup),
              (Options {{}, Options::StyleOptions {u"专业正式"_s}, {}, {}}));
    EXPECT_EQ(TextCleaner::resolveModeOptions(VoiceOutputMode::Translation),
              (Options {{}, {}, Options::StyleOptions {u"口语化"_s}, {}}));
    EXPECT_EQ(TextCleaner::resolveModeOptions(VoiceOutputMode::AIWriting),
              (Options {{}, {}, {}, Options::WritingOptions {u"AI写作指令"_s, std::nullopt}}));
}

TEST(ModeOptionsTest, StoredValuesPassAsTheyAreExceptTheCustomTemplate)
{
    UserDefaults& settings = UserDefaults::standard();
    // A stored empty string still counts as stored: it comes back as it is and does not fall back
    // to the default 全部保留.
    settings.set(u"mode.speak.fillerRetention"_s, QString());
    settings.set(u"mode.clean.style"_s, u"简洁干练"_s);
    settings.set(u"mode.writing.template"_s, u" 邮件 "_s);
    settings.set(u"mode.writing.customTemplate"_s, u"   "_s);
    EXPECT_EQ(
        TextCleaner::resolveModeOptions(VoiceOutputMode::OralTranscript).speak->fillerRetention,
        QString());
    EXPECT_EQ(TextCleaner::resolveModeOptions(VoiceOutputMode::WrittenCleanup).clean->style,
              u"简洁干练"_s);
    auto writing = TextCleaner::resolveModeOptions(VoiceOutputMode::AIWriting).writing;
    // The template name keeps its padding, while the custom template is trimmed and counts as
    // absent when nothing is left.
    EXPECT_EQ(writing->templateName, u" 邮件 "_s);
    EXPECT_EQ(writing->customTemplate, std::nullopt);
    settings.set(u"mode.writing.customTemplate"_s, u"  先写结论\n"_s);
    writing = TextCleaner::resolveModeOptions(VoiceOutputMode::AIWriting).writing;
    EXPECT_EQ(writing->customTemplate, std::optional(u"先写结论"_s));
    // Slots the mode does not use are left out of the JSON, so only "writing" appears.
    EXPECT_EQ(TextCleaner::resolveModeOptions(VoiceOutputMode::AIWriting).toJson(),
              (QJsonObject {{u"writing"_s,
                             QJsonObject {{u"template"_s, u" 邮件 "_s},
                                          {u"customTemplate"_s, u"先写结论"_s}}}}));
}

TEST(ModeOptionsTest, TheTableHoldsTheTenKeys)
{
    QStringList keys;
    for (const ModeOptionKey* key : ModeOptionKeys::all())
        keys.append(key->key);
    // Comparing whole lists fixes the order of the table as well as the spelling of the keys. The
    // keys name stored settings, so renaming one would lose the value saved under the old name.
    EXPECT_EQ(
        keys,
        (QStringList {u"mode.speak.quickStyle"_s, u"mode.speak.fillerRetention"_s,
                      u"mode.speak.disfluencyCorrection"_s, u"mode.speak.punctuationPreference"_s,
                      u"mode.speak.separator"_s, u"mode.speak.ending"_s, u"mode.clean.style"_s,
                      u"mode.translation.style"_s, u"mode.writing.template"_s,
                      u"mode.writing.customTemplate"_s}));
    for (const ModeOptionKey* key : ModeOptionKeys::all()) {
        // Keys without a default or without a list of offered values have nothing to compare and
        // are skipped.
        if (key->defaultValue && !key->offeredValues.isEmpty()) {
            EXPECT_TRUE(key->offeredValues.contains(*key->defaultValue)) << key->key.toStdString();
        }
    }
}

TEST(ModeOptionsTest, TargetLanguage)
{
    struct Case
    {
        std::optional<QString> language;
        VoiceOutputMode mode;
        std::optional<QString> expected;
    };
    // The name is trimmed and then matched with its exact case: " English " maps to 英语, but
    // "english" passes through. An absent or blank language falls back to 英语 for translation; the
    // other modes shown give no language even if one is set.
    const Case cases[] = {
        {u" English "_s, VoiceOutputMode::Translation, u"英语"_s},
        {u"english"_s, VoiceOutputMode::Translation, u"english"_s},
        {u"日语"_s, VoiceOutputMode::Translation, u"日语"_s},
        {std::nullopt, VoiceOutputMode::Translation, u"英语"_s},
        {u"  "_s, VoiceOutputMode::Translation, u"英语"_s},
        {u"日语"_s, VoiceOutputMode::OralTranscript, std::nullopt},
        {u"日语"_s, VoiceOutputMode::AIWriting, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TextCleaner::normalizedTargetLanguage(c.language, c.mode), c.expected)
            << c.language.value_or(u"<none>"_s).toStdString();
}

} // namespace
