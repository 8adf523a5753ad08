#pragma once

#include "core/SecondaryRecordingShortcut.h"
#include "ui/workbench/ShortcutCapture.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace velliper {

// The voice-mode workbench, the home page of the main window: the output mode of each recording
// shortcut, the second shortcut, the translation target and the options of the four modes.
//
// Shortcut settings live in the app-group suite and are mirrored here: read when the model is
// made and again by appear(); a change is written through its typed key and the suite
// synchronised, so the dictation session sees it at once (an unknown mode string writes nothing).
// Mode options live in the standard settings and are read afresh (optionValues follows every
// change of those keys); choosing a chip writes its key, also with the value it already holds.
// appear() repairs three older option labels; it writes nothing else, so opening the page on a
// fresh installation writes nothing.
//
// The custom-template editor keeps its draft to 8 grapheme clusters; the second-shortcut capture
// is `capture`, which the model closes when it goes away or disappear() is called.
//
// Main thread only. Nothing throws.
class VoiceInputCapabilityViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString fnMode READ fnMode WRITE setFnMode NOTIFY fnModeChanged)
    Q_PROPERTY(QString fnSpaceMode READ fnSpaceMode WRITE setFnSpaceMode NOTIFY fnSpaceModeChanged)
    Q_PROPERTY(QStringList secondaryKeyCaps READ secondaryKeyCaps NOTIFY fnSecondaryShortcutChanged)
    Q_PROPERTY(QStringList dictationKeyCaps READ dictationKeyCaps CONSTANT)
    Q_PROPERTY(QStringList escapeKeyCaps READ escapeKeyCaps CONSTANT)
    Q_PROPERTY(QString translationTargetLanguage READ translationTargetLanguage WRITE
                   setTranslationTargetLanguage NOTIFY translationTargetLanguageChanged)
    Q_PROPERTY(QVariantMap optionValues READ optionValues NOTIFY optionValuesChanged)
    Q_PROPERTY(QVariantList modeCards READ modeCards CONSTANT)
    Q_PROPERTY(QStringList writingTemplates READ writingTemplates CONSTANT)
    Q_PROPERTY(QVariantList modeMenuEntries READ modeMenuEntries CONSTANT)
    Q_PROPERTY(QString writingTemplate READ writingTemplate NOTIFY optionValuesChanged)
    Q_PROPERTY(bool customTemplatePencil READ customTemplatePencil NOTIFY optionValuesChanged)
    Q_PROPERTY(ShortcutModeMenu expandedShortcutModeMenu READ expandedShortcutModeMenu NOTIFY
                   expandedShortcutModeMenuChanged)
    Q_PROPERTY(bool showCustomTemplatePopup READ showCustomTemplatePopup NOTIFY
                   showCustomTemplatePopupChanged)
    Q_PROPERTY(QString customTemplateDraft READ customTemplateDraft WRITE setCustomTemplateDraft
                   NOTIFY customTemplateDraftChanged)
    Q_PROPERTY(
        bool canSaveCustomTemplate READ canSaveCustomTemplate NOTIFY customTemplateDraftChanged)
    Q_PROPERTY(velliper::ShortcutCapture* capture READ capture CONSTANT)
public:
    enum class ShortcutModeMenu {
        None,
        Primary,
        Secondary,
    };
    Q_ENUM(ShortcutModeMenu)

    static constexpr qsizetype customTemplateLimit = 8;

    explicit VoiceInputCapabilityViewModel(QObject* parent = nullptr);
    VoiceInputCapabilityViewModel(ShortcutCapture::Configuration capture, QObject* parent);
    ~VoiceInputCapabilityViewModel() override;

    // Each time the page comes on screen: the option repairs, then the shortcut settings re-read.
    Q_INVOKABLE void appear();
    // When the page leaves the screen or its window closes: an open capture is closed.
    Q_INVOKABLE void disappear();

    QString fnMode() const { return m_fnMode; }
    void setFnMode(const QString& mode);
    QString fnSpaceMode() const { return m_fnSpaceMode; }
    void setFnSpaceMode(const QString& mode);
    SecondaryRecordingShortcut fnSecondaryShortcut() const { return m_fnSecondaryShortcut; }
    void setFnSecondaryShortcut(const SecondaryRecordingShortcut& shortcut);
    // The key caps of the three rows of the shortcut card, as this keyboard names the keys.
    QStringList secondaryKeyCaps() const
    {
        return m_capture.keyNames().keyCaps(m_fnSecondaryShortcut);
    }
    QStringList dictationKeyCaps() const { return {m_capture.keyNames().dictationKey()}; }
    static QStringList escapeKeyCaps();
    QString translationTargetLanguage() const { return m_translationTargetLanguage; }
    void setTranslationTargetLanguage(const QString& language);

    // Settings key to stored value (or default) of every option group, the target language
    // included.
    QVariantMap optionValues() const;
    // A chip was chosen: writes the option (or the target language) under `key`.
    Q_INVOKABLE void chooseOption(const QString& key, const QString& value);
    QString writingTemplate() const;
    bool customTemplatePencil() const;
    // A template button: "自定义" opens the editor, any other template is stored.
    Q_INVOKABLE void chooseTemplate(const QString& name);

    QVariantList modeCards() const;
    QStringList writingTemplates() const;
    // {raw, title} of the four modes in menu order.
    QVariantList modeMenuEntries() const;
    Q_INVOKABLE static QString modeTitle(const QString& rawMode);

    ShortcutModeMenu expandedShortcutModeMenu() const { return m_expandedMenu; }
    // The menu's button: opens its list (closing the other) or closes it.
    Q_INVOKABLE void toggleModeMenu(velliper::VoiceInputCapabilityViewModel::ShortcutModeMenu menu);
    // A row of the menu's list: sets that shortcut's mode and closes the list.
    Q_INVOKABLE void chooseMode(velliper::VoiceInputCapabilityViewModel::ShortcutModeMenu menu,
                                const QString& rawMode);

    bool showCustomTemplatePopup() const { return m_showCustomTemplatePopup; }
    QString customTemplateDraft() const { return m_customTemplateDraft; }
    // An edit of the draft: anything past 8 grapheme clusters is cut off.
    void setCustomTemplateDraft(const QString& draft);
    bool canSaveCustomTemplate() const;
    Q_INVOKABLE void beginCustomTemplateEditing();
    // Stores the trimmed draft and selects "自定义"; a blank draft is ignored.
    Q_INVOKABLE void saveCustomTemplateDraft();
    Q_INVOKABLE void closeCustomTemplatePopup();

    ShortcutCapture* capture() { return &m_capture; }

Q_SIGNALS:
    void fnModeChanged();
    void fnSpaceModeChanged();
    void fnSecondaryShortcutChanged();
    void translationTargetLanguageChanged();
    void optionValuesChanged();
    void expandedShortcutModeMenuChanged();
    void showCustomTemplatePopupChanged();
    void customTemplateDraftChanged();

private:
    void readShortcutSettings();
    void setShowCustomTemplatePopup(bool show);

    QString m_fnMode;
    QString m_fnSpaceMode;
    SecondaryRecordingShortcut m_fnSecondaryShortcut;
    QString m_translationTargetLanguage;
    ShortcutModeMenu m_expandedMenu = ShortcutModeMenu::None;
    bool m_showCustomTemplatePopup = false;
    QString m_customTemplateDraft;
    ShortcutCapture m_capture;
};

} // namespace velliper
