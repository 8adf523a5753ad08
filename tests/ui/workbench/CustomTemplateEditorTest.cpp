// The custom writing-template editor: the 8-character draft limit, save and cancel.
#include "platform/UserDefaults.h"
#include "support/NamedCases.h"
#include "support/PrintQString.h"
#include "textprocessing/ModeOptionKeys.h"
#include "ui/workbench/VoiceInputCapabilityViewModel.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace velliper {
namespace {

// The text passed to the draft in a single call, and what the draft must hold afterwards.
struct DraftCase : test::NamedCase
{
    QString typed;
    QString kept;
};

class DraftLimit : public ::testing::TestWithParam<DraftCase>
{
};

// Characters are grapheme clusters: an ideograph, a space and an emoji with modifiers count 1.
TEST_P(DraftLimit, KeepsTheFirstEightCharacters)
{
    VoiceInputCapabilityViewModel page;
    page.beginCustomTemplateEditing();
    page.setCustomTemplateDraft(GetParam().typed);
    EXPECT_EQ(page.customTemplateDraft(), GetParam().kept);
}

// The family emoji alone takes eight UTF-16 units, so a cut by QString length would leave nothing
// else. Counted as one character, it leaves room for seven ideographs and the text stays whole. In
// the accent row, the eight kept letters take sixteen units.
INSTANTIATE_TEST_SUITE_P(
    Table, DraftLimit,
    ::testing::Values(
        DraftCase {{"TenIdeographsPasted"}, u"一二三四五六七八九十"_s, u"一二三四五六七八"_s},
        DraftCase {{"EightIdeographsStay"}, u"一二三四五六七八"_s, u"一二三四五六七八"_s},
        DraftCase {{"SpacesCountAndAreNotTrimmed"}, u"  周报  总结"_s, u"  周报  总结"_s},
        DraftCase {{"LeadingSpacesCountTowardTheCut"}, u"   一二三四五六"_s, u"   一二三四五"_s},
        DraftCase {{"EmojiWithSkinToneIsOne"},
                   u"👍🏽一二三四五六七八"_s,
                   u"👍🏽一二三四五六七"_s},
        DraftCase {{"FamilyEmojiIsOne"},
                   u"👨‍👩‍👧一二三四五六七"_s,
                   u"👨‍👩‍👧一二三四五六七"_s},
        DraftCase {{"CombiningAccentStaysWithItsLetter"},
                   u"e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301x"_s,
                   u"e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301"_s},
        DraftCase {{"NinthLatinLetterDropped"}, u"abcdefghi"_s, u"abcdefgh"_s}),
    test::CaseName {});

// An unchanged value would normally need no signal. Here the text field already shows nine
// characters, and without the signal it would go on showing text that the draft does not hold.
TEST(CustomTemplateEditor, TypingANinthCharacterPutsTheFieldBackToEight)
{
    VoiceInputCapabilityViewModel page;
    page.beginCustomTemplateEditing();
    page.setCustomTemplateDraft(u"一二三四五六七八"_s);
    // Connected after the first assignment, so only the rejected ninth character is counted.
    int notified = 0;
    QObject::connect(&page, &VoiceInputCapabilityViewModel::customTemplateDraftChanged,
                     [&notified] { ++notified; });
    // The draft stays the same, but the field that holds nine must hear it.
    page.setCustomTemplateDraft(u"一二三四五六七八九"_s);
    EXPECT_EQ(page.customTemplateDraft(), u"一二三四五六七八"_s);
    EXPECT_EQ(notified, 1);
}

// Choosing the custom entry only opens the popup; the selected template changes when a save
// succeeds. Trimming happens on the way into the settings, so "  周报  " is stored as "周报" and the
// draft keeps its spaces.
TEST(CustomTemplateEditor, SavingStoresTheTrimmedDraftAndSelectsTheCustomTemplate)
{
    VoiceInputCapabilityViewModel page;
    page.chooseTemplate(u"自定义"_s);
    EXPECT_TRUE(page.showCustomTemplatePopup());
    EXPECT_EQ(page.customTemplateDraft(), QString());
    EXPECT_EQ(page.writingTemplate(), u"AI写作指令"_s); // selected only by a save
    page.setCustomTemplateDraft(u"  周报  "_s);
    EXPECT_TRUE(page.canSaveCustomTemplate());
    page.saveCustomTemplateDraft();
    EXPECT_FALSE(page.showCustomTemplatePopup());
    EXPECT_EQ(ModeOptionKeys::writingCustomTemplate.text(), u"周报"_s);
    EXPECT_EQ(page.writingTemplate(), u"自定义"_s);
    EXPECT_TRUE(page.customTemplatePencil());
    EXPECT_EQ(page.customTemplateDraft(), u"  周报  "_s); // the draft itself is kept

    page.chooseTemplate(u"自定义"_s); // reopens with the stored text
    EXPECT_EQ(page.customTemplateDraft(), u"周报"_s);
}

// A draft of nothing but spaces and line breaks counts as empty.
TEST(CustomTemplateEditor, BlankDraftCannotBeSaved)
{
    VoiceInputCapabilityViewModel page;
    page.beginCustomTemplateEditing();
    page.setCustomTemplateDraft(u" \n "_s);
    EXPECT_FALSE(page.canSaveCustomTemplate());
    // Called although canSaveCustomTemplate() is false: the save itself has to refuse, not just
    // the button. The popup stays open so that the user can go on typing.
    page.saveCustomTemplateDraft();
    EXPECT_TRUE(page.showCustomTemplatePopup());
    // Asks whether the keys exist instead of reading them, since a default value that was written
    // would look the same as none.
    EXPECT_FALSE(UserDefaults::standard().contains(u"mode.writing.customTemplate"_s));
    EXPECT_FALSE(UserDefaults::standard().contains(u"mode.writing.template"_s));
}

// The draft is loaded from the settings on opening, so the dropped edit "别的" does not come back.
TEST(CustomTemplateEditor, CancelKeepsTheStoredTemplatesAndReopeningForgetsTheEdit)
{
    ModeOptionKeys::writingCustomTemplate.setValue(u"日报"_s);
    ModeOptionKeys::writingTemplate.setValue(u"邮件"_s);
    VoiceInputCapabilityViewModel page;
    page.beginCustomTemplateEditing();
    page.setCustomTemplateDraft(u"别的"_s);
    page.closeCustomTemplatePopup();
    EXPECT_FALSE(page.showCustomTemplatePopup());
    EXPECT_EQ(ModeOptionKeys::writingCustomTemplate.text(), u"日报"_s);
    EXPECT_EQ(page.writingTemplate(), u"邮件"_s);
    page.beginCustomTemplateEditing();
    EXPECT_EQ(page.customTemplateDraft(), u"日报"_s);
}

// Opening trims the outer spaces but does not apply the limit, so a stored text of ten characters
// is shown whole. The limit works in the setter: adding "!" makes eleven characters, and the first
// eight are kept. The edit thus drops the last two ideographs along with the new character.
TEST(CustomTemplateEditor, LongStoredTemplateOpensWholeAndIsCutAtTheFirstEdit)
{
    ModeOptionKeys::writingCustomTemplate.setValue(u"  一二三四五六七八九十  "_s);
    VoiceInputCapabilityViewModel page;
    page.beginCustomTemplateEditing();
    EXPECT_EQ(page.customTemplateDraft(), u"一二三四五六七八九十"_s);
    page.setCustomTemplateDraft(page.customTemplateDraft() + u"!"_s);
    EXPECT_EQ(page.customTemplateDraft(), u"一二三四五六七八"_s);
}

// The pencil needs both the custom template selected and a text that is more than white space.
TEST(CustomTemplateEditor, PencilOnlyForACustomTemplateWithText)
{
    ModeOptionKeys::writingTemplate.setValue(u"自定义"_s);
    ModeOptionKeys::writingCustomTemplate.setValue(u" \n"_s);
    VoiceInputCapabilityViewModel page;
    EXPECT_FALSE(page.customTemplatePencil());
    // The same page object answers differently after this write, so the pencil follows the
    // settings and not a copy taken at construction.
    ModeOptionKeys::writingCustomTemplate.setValue(u"周报"_s);
    EXPECT_TRUE(page.customTemplatePencil());
    // A template other than the custom one is selected at once, without a popup or a save. The
    // stored custom text remains, but the pencil goes.
    page.chooseTemplate(u"通知"_s);
    EXPECT_FALSE(page.customTemplatePencil());
}

} // namespace
} // namespace velliper
