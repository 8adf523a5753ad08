/*
 * Pins how a dictated sentence is matched to saved memories and contacts, and how the chosen
 * content is put into the final text. resolveVoiceIntent turns dictation, memories and contacts
 * into a status, a joined output text and a list of options. One of those options then goes to
 * outputByApplyingFavoriteShortcut, which finds the option's wording in the output and replaces
 * the clause around it. The remaining cases fix the pieces both steps rest on: the hash, the
 * option ids, the search terms and the JSON form.
 */
#include "memories/FavoriteShortcutResolver.h"

#include "MemoryTestSupport.h"
#include "foundation/Uuid.h"

#include <gtest/gtest.h>

using namespace velliper;
using namespace velliper::test;
using namespace Qt::StringLiterals;
using Status = FavoriteShortcutResolution::Status;
using Resolver = FavoriteShortcutResolver;

namespace {

// The part of an option the table checks. Option ids are left out because contact ids have a test
// of their own below.
struct Expected
{
    QString title;
    QString content;
};

// One row of the table. The name belongs to the NamedCase base, which is why each row starts with
// a nested pair of braces.
struct IntentCase : NamedCase
{
    QString dictation;
    std::vector<FavoriteShortcutSnapshot> memories;
    std::vector<FavoriteShortcutContactSnapshot> contacts;
    Status status;
    // Contents of the options joined by single spaces, or empty when nothing matched.
    QString outputText;
    std::vector<Expected> options;
};

using ResolveIntent = ::testing::TestWithParam<IntentCase>;

// A memory matches when its title or one of its aliases occurs in the dictation, with 的 ignored on
// both sides. A contact needs its name and a word for a field: 张三在吗 names 张三 but asks for nothing,
// so it finds nothing.
TEST_P(ResolveIntent, FindsTheRequestedMemoriesAndContactDetails)
{
    const auto& c = GetParam();
    const auto resolution = Resolver::resolveVoiceIntent(c.dictation, c.memories, c.contacts);
    EXPECT_EQ(resolution.status, c.status);
    // The raw text is the dictation exactly as given, even when it is only white space.
    EXPECT_EQ(resolution.rawText, c.dictation);
    EXPECT_EQ(resolution.outputText, c.outputText);
    // The sizes must agree before the loop indexes both lists, so a mismatch ends the case here.
    ASSERT_EQ(resolution.options.size(), c.options.size());
    for (size_t i = 0; i < c.options.size(); ++i) {
        EXPECT_EQ(resolution.options[i].title, c.options[i].title) << i;
        EXPECT_EQ(resolution.options[i].content, c.options[i].content) << i;
    }
}

// Given to two memories in one row. Only the first memory with an id counts, so the second, 公司地址,
// is not found although it is the one spoken.
const QUuid kSharedID = QUuid(u"{11111111-2222-4333-8444-555555555555}"_s);

INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveIntent,
    ::testing::Values(
        IntentCase {{"BlankDictation"},
                    u"  \n\u3000"_s,
                    {memory(u"张三"_s, u"电话"_s, u"1"_s)},
                    {contact(u"C1"_s, u"张三"_s, {u"138"_s})},
                    Status::NoMatch,
                    QString(),
                    {}},
        IntentCase {{"PossessiveIgnoredInTheDictation"},
                    u"帮我写一下张三的电话"_s,
                    {memory(u"张三"_s, u"电话"_s, u" 138 000 111 "_s)},
                    {},
                    Status::SingleMatch,
                    u" 138 000 111 "_s,
                    {{u"张三电话"_s, u" 138 000 111 "_s}}},
        IntentCase {{"PossessiveIgnoredInTheTitle"},
                    u"帮我写一下张三电话"_s,
                    {memory(u"张三"_s, u"的电话"_s, u"138"_s)},
                    {},
                    Status::SingleMatch,
                    u"138"_s,
                    {{u"张三的电话"_s, u"138"_s}}},
        IntentCase {{"PossessiveAloneNeverMatches"},
                    u"我的东西在哪"_s,
                    {memory(QString(), u"的"_s, u"x"_s, {u"的"_s, u" 的 "_s})},
                    {},
                    Status::NoMatch,
                    QString(),
                    {}},
        IntentCase {{"DisabledNeverMatches"},
                    u"公司地址是什么"_s,
                    {memory(u"公司"_s, u"地址"_s, u"x"_s, {}, false)},
                    {},
                    Status::NoMatch,
                    QString(),
                    {}},
        IntentCase {{"FirstOfAnIdOnly"},
                    u"公司地址是什么"_s,
                    {memory(u"家里"_s, u"地址"_s, u"home"_s, {}, true, kSharedID),
                     memory(u"公司"_s, u"地址"_s, u"office"_s, {}, true, kSharedID)},
                    {},
                    Status::NoMatch,
                    QString(),
                    {}},
        IntentCase {{"TitleAndAliasesGiveOneOption"},
                    u"老张的号码，张三电话，张总号码"_s,
                    {memory(u"张三"_s, u"电话"_s, u"138"_s, {u"老张号码"_s, u"张总号码"_s})},
                    {},
                    Status::SingleMatch,
                    u"138"_s,
                    {{u"张三电话"_s, u"138"_s}}},
        IntentCase {{"ThreeMatchesJoined"},
                    u"公司地址、家里地址和我的邮编"_s,
                    {memory(u"公司"_s, u"地址"_s, u"A 路"_s), memory(u"家里"_s, u"地址"_s, u"B"_s),
                     memory(u"我"_s, u"邮编"_s, u"100"_s), memory(u"学校"_s, u"地址"_s, u"C"_s)},
                    {},
                    Status::MultipleMatches,
                    u"A 路 B 100"_s,
                    {{u"公司地址"_s, u"A 路"_s}, {u"家里地址"_s, u"B"_s}, {u"我邮编"_s, u"100"_s}}},
        IntentCase {{"ContactPhonesTrimmedAndDeduplicated"},
                    u"张三的手机号是多少"_s,
                    {},
                    {contact(u"C1"_s, u"张三"_s,
                             {u" 138 000 222 "_s, u"139 000 333"_s, u"138 000 222"_s, u"  "_s})},
                    Status::MultipleMatches,
                    u"138 000 222 139 000 333"_s,
                    {{u"张三电话"_s, u"138 000 222"_s}, {u"张三电话"_s, u"139 000 333"_s}}},
        IntentCase {{"ManualMemoryHidesThatContactField"},
                    u"张三手机和张三的邮箱"_s,
                    {memory(u"张三"_s, u"手机"_s, u"manual"_s)},
                    {contact(u"C1"_s, u"张三"_s, {u"138"_s}, {u"z@example.com"_s})},
                    Status::MultipleMatches,
                    u"manual z@example.com"_s,
                    {{u"张三手机"_s, u"manual"_s}, {u"张三邮箱"_s, u"z@example.com"_s}}},
        IntentCase {{"UnmatchedMemoryHidesNothing"},
                    u"张三电话"_s,
                    {memory(u"张三"_s, u"手机"_s, u"manual"_s, {}, false)},
                    {contact(u"C1"_s, u"张三"_s, {u"138"_s})},
                    Status::SingleMatch,
                    u"138"_s,
                    {{u"张三电话"_s, u"138"_s}}},
        IntentCase {{"ContactNameNotSpoken"},
                    u"李四电话多少"_s,
                    {},
                    {contact(u"C1"_s, u"张三"_s, {u"138"_s})},
                    Status::NoMatch,
                    QString(),
                    {}},
        IntentCase {{"NameWithoutAFieldWord"},
                    u"张三在吗"_s,
                    {},
                    {contact(u"C1"_s, u"张三"_s, {u"138"_s}, {u"z@example.com"_s})},
                    Status::NoMatch,
                    QString(),
                    {}},
        IntentCase {{"EmailWordsAndTitle"},
                    u"发张三电子邮箱"_s,
                    {},
                    {contact(u"C1"_s, u"张三"_s, {u"138"_s}, {u"z@example.com"_s, u"z@work.cn"_s})},
                    Status::MultipleMatches,
                    u"z@example.com z@work.cn"_s,
                    {{u"张三邮箱"_s, u"z@example.com"_s}, {u"张三邮箱"_s, u"z@work.cn"_s}}},
        IntentCase {{"MemoriesBeforeContacts"},
                    u"张三电话和公司地址"_s,
                    {memory(u"公司"_s, u"地址"_s, u"A"_s)},
                    {contact(u"C1"_s, u"张三"_s, {u"138"_s})},
                    Status::MultipleMatches,
                    u"A 138"_s,
                    {{u"公司地址"_s, u"A"_s}, {u"张三电话"_s, u"138"_s}}}),
    CaseName());

