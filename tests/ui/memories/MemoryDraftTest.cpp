// The draft, its save rule, the row titles, the editor's working copy and the search filter.
#include "MemoryPageTestSupport.h"
#include "support/NamedCases.h"
#include "ui/memories/FavoriteShortcutDraft.h"
#include "ui/memories/FavoriteShortcutEditor.h"
#include "ui/memories/FavoriteShortcutSearch.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace velliper {
namespace {

using namespace Qt::StringLiterals;
using test::CaseName;
using test::NamedCase;

// The base comes first when a case is filled in, which is why each case opens with its name in
// braces of its own.
struct TitleCase : NamedCase
{
    QString modifier;
    QString subject;
    QString title;
};

class MemoryTitle : public ::testing::TestWithParam<TitleCase>
{
};

// The expected title is written out in full, so a missing or extra 的 or blank fails the case.
TEST_P(MemoryTitle, ReadsAsTheListShowsIt)
{
    EXPECT_EQ(memoryTitle(GetParam().modifier, GetParam().subject), GetParam().title);
}

// 的 is put in when the modifier is just 我, so 我 and 电话 give 我的电话, while 我们 and 群号 are simply
// joined. With no modifier, a subject may get it too: 我电话 becomes 我的电话, but 我家地址 stays whole. Both
// parts are trimmed before they are joined and no blank is added between them, so "Big Co" and "
// Fax" read "Big CoFax".
INSTANTIATE_TEST_SUITE_P(
    Cases, MemoryTitle,
    ::testing::Values(TitleCase {{"BareMyModifier"}, u"我"_s, u"电话"_s, u"我的电话"_s},
                      TitleCase {{"MyInSubject"}, u""_s, u"我电话"_s, u"我的电话"_s},
                      TitleCase {{"MyHomeStaysAsItIs"}, u""_s, u"我家地址"_s, u"我家地址"_s},
                      TitleCase {{"ModifierThenSubject"}, u"公司"_s, u"地址"_s, u"公司地址"_s},
                      TitleCase {{"SubjectAlone"}, u""_s, u"地址"_s, u"地址"_s},
                      TitleCase {{"TrimmedBothSides"}, u"  我\n"_s, u"\t邮箱 "_s, u"我的邮箱"_s},
                      TitleCase {{"LongerModifierWithMy"}, u"我们"_s, u"群号"_s, u"我们群号"_s},
                      TitleCase {{"InnerSpacesKept"}, u"Big Co"_s, u" Fax"_s, u"Big CoFax"_s}),
    CaseName());

struct SaveRuleCase : NamedCase
{
    QString modifier;
    QString subject;
    QString content;
    // What canSave() must answer for the three texts above.
    bool canSave;
};

class DraftSaveRule : public ::testing::TestWithParam<SaveRuleCase>
{
};

// Starts from a new draft and sets just the three texts, so the id, kind and enabled state are the
// same defaults in all cases.
TEST_P(DraftSaveRule, NeedsSubjectAndContent)
{
    FavoriteShortcutDraft draft = FavoriteShortcutDraft::newDraft();
    draft.modifier = GetParam().modifier;
    draft.subject = GetParam().subject;
    draft.content = GetParam().content;
    EXPECT_EQ(draft.canSave(), GetParam().canSave);
}

// A text of nothing but whitespace counts as missing, line breaks, tabs and the ideographic space
// U+3000 included. Only the modifier may be blank.
INSTANTIATE_TEST_SUITE_P(
    Cases, DraftSaveRule,
    ::testing::Values(SaveRuleCase {{"Complete"}, u"我家"_s, u"地址"_s, u"上海"_s, true},
                      SaveRuleCase {{"BlankModifierIsFine"}, u"  "_s, u"地址"_s, u"上海"_s, true},
                      SaveRuleCase {{"BlankSubject"}, u"我家"_s, u" \n "_s, u"上海"_s, false},
                      SaveRuleCase {{"BlankContent"}, u"我家"_s, u"地址"_s, u"\n\t "_s, false},
                      SaveRuleCase {{"IdeographicSpaceIsBlank"}, u""_s, u"\u3000"_s, u"x"_s, false},
                      SaveRuleCase {{"NothingAtAll"}, u""_s, u""_s, u""_s, false}),
    CaseName());

// Two drafts are made because a single one could not show that the id differs from call to call.
TEST(FavoriteShortcutDraft, NewDraftIsAnEnabledManualMemoryWithAFreshId)
{
    const FavoriteShortcutDraft a = FavoriteShortcutDraft::newDraft();
    const FavoriteShortcutDraft b = FavoriteShortcutDraft::newDraft();
    EXPECT_NE(a.id, b.id);
    EXPECT_FALSE(a.id.isNull());
    EXPECT_TRUE(a.isNew);
    EXPECT_TRUE(a.enabled);
    EXPECT_EQ(a.kind, FavoriteShortcut::Kind::ManualText);
    EXPECT_TRUE(a.modifier.isEmpty() && a.subject.isEmpty() && a.content.isEmpty());
    EXPECT_TRUE(a.aliasesText.isEmpty() && a.contactIdentifier.isEmpty());
}

// Only the modifier and the subject lose their outer blanks on opening. The content keeps its two
// leading and two trailing blanks, and the aliases keep their line break.
TEST(FavoriteShortcutDraft, StoredMemoryOpensTrimmedWithContentAndHiddenFieldsAsStored)
{
    FavoriteShortcut shortcut = test::memory(u"x"_s, u"y"_s, u"z"_s);
    // Stored by an older writer with untrimmed names.
    shortcut.modifier = u" 公司\n"_s;
    shortcut.subject = u"\t地址 "_s;
    shortcut.content = u"  上海市 静安区  "_s;
    shortcut.aliasesText = u"公司的地址\n单位地址"_s;
    // Kind, contact identifier and enabled state are set to values a new draft does not have, so a
    // field that fromShortcut() left at its default would fail below.
    shortcut.kind = FavoriteShortcut::Kind::ContactField;
    shortcut.contactIdentifier = u"c-9|email"_s;
    shortcut.enabled = false;

    const FavoriteShortcutDraft draft = FavoriteShortcutDraft::fromShortcut(shortcut);
    EXPECT_EQ(draft.id, shortcut.id);
    EXPECT_EQ(draft.modifier, u"公司"_s);
    EXPECT_EQ(draft.subject, u"地址"_s);
    EXPECT_EQ(draft.content, u"  上海市 静安区  "_s);
    EXPECT_EQ(draft.aliasesText, u"公司的地址\n单位地址"_s);
    EXPECT_EQ(draft.kind, FavoriteShortcut::Kind::ContactField);
    EXPECT_EQ(draft.contactIdentifier, u"c-9|email"_s);
    EXPECT_FALSE(draft.enabled);
    EXPECT_FALSE(draft.isNew);
}

TEST(FavoriteShortcutEditor, TitleFollowsTheDraftsOriginNotItsFields)
{
    FavoriteShortcutEditor added(FavoriteShortcutDraft::newDraft());
    EXPECT_EQ(added.title(), u"新增记忆"_s);
    // Filling in a field must not turn an addition into an edit.
    added.setSubject(u"地址"_s);
    EXPECT_EQ(added.title(), u"新增记忆"_s);

    // All three texts are empty here, as in a new draft, so the title cannot be worked out from
    // the fields.
    FavoriteShortcutEditor edited(FavoriteShortcutDraft::fromShortcut(test::memory({}, {}, {})));
    EXPECT_EQ(edited.title(), u"编辑记忆"_s);
}

TEST(FavoriteShortcutEditor, SaveHandsOverOnlyASavableDraftAsTyped)
{
    FavoriteShortcutEditor editor(FavoriteShortcutDraft::newDraft());
    // A spy counts only signals sent after it is made, so both come before the first save().
    QSignalSpy saves(&editor, &FavoriteShortcutEditor::saveRequested);
    QSignalSpy changes(&editor, &FavoriteShortcutEditor::draftChanged);
    // The draft is still empty, so save() is refused without a signal.
    editor.save();
    EXPECT_EQ(saves.count(), 0);

    editor.setModifier(u" 我家 "_s);
    editor.setSubject(u"地址"_s);
    editor.setContent(u"  上海市  "_s);
    EXPECT_TRUE(editor.canSave());
    editor.save();
    EXPECT_EQ(saves.count(), 1);
    // The editor keeps the outer blanks as typed, even in the modifier, which fromShortcut() would
    // trim. A field that trimmed itself during typing would swallow the blank between two words.
    EXPECT_EQ(editor.draft().modifier, u" 我家 "_s);
    EXPECT_EQ(editor.draft().content, u"  上海市  "_s);
    // One change for each of the three setters; neither save() call adds one.
    EXPECT_EQ(changes.count(), 3);
    editor.setContent(u"  上海市  "_s); // the same text is no change
    EXPECT_EQ(changes.count(), 3);
}

// The message is not tied to the text it complains about: changing the subject leaves it in place.
TEST(FavoriteShortcutEditor, MessageStaysWhileTheUserTypes)
{
    FavoriteShortcutEditor editor(FavoriteShortcutDraft::newDraft());
    editor.setValidationError(u"“公司地址”已存在"_s);
    editor.setSubject(u"新地址"_s);
    EXPECT_EQ(editor.validationError(), u"“公司地址”已存在"_s);
}

struct SearchCase : NamedCase
{
    QString query;
    // The titles expected, in list order; empty when nothing may be found.
    QStringList titles;
};

class MemorySearchFilter : public ::testing::TestWithParam<SearchCase>
{
protected:
    // Two titles share 地址 to show the order of results, one item is disabled, and 1111 and hello
    // occur in contents only. The ids are new on each call, so the test compares titles instead.
    static std::vector<MemorySearchItem> items()
    {
        return {{QUuid::createUuid(), u"我的电话"_s, u"138 0000 1111"_s, true},
                {QUuid::createUuid(), u"公司地址"_s, u"上海市 静安区 Nanjing Road"_s, true},
                {QUuid::createUuid(), u"Wifi密码"_s, u"  hello world  "_s, false},
                {QUuid::createUuid(), u"我家地址"_s, u"北京市朝阳区"_s, true}};
    }
};

// Whole lists are compared, so a surplus hit or a changed order fails as much as a missing one.
TEST_P(MemorySearchFilter, MatchesTitleOrContent)
{
    QStringList titles;
    for (const MemorySearchItem& item : filterMemorySearchItems(items(), GetParam().query))
        titles.append(item.title);
    EXPECT_EQ(titles, GetParam().titles);
}

// The query loses its outer blanks, and if nothing is left it finds nothing rather than
// everything. Inner blanks are matched as typed: "静安区 Nan" is part of "上海市 静安区 Nanjing Road",
// while "静安区Nan" is not. Latin letters match in either case, in title and content alike.
INSTANTIATE_TEST_SUITE_P(
    Cases, MemorySearchFilter,
    ::testing::Values(SearchCase {{"EmptyListsNothing"}, u""_s, {}},
                      SearchCase {{"BlanksListNothing"}, u"  \n\t"_s, {}},
                      SearchCase {{"InListOrder"}, u"地址"_s, {u"公司地址"_s, u"我家地址"_s}},
                      SearchCase {{"EndsTrimmed"}, u"  地址\n"_s, {u"公司地址"_s, u"我家地址"_s}},
                      SearchCase {{"InnerBlanksCount"}, u"静安区 Nan"_s, {u"公司地址"_s}},
                      SearchCase {{"InnerBlanksMustMatch"}, u"静安区Nan"_s, {}},
                      SearchCase {{"LatinIgnoresCase"}, u"NANJING"_s, {u"公司地址"_s}},
                      SearchCase {{"TitleLatinIgnoresCase"}, u"WIFI"_s, {u"Wifi密码"_s}},
                      SearchCase {{"ContentOnly"}, u"1111"_s, {u"我的电话"_s}},
                      SearchCase {{"DisplayTitleIsSearched"}, u"我的电话"_s, {u"我的电话"_s}},
                      SearchCase {{"DisabledAreFound"}, u"hello"_s, {u"Wifi密码"_s}}),
    CaseName());

TEST(FavoriteShortcutSearch, ResultsFollowQueryAndReplacedItems)
{
    const QUuid phone = QUuid::createUuid();
    const QUuid office = QUuid::createUuid();
    FavoriteShortcutSearch search(
        {{phone, u"我的电话"_s, u"138"_s, true}, {office, u"公司电话"_s, u"021"_s, false}});
    // Items alone give no results; a query has to be set first.
    EXPECT_TRUE(search.resultList().isEmpty());
    search.setQuery(u"电话"_s);
    ASSERT_EQ(search.resultList().size(), 2);
    // The second row is read because it is the disabled one, so the flag is seen to come through
    // as false.
    const QVariantMap second = search.resultList().at(1).toMap();
    EXPECT_EQ(second.value(u"title"_s).toString(), u"公司电话"_s);
    EXPECT_EQ(second.value(u"content"_s).toString(), u"021"_s);
    EXPECT_FALSE(second.value(u"enabled"_s).toBool());
    // In the map the id is a string without braces and in upper case, so a lookup by id has to use
    // the same form.
    EXPECT_EQ(second.value(u"id"_s).toString(), office.toString(QUuid::WithoutBraces).toUpper());

    // The page removed a memory: the query stays, the row goes.
    search.setItems({{office, u"公司电话"_s, u"021"_s, false}});
    EXPECT_EQ(search.query(), u"电话"_s);
    // The results went from two to one without another setQuery(), so setItems() alone has to
    // bring them up to date.
    ASSERT_EQ(search.results().size(), 1u);
    EXPECT_EQ(search.results().front().id, office);
}

} // namespace
} // namespace velliper
