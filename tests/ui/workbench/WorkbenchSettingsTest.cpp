// The workbench's settings: what it reads, repairs and writes back.
#include "core/KeyboardSettings.h"
#include "core/SharedSettingKeys.h"
#include "platform/UserDefaults.h"
#include "support/NamedCases.h"
#include "support/PrintQString.h"
#include "textprocessing/ModeOptionKeys.h"
#include "ui/workbench/VoiceInputCapabilityViewModel.h"
#include "ui/workbench/WorkbenchVocabulary.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace velliper {
namespace {

using Menu = VoiceInputCapabilityViewModel::ShortcutModeMenu;

// Exercises the workbench view model without any QML, against two settings suites: this shared one
// holds the shortcuts and the translation language, the standard one holds the mode options. Tests
// store values first, then create the page and call appear(), and compare what the page shows with
// what is stored. A WriteRecorder is created only after the preparing writes, so that it counts
// just the writes of the step under test. Where another process has to see a value, storedInFile()
// reads it from the file instead of from memory.
UserDefaults& appGroup()
{
    return SharedSettingKeys::defaults();
}

UserDefaults& standard()
{
    return UserDefaults::standard();
}

// The value the companion input method would read from the shared file.
QJsonValue storedInFile(const QString& key)
{
    // The file is opened anew on each call, so a value still held only in memory does not pass for
    // a saved one.
    QFile file(appGroup().filePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    // Entries sit under "values", then the full key, then "value". The key's dots are part of one
    // name and not a path. A missing level gives an empty object, so the result is then undefined
    // and its toString() is empty.
    return root.value(u"values"_s).toObject().value(key).toObject().value(u"value"_s);
}

// Counts the writes of both suites while it lives.
struct WriteRecorder
{
    // A spy counts only from its construction, so the place where a recorder is declared decides
    // which writes are included.
    QSignalSpy appGroupWrites {&appGroup(), &UserDefaults::changed};
    QSignalSpy standardWrites {&standard(), &UserDefaults::changed};
    // The sum does not tell which suite was written; a test that expects 0 therefore covers both
    // at once.
    int count() const { return int(appGroupWrites.count() + standardWrites.count()); }
};

TEST(WorkbenchSettings, FreshInstallationShowsTheDefaultsAndOpeningWritesNothing)
{
    WriteRecorder writes;
    {
        // The inner scope destroys the page before the writes are counted, so a write from its
        // destructor would be noticed as well.
        VoiceInputCapabilityViewModel page;
        page.appear();
        EXPECT_EQ(page.fnMode(), u"oralTranscript"_s);
        EXPECT_EQ(page.fnSpaceMode(), u"writtenCleanup"_s);
        EXPECT_EQ(page.secondaryKeyCaps(), (QStringList {u"右 Ctrl"_s, u"左 Shift"_s}));
        EXPECT_EQ(page.translationTargetLanguage(), u"英语"_s);
        EXPECT_EQ(page.writingTemplate(), u"AI写作指令"_s);
        EXPECT_FALSE(page.customTemplatePencil());
        const QVariantMap values = page.optionValues();
        EXPECT_EQ(values.value(u"mode.speak.disfluencyCorrection"_s).toString(), u"纠正"_s);
        EXPECT_EQ(values.value(u"mode.speak.separator"_s).toString(), u"标准标点"_s);
        EXPECT_EQ(values.value(u"mode.speak.ending"_s).toString(), u"标准标点"_s);
        EXPECT_EQ(values.value(u"mode.speak.punctuationPreference"_s).toString(), u"正常用"_s);
        EXPECT_EQ(values.value(u"mode.speak.fillerRetention"_s).toString(), u"全部保留"_s);
        EXPECT_EQ(values.value(u"mode.clean.style"_s).toString(), u"专业正式"_s);
        EXPECT_EQ(values.value(u"mode.translation.style"_s).toString(), u"口语化"_s);
        EXPECT_EQ(values.value(u"mode.writing.customTemplate"_s).toString(), QString());
        // The target language appears among the option values although it is stored in the shared
        // suite and the mode options are in the standard one.
        EXPECT_EQ(values.value(u"keyboard.settings.translationTargetLanguage"_s).toString(),
                  u"英语"_s);
        // Coming back to the page and leaving it must be as free of writes as the first opening.
        page.appear();
        page.disappear();
    }
    EXPECT_EQ(writes.count(), 0);
    // The defaults shown above must come from the code alone. If opening stored them, a later
    // change of a default would no longer reach this user.
    for (const ModeOptionKey* option : ModeOptionKeys::all())
        EXPECT_FALSE(standard().contains(option->key)) << option->key.toStdString();
    EXPECT_TRUE(appGroup().dictionaryRepresentation().isEmpty());
}

// What appear() does with a stored value of each repaired option and of its neighbours.
struct RepairCase : test::NamedCase
{
    // Points at one of the shared option objects and is dereferenced without a check, so each row
    // must name one.
    const ModeOptionKey* option;
    QString stored;
    QString afterAppear;
    // Says whether appear() has to write the value back; the same flag decides whether
    // optionValuesChanged is expected.
    bool written;
};

// Adds nothing to the gtest base; it only gives the table below a suite name.
class RepairOnAppear : public ::testing::TestWithParam<RepairCase>
{
};

TEST_P(RepairOnAppear, RepairsOnlyTheOlderLabels)
{
    const RepairCase& row = GetParam();
    // The old value must be in place before the page exists. The spies are made after the page, so
    // the expected signals can come only from appear() and not from this line or the constructor.
    standard().set(row.option->key, row.stored);
    VoiceInputCapabilityViewModel page;
    QSignalSpy optionChanges(&page, &VoiceInputCapabilityViewModel::optionValuesChanged);
    WriteRecorder writes;
    page.appear();
    // Storage and page are checked separately, since a repair that only changed the display would
    // leave the old label for other readers.
    EXPECT_EQ(standard().string(row.option->key), row.afterAppear);
    EXPECT_EQ(page.optionValues().value(row.option->key).toString(), row.afterAppear);
    // Only none or some is compared, because the number of signals for one repair is not part of
    // the rule.
    EXPECT_EQ(writes.count() > 0, row.written);
    EXPECT_EQ(optionChanges.count() > 0, row.written);
}

// Rows come in pairs that mark the limits of each repair. Blank or empty filler retention becomes
// 全部保留, but the unknown 少量 stays. The older video template is matched exactly, so one trailing
// space is enough to leave it alone. Blank punctuation stays too, which shows that the blank rule
// belongs to filler retention and is not general. The inner braces fill the NamedCase base, from
// which CaseName takes the test's name.
INSTANTIATE_TEST_SUITE_P(Table, RepairOnAppear,
                         ::testing::Values(RepairCase {{"BlankFillerRetention"},
                                                       &ModeOptionKeys::speakFillerRetention,
                                                       u" \n\t "_s,
                                                       u"全部保留"_s,
                                                       true},
                                           RepairCase {{"EmptyFillerRetention"},
                                                       &ModeOptionKeys::speakFillerRetention,
                                                       u""_s,
                                                       u"全部保留"_s,
                                                       true},
                                           RepairCase {{"UnknownFillerRetentionStays"},
                                                       &ModeOptionKeys::speakFillerRetention,
                                                       u"少量"_s,
                                                       u"少量"_s,
                                                       false},
                                           RepairCase {{"OlderVideoTemplate"},
                                                       &ModeOptionKeys::writingTemplate,
                                                       u"AI生成视频指令"_s,
                                                       u"AI生视频指令"_s,
                                                       true},
                                           RepairCase {{"OlderVideoTemplateWithSpaceStays"},
                                                       &ModeOptionKeys::writingTemplate,
                                                       u"AI生成视频指令 "_s,
                                                       u"AI生成视频指令 "_s,
                                                       false},
                                           RepairCase {{"OlderPunctuationName"},
                                                       &ModeOptionKeys::speakPunctuationPreference,
                                                       u"柯望舒派"_s,
                                                       u"咆哮派"_s,
                                                       true},
                                           RepairCase {{"BlankPunctuationStays"},
                                                       &ModeOptionKeys::speakPunctuationPreference,
                                                       u" "_s,
                                                       u" "_s,
                                                       false},
                                           RepairCase {{"UnknownSeparatorStays"},
                                                       &ModeOptionKeys::speakSeparator,
                                                       u"逗号"_s,
                                                       u"逗号"_s,
                                                       false}),
                         test::CaseName {});

TEST(WorkbenchSettings, AppearPicksUpShortcutSettingsChangedElsewhereWithoutWriting)
{
    VoiceInputCapabilityViewModel page;
    // These three writes happen while the page already exists, as if another part of the
    // application had made them.
    SharedSettingKeys::fnShortcutMode.set(VoiceOutputMode::Translation);
    SharedSettingKeys::secondaryShortcutMode.set(VoiceOutputMode::AIWriting);
    // Key code 40 with the fourth of the five flags set is the combination that the page later
    // shows as Super and K.
    SharedSettingKeys::secondaryShortcut.set({40, false, false, false, true, false});
    // The page keeps its own copy of the shortcut settings and refreshes it in appear(), so the
    // old mode is still shown here.
    EXPECT_EQ(page.fnMode(), u"oralTranscript"_s); // until the page comes back
    QSignalSpy capsChanged(&page, &VoiceInputCapabilityViewModel::fnSecondaryShortcutChanged);
    WriteRecorder writes;
    page.appear();
    EXPECT_EQ(page.fnMode(), u"translation"_s);
    EXPECT_EQ(page.fnSpaceMode(), u"aiWriting"_s);
    EXPECT_EQ(page.secondaryKeyCaps(), (QStringList {u"Super"_s, u"K"_s}));
    // One refresh gives exactly one signal, even though the modes changed along with the shortcut.
    EXPECT_EQ(capsChanged.count(), 1);
    EXPECT_EQ(writes.count(), 0);
}

TEST(WorkbenchSettings, UnreadableShortcutSettingsShowTheirDefaultsAndStayStored)
{
    // The raw strings bypass the typed keys, which is how a value that is no known mode or
    // shortcut can get into the suite.
    appGroup().set(u"mac.shortcut.fn.mode"_s, u"shout"_s);
    appGroup().set(u"mac.shortcut.fnSecondary.shortcut"_s, u"x|1"_s);
    VoiceInputCapabilityViewModel page;
    page.appear();
    EXPECT_EQ(page.fnMode(), u"oralTranscript"_s);
    EXPECT_EQ(page.secondaryKeyCaps(), (QStringList {u"右 Ctrl"_s, u"左 Shift"_s}));
    // Showing a default is not a repair: the unreadable text must survive, unlike the older option
    // labels that appear() rewrites.
    EXPECT_EQ(appGroup().string(u"mac.shortcut.fn.mode"_s), u"shout"_s);
    EXPECT_EQ(appGroup().string(u"mac.shortcut.fnSecondary.shortcut"_s), u"x|1"_s);
}

TEST(WorkbenchSettings, ModeMenusWriteTheChosenModeAndReachTheFileAtOnce)
{
    VoiceInputCapabilityViewModel page;
    // A single value holds the open menu, so opening one list closes the other without an extra
    // step.
    page.toggleModeMenu(Menu::Primary);
    EXPECT_EQ(page.expandedShortcutModeMenu(), Menu::Primary);
    page.toggleModeMenu(Menu::Secondary); // the other list closes
    EXPECT_EQ(page.expandedShortcutModeMenu(), Menu::Secondary);
    page.chooseMode(Menu::Secondary, u"translation"_s);
    // Choosing a mode also closes the list; the view does not have to toggle it again.
    EXPECT_EQ(page.expandedShortcutModeMenu(), Menu::None);
    EXPECT_EQ(page.fnSpaceMode(), u"translation"_s);
    // The typed key is read first, then the file, which separates a wrong value from one that was
    // set but not yet saved.
    EXPECT_EQ(SharedSettingKeys::secondaryShortcutMode.value(), VoiceOutputMode::Translation);
    // Synchronised before the call returned: the input method and the session see it.
    EXPECT_EQ(storedInFile(u"mac.shortcut.fnSpace.mode"_s).toString(), u"translation"_s);

    page.toggleModeMenu(Menu::Primary);
    // The second toggle of the same menu closes it again. The choice that follows is made with no
    // list open and must still be stored.
    page.toggleModeMenu(Menu::Primary);
    EXPECT_EQ(page.expandedShortcutModeMenu(), Menu::None);
    page.chooseMode(Menu::Primary, u"aiWriting"_s);
    EXPECT_EQ(storedInFile(u"mac.shortcut.fn.mode"_s).toString(), u"aiWriting"_s);
}

TEST(WorkbenchSettings, SameModeOrUnknownModeWritesNothing)
{
    VoiceInputCapabilityViewModel page;
    WriteRecorder writes;
    // Both modes are already the defaults shown, so nothing may be stored even though the suite
    // has no entry for them yet.
    page.chooseMode(Menu::Primary, u"oralTranscript"_s);
    page.setFnSpaceMode(u"writtenCleanup"_s);
    EXPECT_EQ(writes.count(), 0);
    // An unknown mode is taken over by the property but not stored. Its title falls back to 直说, so
    // the button still has a label.
    page.setFnMode(u"shout"_s);
    EXPECT_EQ(page.fnMode(), u"shout"_s);
    EXPECT_EQ(VoiceInputCapabilityViewModel::modeTitle(page.fnMode()), u"直说"_s);
    EXPECT_EQ(writes.count(), 0);
    EXPECT_FALSE(SharedSettingKeys::fnShortcutMode.isStored());
}

struct LanguageCase : test::NamedCase
{
    // Without a value the suite is left untouched, which differs from storing an empty string.
    std::optional<QString> stored;
    QString shown;
};

class StoredTargetLanguage : public ::testing::TestWithParam<LanguageCase>
{
};

// For the Cantonese row, the stored 粤语 is shown as 粤语（繁）. Picking 粤语（繁） writes nothing and 粤语
// stays stored; only picking 日语 replaces it, in the page and in the file.
TEST_P(StoredTargetLanguage, IsShownNormalisedAndKeptUntilAnotherIsPicked)
{
    const LanguageCase& row = GetParam();
    if (row.stored)
        appGroup().set(u"keyboard.settings.translationTargetLanguage"_s, *row.stored);
    VoiceInputCapabilityViewModel page;
    page.appear();
    EXPECT_EQ(page.translationTargetLanguage(), row.shown);
    {
        // Picking the language shown is no change.
        WriteRecorder writes;
        // The comparison is made with the language shown and not with the stored text, otherwise
        // this pick would rewrite the older name.
        page.chooseOption(u"keyboard.settings.translationTargetLanguage"_s, row.shown);
        EXPECT_EQ(writes.count(), 0);
    }
    // The row without a stored value has nothing to compare; the recorder above already shows that
    // no entry was written.
    if (row.stored) {
        EXPECT_EQ(appGroup().string(u"keyboard.settings.translationTargetLanguage"_s), *row.stored);
    }
    page.chooseOption(u"keyboard.settings.translationTargetLanguage"_s, u"日语"_s);
    EXPECT_EQ(page.translationTargetLanguage(), u"日语"_s);
    // As with the modes, the language must have reached the file by the time the call returns.
    EXPECT_EQ(storedInFile(u"keyboard.settings.translationTargetLanguage"_s).toString(), u"日语"_s);
}

// English and the two short dialect names are mapped to the offered spelling, while 河南话 is already
// in its final form and passes through unchanged.
INSTANTIATE_TEST_SUITE_P(Table, StoredTargetLanguage,
                         ::testing::Values(LanguageCase {{"Nothing"}, std::nullopt, u"英语"_s},
                                           LanguageCase {{"English"}, u"English"_s, u"英语"_s},
                                           LanguageCase {{"Cantonese"}, u"粤语"_s, u"粤语（繁）"_s},
                                           LanguageCase {
                                               {"Minnan"}, u"闽南语"_s, u"闽南语（简）"_s},
                                           LanguageCase {{"Normal"}, u"河南话"_s, u"河南话"_s}),
                         test::CaseName {});

TEST(WorkbenchSettings, EveryOfferedLanguageIsItsOwnNormalForm)
{
    // The fixed count makes an added or removed language show up here, which the loop alone would
    // let pass.
    EXPECT_EQ(WorkbenchVocabulary::translationTargetLanguages().size(), 18);
    // If an offered name were normalised to another one, the page would show a different language
    // from the one just picked.
    for (const QString& language : WorkbenchVocabulary::translationTargetLanguages())
        EXPECT_EQ(TranslationTargetLanguage::normalized(language), language);
}

TEST(WorkbenchSettings, ChipsWriteTheirOptionAlsoWhenAlreadySelected)
{
    VoiceInputCapabilityViewModel page;
    QSignalSpy optionChanges(&page, &VoiceInputCapabilityViewModel::optionValuesChanged);
    // Chips work without a prior appear(): the page was only constructed.
    page.chooseOption(u"mode.speak.ending"_s, u"省略号……"_s);
    EXPECT_EQ(standard().string(u"mode.speak.ending"_s), u"省略号……"_s);
    EXPECT_EQ(ModeOptionKeys::speakEnding.text(), u"省略号……"_s);
    EXPECT_EQ(page.optionValues().value(u"mode.speak.ending"_s).toString(), u"省略号……"_s);
    EXPECT_GE(optionChanges.count(), 1);

    // Started after the first choice, so only the write of the next line is counted.
    WriteRecorder writes;
    page.chooseOption(u"mode.clean.style"_s, u"专业正式"_s); // the default, now stored
    // Chips differ from the language and mode pickers here: choosing the value already shown still
    // stores it, exactly once.
    EXPECT_EQ(writes.count(), 1);
    EXPECT_EQ(standard().string(u"mode.clean.style"_s), u"专业正式"_s);
    page.chooseTemplate(u"邮件"_s);
    EXPECT_EQ(page.writingTemplate(), u"邮件"_s);
    // Not an option of the page.
    page.chooseOption(u"mac.developerModeEnabled"_s, u"1"_s);
    // chooseOption() takes its key as text, so it has to ignore keys outside the page's options;
    // otherwise any setting could be written through it.
    EXPECT_FALSE(standard().contains(u"mac.developerModeEnabled"_s));
}

TEST(WorkbenchSettings, OptionsFollowWritesOfOtherCode)
{
    VoiceInputCapabilityViewModel page;
    QSignalSpy optionChanges(&page, &VoiceInputCapabilityViewModel::optionValuesChanged);
    // The write goes through the option itself and the page is never told, so the update must
    // reach it by a change notification. No appear() is needed, unlike for the shortcut settings.
    ModeOptionKeys::translationStyle.setValue(u"书面化"_s);
    EXPECT_GE(optionChanges.count(), 1);
    EXPECT_EQ(page.optionValues().value(u"mode.translation.style"_s).toString(), u"书面化"_s);
    EXPECT_FALSE(standard().contains(u"mode.speak.quickStyle"_s));
}

TEST(WorkbenchSettings, CardsOfferTheOptionTable)
{
    VoiceInputCapabilityViewModel page;
    const QVariantList cards = page.modeCards();
    ASSERT_EQ(cards.size(), 4);
    QStringList titles;
    QStringList groupKeys;
    // The groups of all cards are joined into one list, so the comparison below fixes their order
    // but not which card holds which group. A card without groups adds nothing, since a missing
    // entry converts to an empty list.
    for (const QVariant& card : cards) {
        titles.append(card.toMap().value(u"title"_s).toString());
        for (const QVariant& group : card.toMap().value(u"groups"_s).toList())
            groupKeys.append(group.toMap().value(u"key"_s).toString());
    }
    EXPECT_EQ(titles, (QStringList {u"直说"_s, u"整理"_s, u"翻译"_s, u"写作"_s}));
    EXPECT_EQ(groupKeys,
              (QStringList {u"mode.speak.disfluencyCorrection"_s, u"mode.speak.separator"_s,
                            u"mode.speak.ending"_s, u"mode.speak.punctuationPreference"_s,
                            u"mode.speak.fillerRetention"_s, u"mode.clean.style"_s,
                            u"mode.translation.style"_s,
                            u"keyboard.settings.translationTargetLanguage"_s}));
    // The writing card is marked by a flag, and its choices come from writingTemplates() instead
    // of from option groups.
    EXPECT_TRUE(cards.last().toMap().value(u"templates"_s).toBool());
    EXPECT_EQ(page.writingTemplates().size(), 11);
    // The custom entry has to stay last, after the ten fixed templates.
    EXPECT_EQ(page.writingTemplates().last(), u"自定义"_s);
}

} // namespace
} // namespace velliper