// Phone and email hold the same value here, so only the field can make the two ids differ. The
// fixed strings also hold the ids steady between runs, which comparing two calls in one process
// would not show.
TEST(FavoriteShortcutResolverTest, ContactOptionIDsAreStableAndDifferByField)
{
    const auto contacts
        = std::vector {contact(u"C1"_s, u"张三"_s, {u"138 000 222"_s}, {u"138 000 222"_s})};
    const auto first = Resolver::resolveVoiceIntent(u"张三电话和张三邮箱"_s, {}, contacts);
    const auto second = Resolver::resolveVoiceIntent(u"张三电话和张三邮箱"_s, {}, contacts);
    ASSERT_EQ(first.options.size(), 2u);
    EXPECT_EQ(first, second);
    EXPECT_EQ(uuidString(first.options[0].id), u"A5E0DA22-801E-50C3-97EA-771B8001A522"_s);
    EXPECT_EQ(uuidString(first.options[1].id), u"F67B7FC2-FE4D-5AD3-BDF1-AF9B3EB690A6"_s);
}

// The expected numbers pin the algorithm itself. An empty text has nothing to mix in and returns
// FNV's starting value, and the non-ASCII sample pins how such text is turned into bytes.
TEST(FavoriteShortcutResolverTest, FnvGoldenValues)
{
    struct Case
    {
        QString text;
        std::uint64_t hash;
    };
    for (const auto& c :
         {Case {QString(), 0xcbf29ce484222325ULL}, Case {u"a"_s, 0xaf63dc4c8601ec8cULL},
          Case {u"foobar"_s, 0x85944171f73967e8ULL}, Case {u"张三"_s, 0xaa26eb2520bd703bULL}})
        EXPECT_EQ(Resolver::fnv1a64(c.text), c.hash) << c.text.toStdString();

    struct IDCase
    {
        QString contactID, field, value, expected;
    };
    // The inputs cover an ordinary contact id of the form id|name, a call with the id and value
    // both empty, and an id that contains a percent escape. Changing how the three parts are
    // combined changes these strings.
    for (const auto& c :
         {IDCase {u"C1|张三"_s, u"phone"_s, u"139 000 333"_s,
                  u"229EDFAF-EA1B-59D1-8FFA-78171D2105F4"_s},
          IDCase {QString(), u"phone"_s, QString(), u"0F713265-4130-5017-AFF9-DF7CA2F76F8E"_s},
          IDCase {u"a%7Cb|李四"_s, u"email"_s, u"li@example.com"_s,
                  u"00C730F8-90F5-5D65-952B-C99F759ED75C"_s}}) {
        const QUuid id = Resolver::stableContactOptionID(c.contactID, c.field, c.value);
        EXPECT_EQ(uuidString(id), c.expected);
        // The id must carry the version and variant bits of a name-based UUID. They show in the
        // text: the third group starts with 5, and the fourth with 8, 9, A or B.
        EXPECT_EQ(id.version(), QUuid::Sha1);
        EXPECT_EQ(id.variant(), QUuid::DCE);
    }
}

