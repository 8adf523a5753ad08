/*
 * Connects the workbench page's controls to the persisted settings. Shortcut modes, the second
 * shortcut and the target language are held in members: a setter compares, updates the member,
 * signals and then writes. Mode options have no copy here; they are read through ModeOptionKeys at
 * each call, and optionValuesChanged tells the page to read again. The shortcut capture and the
 * template editor hold temporary state that reaches the settings only through onSave and
 * saveCustomTemplateDraft().
 */
#include "ui/workbench/VoiceInputCapabilityViewModel.h"

#include "core/KeyboardSettings.h"
#include "core/KeyboardSettingsStore.h"
#include "core/SharedSettingKeys.h"
#include "foundation/Text.h"
#include "platform/KeyCodes.h"
#include "platform/UserDefaults.h"
#include "textprocessing/ModeOptionKeys.h"
#include "ui/workbench/WorkbenchVocabulary.h"

using namespace Qt::Literals::StringLiterals;

namespace velliper {

namespace {

// One repair rule: when the option's current text matches `from`, appear() replaces it with `to`.
struct OptionRepair
{
    const ModeOptionKey* option;
    const char16_t* from; // nullptr: a blank value
    const char16_t* to;
};

// Older labels of the same choices, and a blank filler retention.
const OptionRepair kRepairs[] {
    {&ModeOptionKeys::speakFillerRetention, nullptr, u"全部保留"},
    {&ModeOptionKeys::writingTemplate, u"AI生成视频指令", u"AI生视频指令"},
    {&ModeOptionKeys::speakPunctuationPreference, u"柯望舒派", u"咆哮派"},
};

// Returns nullptr for a key that is no mode option. chooseOption() then ignores the call, and the
// settings listener takes the change as unrelated.
const ModeOptionKey* modeOption(const QString& key)
{
    for (const ModeOptionKey* option : ModeOptionKeys::all()) {
        if (option->key == key)
            return option;
    }
    return nullptr;
}

void writeShortcutMode(const SettingKey<VoiceOutputMode>& key, const QString& rawMode)
{
    // An unknown string stops here, so the stored mode stays as it was and the next
    // readShortcutSettings() brings the property back to it.
    const auto mode = fromRawValue<VoiceOutputMode>(rawMode);
    if (!mode)
        return;
    key.set(*mode);
    AppGroupKeyboardSettingsStore::shared().defaults()->synchronize();
}

} // namespace

VoiceInputCapabilityViewModel::VoiceInputCapabilityViewModel(QObject* parent)
    : VoiceInputCapabilityViewModel(ShortcutCapture::Configuration {}, parent)
{ }

// The capture is both a member and a QObject child of the model. Members are destroyed before the
// QObject base, so it has left the child list before the base deletes its children.
VoiceInputCapabilityViewModel::VoiceInputCapabilityViewModel(ShortcutCapture::Configuration capture,
                                                             QObject* parent)
    : QObject(parent)
    , m_translationTargetLanguage(KeyboardSettings::translationTargetLanguage())
    , m_capture(std::move(capture), this)
{
    readShortcutSettings();
    m_capture.onSave
        = [this](const SecondaryRecordingShortcut& shortcut) { setFnSecondaryShortcut(shortcut); };
    // One signal per batch is enough, since the page reads all options again: a batch with three
    // option keys stops at the first match.
    connect(&UserDefaults::standard(), &UserDefaults::changed, this,
            [this](const QStringList& keys) {
                for (const QString& key : keys) {
                    if (modeOption(key)) {
                        Q_EMIT optionValuesChanged();
                        return;
                    }
                }
            });
}

VoiceInputCapabilityViewModel::~VoiceInputCapabilityViewModel()
{
    // Closed here rather than left to the member's own destructor, so that slots reacting to the
    // closing still find the model's other members alive.
    m_capture.close();
}

void VoiceInputCapabilityViewModel::readShortcutSettings()
{
    // The three settings are read as one snapshot before any signal goes out.
    const QString fnMode = rawValue(SharedSettingKeys::fnShortcutMode.value());
    const QString fnSpaceMode = rawValue(SharedSettingKeys::secondaryShortcutMode.value());
    const SecondaryRecordingShortcut shortcut = SharedSettingKeys::secondaryShortcut.value();
    // What was read is what is stored: nothing to write back.
    if (fnMode != m_fnMode) {
        m_fnMode = fnMode;
        Q_EMIT fnModeChanged();
    }
    if (fnSpaceMode != m_fnSpaceMode) {
        m_fnSpaceMode = fnSpaceMode;
        Q_EMIT fnSpaceModeChanged();
    }
    if (shortcut != m_fnSecondaryShortcut) {
        m_fnSecondaryShortcut = shortcut;
        Q_EMIT fnSecondaryShortcutChanged();
    }
}

void VoiceInputCapabilityViewModel::appear()
{
    // Repairs are collected into a single signal. A replaced value no longer matches its rule, so
    // a later call leaves it alone. The shortcut settings are read again whether or not anything
    // was repaired.
    bool repaired = false;
    for (const OptionRepair& repair : kRepairs) {
        const QString value = repair.option->text();
        // A rule without `from` matches blank text, including text made only of spaces.
        const bool matches
            = repair.from ? value == QStringView(repair.from) : value.trimmed().isEmpty();
        if (matches) {
            repair.option->setValue(QString::fromUtf16(repair.to));
            repaired = true;
        }
    }
    if (repaired)
        Q_EMIT optionValuesChanged();
    readShortcutSettings();
}

void VoiceInputCapabilityViewModel::disappear()
{
    // Only the capture ends here; an expanded menu and the template draft stay as they are.
    m_capture.close();
}

void VoiceInputCapabilityViewModel::setFnMode(const QString& mode)
{
    // The early return keeps a value written back by a binding from signalling and storing again.
    // The signal precedes the write, so a slot should read the property, not the store.
    if (mode == m_fnMode)
        return;
    m_fnMode = mode;
    Q_EMIT fnModeChanged();
    writeShortcutMode(SharedSettingKeys::fnShortcutMode, mode);
}

void VoiceInputCapabilityViewModel::setFnSpaceMode(const QString& mode)
{
    if (mode == m_fnSpaceMode)
        return;
    m_fnSpaceMode = mode;
    Q_EMIT fnSpaceModeChanged();
    writeShortcutMode(SharedSettingKeys::secondaryShortcutMode, mode);
}

void VoiceInputCapabilityViewModel::setFnSecondaryShortcut(
    const SecondaryRecordingShortcut& shortcut)
{
    // Reached from ShortcutCapture::save() through onSave. Saving the shortcut already in use
    // writes nothing here, though save() still posts its notification.
    if (shortcut == m_fnSecondaryShortcut)
        return;
    m_fnSecondaryShortcut = shortcut;
    Q_EMIT fnSecondaryShortcutChanged();
    SharedSettingKeys::secondaryShortcut.set(shortcut);
    AppGroupKeyboardSettingsStore::shared().defaults()->synchronize();
}

void VoiceInputCapabilityViewModel::setTranslationTargetLanguage(const QString& language)
{
    // Normalised before the comparison, so another form of the current language causes neither a
    // signal nor a write.
    const QString normalized = TranslationTargetLanguage::normalized(language);
    if (normalized == m_translationTargetLanguage)
        return;
    m_translationTargetLanguage = normalized;
    Q_EMIT translationTargetLanguageChanged();
    // optionValues() carries the language too, so its readers need their own signal.
    Q_EMIT optionValuesChanged();
    // The key synchronises its suite before returning.
    KeyboardSettings::setTranslationTargetLanguage(normalized);
}

QVariantMap VoiceInputCapabilityViewModel::optionValues() const
{
    QVariantMap values;
    for (const ModeOptionKey* option : ModeOptionKeys::all())
        values.insert(option->key, option->text());
    values.insert(WorkbenchVocabulary::translationTargetKey.toString(),
                  m_translationTargetLanguage);
    return values;
}

void VoiceInputCapabilityViewModel::chooseOption(const QString& key, const QString& value)
{
    // The target language is tested first because it needs normalising and has its own setter
    // instead of a ModeOptionKey.
    if (key == WorkbenchVocabulary::translationTargetKey) {
        setTranslationTargetLanguage(value);
        return;
    }
    const ModeOptionKey* option = modeOption(key);
    if (!option)
        return;
    option->setValue(value);
    Q_EMIT optionValuesChanged();
}

QString VoiceInputCapabilityViewModel::writingTemplate() const
{
    return ModeOptionKeys::writingTemplate.text();
}

bool VoiceInputCapabilityViewModel::customTemplatePencil() const
{
    // A custom template holding only spaces counts as none, even while it is selected.
    return writingTemplate() == WorkbenchVocabulary::customTemplateName
        && !ModeOptionKeys::writingCustomTemplate.text().trimmed().isEmpty();
}

void VoiceInputCapabilityViewModel::chooseTemplate(const QString& name)
{
    // Nothing is stored yet: the custom template becomes the selected one in
    // saveCustomTemplateDraft(), so closing the editor keeps the previous choice.
    if (name == WorkbenchVocabulary::customTemplateName) {
        beginCustomTemplateEditing();
        return;
    }
    ModeOptionKeys::writingTemplate.setValue(name);
    Q_EMIT optionValuesChanged();
}

QVariantList VoiceInputCapabilityViewModel::modeCards() const
{
    QVariantList cards;
    for (const WorkbenchVocabulary::ModeCard& card : WorkbenchVocabulary::modeCards()) {
        QVariantList groups;
        // A group without an option stands for the target language. Its key must be the one
        // optionValues() inserts and chooseOption() tests, or its chips would neither show nor
        // change the language.
        for (const WorkbenchVocabulary::OptionGroup& group : card.groups) {
            groups.append(QVariantMap {
                {u"title"_s, QString::fromUtf16(group.title)},
                {u"key"_s,
                 group.option ? group.option->key
                              : WorkbenchVocabulary::translationTargetKey.toString()},
                {u"options"_s,
                 group.option ? group.option->offeredValues
                              : WorkbenchVocabulary::translationTargetLanguages()},
            });
        }
        cards.append(QVariantMap {
            {u"mode"_s, rawValue(card.mode)},
            {u"title"_s, QString::fromUtf16(card.title)},
            {u"description"_s, QString::fromUtf16(card.description)},
            {u"groups"_s, groups},
            {u"templates"_s, card.mode == VoiceOutputMode::AIWriting},
        });
    }
    return cards;
}

QStringList VoiceInputCapabilityViewModel::writingTemplates() const
{
    return WorkbenchVocabulary::writingTemplates();
}

QVariantList VoiceInputCapabilityViewModel::modeMenuEntries() const
{
    QVariantList entries;
    for (const VoiceOutputMode mode : allCases<VoiceOutputMode>()) {
        // "raw" is the string that chooseMode() takes back.
        entries.append(
            QVariantMap {{u"raw"_s, rawValue(mode)}, {u"title"_s, modeTitle(rawValue(mode))}});
    }
    return entries;
}

QStringList VoiceInputCapabilityViewModel::escapeKeyCaps()
{
    return {ShortcutKeyNames::keyName(KeyCode::escape)};
}

QString VoiceInputCapabilityViewModel::modeTitle(const QString& rawMode)
{
    return WorkbenchVocabulary::modeTitle(rawMode);
}

void VoiceInputCapabilityViewModel::toggleModeMenu(ShortcutModeMenu menu)
{
    // With Primary open, toggling Primary gives None, while toggling Secondary switches straight
    // to Secondary.
    m_expandedMenu = m_expandedMenu == menu ? ShortcutModeMenu::None : menu;
    Q_EMIT expandedShortcutModeMenuChanged();
}

void VoiceInputCapabilityViewModel::chooseMode(ShortcutModeMenu menu, const QString& rawMode)
{
    // None sets no mode but still collapses the list.
    if (menu == ShortcutModeMenu::Primary)
        setFnMode(rawMode);
    else if (menu == ShortcutModeMenu::Secondary)
        setFnSpaceMode(rawMode);
    m_expandedMenu = ShortcutModeMenu::None;
    Q_EMIT expandedShortcutModeMenuChanged();
}

void VoiceInputCapabilityViewModel::setShowCustomTemplatePopup(bool show)
{
    if (show == m_showCustomTemplatePopup)
        return;
    m_showCustomTemplatePopup = show;
    Q_EMIT showCustomTemplatePopupChanged();
}

void VoiceInputCapabilityViewModel::setCustomTemplateDraft(const QString& draft)
{
    // Counting grapheme clusters keeps a character built from several code units whole. Example:
    // with "12345678" as the draft, an edit to "123456789" is cut back to the same eight, yet the
    // signal still goes out so that the field drops the ninth.
    const QString limited = graphemeCount(draft) > customTemplateLimit
        ? graphemePrefix(draft, customTemplateLimit)
        : draft;
    // Also when the limited text equals the old draft: the field holds the longer text.
    if (limited == m_customTemplateDraft && limited == draft)
        return;
    m_customTemplateDraft = limited;
    Q_EMIT customTemplateDraftChanged();
}

bool VoiceInputCapabilityViewModel::canSaveCustomTemplate() const
{
    return !m_customTemplateDraft.trimmed().isEmpty();
}

void VoiceInputCapabilityViewModel::beginCustomTemplateEditing()
{
    // Not limited: a longer stored template is cut at the first edit only.
    m_customTemplateDraft = ModeOptionKeys::writingCustomTemplate.text().trimmed();
    // Sent before the popup shows, so the editor opens with the stored template and not with an
    // abandoned draft.
    Q_EMIT customTemplateDraftChanged();
    setShowCustomTemplatePopup(true);
}

void VoiceInputCapabilityViewModel::saveCustomTemplateDraft()
{
    // The same blank test as canSaveCustomTemplate(), repeated because this can be called
    // directly.
    const QString trimmed = m_customTemplateDraft.trimmed();
    if (trimmed.isEmpty())
        return;
    // The text is stored before the selection, so the custom template is never selected with its
    // old text.
    ModeOptionKeys::writingCustomTemplate.setValue(trimmed);
    ModeOptionKeys::writingTemplate.setValue(WorkbenchVocabulary::customTemplateName.toString());
    Q_EMIT optionValuesChanged();
    setShowCustomTemplatePopup(false);
}

void VoiceInputCapabilityViewModel::closeCustomTemplatePopup()
{
    // The draft is left in place; beginCustomTemplateEditing() overwrites it the next time.
    setShowCustomTemplatePopup(false);
}

} // namespace velliper