// The terms are the wordings searched for in the output text, where 的 may have been added or left
// out. The title is trimmed first, then 的 is put into each inner gap: 张三电话 has three gaps, giving
// three five-character terms ahead of the four-character title.
TEST(FavoriteShortcutResolverTest, ReplacementTermsLongestFirst)
{
    EXPECT_EQ(Resolver::replacementTerms(u" 张三电话 "_s),
              (QStringList {u"张的三电话"_s, u"张三的电话"_s, u"张三电的话"_s, u"张三电话"_s}));
    // A title that already contains 的 also yields the form without it, 张三邮箱, and that form's
    // variants. 张三的邮箱 is both the title and one of those variants, but is listed once.
    EXPECT_EQ(Resolver::replacementTerms(u"张三的邮箱"_s),
              (QStringList {u"张三的的邮箱"_s, u"张三的邮箱"_s, u"张的三邮箱"_s, u"张三邮的箱"_s,
                            u"张三邮箱"_s}));
    // Removing 的 from this title would leave an empty term, so the title itself is the only
    // result.
    EXPECT_EQ(Resolver::replacementTerms(u"的"_s), QStringList {u"的"_s});
    EXPECT_EQ(Resolver::replacementTerms(u"电话"_s), (QStringList {u"电的话"_s, u"电话"_s}));
    EXPECT_TRUE(Resolver::replacementTerms(u"  "_s).isEmpty());
}

// One row for applying an option. The dictation is often just x, which shows that the wording is
// looked for in the output.
struct ApplyCase : NamedCase
{
    QString dictation;
    QString output;
    QString expected;
    // False means that the wording was not found and the text is the output, trimmed.
    bool applied;
};

using ApplyOption = ::testing::TestWithParam<ApplyCase>;

// The option a memory titled 张三电话 (alias 老张号码) with the content 138 000 111 gives.
FavoriteShortcutResolutionOption zhangSanOption()
{
    // The content has outer spaces and the option keeps them. The expected texts below have none,
    // so applying is what trims them.
    return Resolver::resolveVoiceIntent(
               u"张三电话"_s, {memory(u"张三"_s, u"电话"_s, u" 138 000 111 "_s, {u"老张号码"_s})},
               {})
        .options.at(0);
}

// The clause around the wording is replaced whole, not just the wording. In 请把张三的电话发给我，谢谢。
// everything up to the comma goes, the comma becomes a space, and 谢谢。 stays.
TEST_P(ApplyOption, ReplacesTheClauseOfTheRequest)
{
    const auto& c = GetParam();
    const auto result
        = Resolver::outputByApplyingFavoriteShortcut(c.dictation, c.output, zhangSanOption());
    EXPECT_EQ(result.text, c.expected);
    EXPECT_EQ(result.applied, c.applied);
}

// Commas, semicolons, full stops, question marks and line feeds end a clause here, but a
// full-width colon does not: in 备注：张三电话；完 the prefix 备注： is replaced too. With 张三的电话？！ the first
// mark ends the clause and goes, and the second joins the content without a space. If the wording
// occurs twice, the last one is replaced. A blank output becomes the content and counts as
// applied.
INSTANTIATE_TEST_SUITE_P(
    Cases, ApplyOption,
    ::testing::Values(
        ApplyCase {{"ClauseUpToTheComma"},
                   u"请把张三的电话发给我谢谢"_s,
                   u"请把张三的电话发给我，谢谢。"_s,
                   u"138 000 111 谢谢。"_s,
                   true},
        ApplyCase {{"LeadingCommaDropped"},
                   u"你好张三的电话"_s,
                   u" 你好，张三的电话。 "_s,
                   u"你好 138 000 111"_s,
                   true},
        ApplyCase {{"TrailingMarksJoinTheContent"},
                   u"张三的电话"_s,
                   u"张三的电话？！"_s,
                   u"138 000 111！"_s,
                   true},
        ApplyCase {{"LastOccurrenceReplaced"},
                   u"x"_s,
                   u"张三电话，还有张三电话呢"_s,
                   u"张三电话 138 000 111"_s,
                   true},
        ApplyCase {{"FullWidthColonDoesNotDelimit"},
                   u"x"_s,
                   u"备注：张三电话；完"_s,
                   u"138 000 111 完"_s,
                   true},
        ApplyCase {{"LineFeedDelimits"},
                   u"x"_s,
                   u"第一行\n张三的电话\n第三行"_s,
                   u"第一行 138 000 111 第三行"_s,
                   true},
        ApplyCase {{"AliasWordingFound"},
                   u"老张号码"_s,
                   u"麻烦发一下老张的号码。"_s,
                   u"138 000 111"_s,
                   true},
        ApplyCase {{"NotFoundAndRawEqualsOutput"},
                   u" 今天天气不错 "_s,
                   u"今天天气不错\n"_s,
                   u"今天天气不错"_s,
                   false},
        ApplyCase {
            {"NotFoundAnywhere"}, u"张三电话"_s, u"好的，马上发"_s, u"好的，马上发"_s, false},
        ApplyCase {{"BlankOutputGivesTheContent"}, u"张三电话"_s, u"  "_s, u"138 000 111"_s, true}),
    CaseName());

// The option is titled 张三电话 or 张三邮箱, yet the output may say 手机号, 手机, 号码 or 邮件地址. Searching for the
// title alone would miss these. For example, 好，张三号码 keeps 好 and gives "好 138 000 222".
TEST(FavoriteShortcutResolverTest, ContactRequestWordedWithAnyFieldWordIsReplaced)
{
    const auto contacts
        = std::vector {contact(u"C1"_s, u"张三"_s, {u"138 000 222"_s}, {u"z@example.com"_s})};
    struct Case
    {
        QString dictation, output, expected;
    };
    for (const auto& c :
         {Case {u"张三的手机号是多少"_s, u"张三的手机号是多少？"_s, u"138 000 222"_s},
          Case {u"发我张三手机"_s, u"请发我张三的手机。"_s, u"138 000 222"_s},
          Case {u"张三号码"_s, u"好，张三号码"_s, u"好 138 000 222"_s},
          Case {u"张三邮件地址"_s, u"张三的邮件地址，谢谢"_s, u"z@example.com 谢谢"_s}}) {
        const auto resolution = Resolver::resolveVoiceIntent(c.dictation, {}, contacts);
        // The contact has a phone and an email, but each sentence asks for one field, so a single
        // option is expected before it is indexed.
        ASSERT_EQ(resolution.options.size(), 1u) << c.dictation.toStdString();
        const auto result = Resolver::outputByApplyingFavoriteShortcut(c.dictation, c.output,
                                                                       resolution.options[0]);
        EXPECT_EQ(result.text, c.expected) << c.dictation.toStdString();
        EXPECT_TRUE(result.applied);
    }
}

// The title is present in the output, but replacing it with blank content would only delete the
// clause. The output comes back trimmed and is reported as not applied.
TEST(FavoriteShortcutResolverTest, BlankContentLeavesTheOutputUnapplied)
{
    FavoriteShortcutResolutionOption option {QUuid::createUuid(), u"张三电话"_s, u"  "_s, {}};
    const auto result
        = Resolver::outputByApplyingFavoriteShortcut(u"张三电话"_s, u" 张三电话。 "_s, option);
    EXPECT_EQ(result, (FavoriteShortcutApplication {u"张三电话。"_s, false}));
}

// One memory and one contact phone give two options, hence multipleMatches. Decoding has no
// fallback status: an unknown name and a missing key both throw.
TEST(FavoriteShortcutResolutionTest, JsonRoundTripAndStrictStatus)
{
    const auto resolution = Resolver::resolveVoiceIntent(u"公司地址和张三电话"_s,
                                                         {memory(u"公司"_s, u"地址"_s, u"1"_s)},
                                                         {contact(u"C"_s, u"张三"_s, {u"2"_s})});
    const QJsonObject json = resolution.toJson();
    EXPECT_EQ(json.value(u"status"_s).toString(), u"multipleMatches"_s);
    EXPECT_EQ(FavoriteShortcutResolution::fromJson(json), resolution);
    QJsonObject unknown = json;
    unknown.insert(u"status"_s, u"someMatches"_s);
    EXPECT_THROW(FavoriteShortcutResolution::fromJson(unknown), JsonDecodingError);
    unknown.remove(u"status"_s);
    EXPECT_THROW(FavoriteShortcutResolution::fromJson(unknown), JsonDecodingError);
}

} // namespace
