#pragma once

#include "dictation/panel/FloatingPanelState.h"
#include "memories/FavoriteShortcutResolution.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <vector>

namespace velliper {

// Everything the floating panel shows. The panel controller is its only writer (and the
// dictation session, for the recording countdown); the panel's views read it and call its
// actions. Every write notifies, even of an equal value. Values persist across faces: a view
// reads only the properties of the current state.
//
// Main thread only. The stored actions are called on the main thread, from the views' buttons.
class FloatingPanelViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the panel controller")
    Q_PROPERTY(velliper::FloatingPanel::State state READ state NOTIFY stateChanged)
    Q_PROPERTY(velliper::FloatingPanel::Layout layout READ layout NOTIFY stateChanged)
    Q_PROPERTY(QString modeTitle READ modeTitle NOTIFY modeTitleChanged)
    Q_PROPERTY(QString statusNote READ statusNote NOTIFY statusNoteChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusNoteChanged)
    Q_PROPERTY(QString doneSymbol READ doneSymbol NOTIFY statusNoteChanged)
    Q_PROPERTY(bool notice READ isNotice NOTIFY statusNoteChanged)
    Q_PROPERTY(double inputLevel READ inputLevel NOTIFY inputLevelChanged)
    Q_PROPERTY(
        QString countdownWarningText READ countdownWarningText NOTIFY countdownWarningTextChanged)
    Q_PROPERTY(QString hotwordRecognizedText READ hotwordRecognizedText NOTIFY
                   hotwordRecognizedTextChanged)
    Q_PROPERTY(QString toastText READ toastText NOTIFY hotwordRecognizedTextChanged)
    Q_PROPERTY(QString recoveryTitle READ recoveryTitle NOTIFY recoveryTitleChanged)
    Q_PROPERTY(QString recoveryPreviewText READ recoveryPreviewText NOTIFY recoveryPreviewChanged)
    Q_PROPERTY(
        QString recoveryActionTitle READ recoveryActionTitle NOTIFY recoveryActionTitleChanged)
    Q_PROPERTY(bool hasUndoAction READ hasUndoAction NOTIFY actionsChanged)
    Q_PROPERTY(bool hasCopyAction READ hasCopyAction NOTIFY actionsChanged)
    Q_PROPERTY(bool hasRetryAction READ hasRetryAction NOTIFY actionsChanged)
    Q_PROPERTY(bool hasChoiceOption READ hasChoiceOption NOTIFY favoriteShortcutOptionsChanged)
    Q_PROPERTY(QString choiceTitle READ choiceTitle NOTIFY favoriteShortcutOptionsChanged)
    Q_PROPERTY(QString choiceContent READ choiceContent NOTIFY favoriteShortcutOptionsChanged)
public:
    using Option = FavoriteShortcutResolutionOption;

    explicit FloatingPanelViewModel(QObject* parent = nullptr);

    FloatingPanelState state() const { return m_state; }
    void setState(FloatingPanelState state);
    FloatingPanel::Layout layout() const { return floatingPanelLayout(m_state); }

    const QString& partialText() const { return m_partialText; }
    void setPartialText(QString text);
    const QString& resultText() const { return m_resultText; }
    void setResultText(QString text);
    const QString& modeTitle() const { return m_modeTitle; }
    void setModeTitle(QString title);
    const QString& statusNote() const { return m_statusNote; }
    void setStatusNote(QString note);
    // The done face tells the user what to do rather than what happened: a warning, on a capsule
    // as wide as its note. Written before the note (its change signal is the note's).
    bool isNotice() const { return m_notice; }
    void setNotice(bool notice);
    double inputLevel() const { return m_inputLevel; }
    void setInputLevel(double level);
    const QString& countdownWarningText() const { return m_countdownWarningText; }
    void setCountdownWarningText(QString text);
    const QString& hotwordRecognizedText() const { return m_hotwordRecognizedText; }
    void setHotwordRecognizedText(QString text);
    const QString& recoveryText() const { return m_recoveryText; }
    void setRecoveryText(QString text);
    const QString& recoveryTitle() const { return m_recoveryTitle; }
    void setRecoveryTitle(QString title);
    const QString& recoveryPreview() const { return m_recoveryPreview; }
    void setRecoveryPreview(QString preview);
    const QString& recoveryActionTitle() const { return m_recoveryActionTitle; }
    void setRecoveryActionTitle(QString title);
    const QString& favoriteShortcutRawText() const { return m_favoriteShortcutRawText; }
    void setFavoriteShortcutRawText(QString text);
    const std::vector<Option>& favoriteShortcutOptions() const { return m_favoriteShortcutOptions; }
    void setFavoriteShortcutOptions(std::vector<Option> options);

    // The buttons' actions; none hides the undo link and the copy and retry buttons.
    const std::function<void()>& hotwordUndoAction() const { return m_hotwordUndoAction; }
    void setHotwordUndoAction(std::function<void()> action);
    const std::function<void()>& recoveryCopyAction() const { return m_recoveryCopyAction; }
    void setRecoveryCopyAction(std::function<void()> action);
    const std::function<void()>& recoveryRetryAction() const { return m_recoveryRetryAction; }
    void setRecoveryRetryAction(std::function<void()> action);
    const std::function<void()>& recoveryCloseAction() const { return m_recoveryCloseAction; }
    void setRecoveryCloseAction(std::function<void()> action);
    const std::function<void(const Option&)>& favoriteShortcutSelectAction() const
    {
        return m_favoriteShortcutSelectAction;
    }
    void setFavoriteShortcutSelectAction(std::function<void(const Option&)> action);
    const std::function<void()>& favoriteShortcutKeepOriginalAction() const
    {
        return m_favoriteShortcutKeepOriginalAction;
    }
    void setFavoriteShortcutKeepOriginalAction(std::function<void()> action);

    // What the views show, derived.
    QString statusText() const;
    // "exclamationmark.triangle.fill" for a notice, a note of failure and a note about a cut-off
    // result, else "checkmark.circle.fill".
    QString doneSymbol() const;
    QString toastText() const;
    QString recoveryPreviewText() const;
    bool hasUndoAction() const { return bool(m_hotwordUndoAction); }
    bool hasCopyAction() const { return bool(m_recoveryCopyAction); }
    bool hasRetryAction() const { return bool(m_recoveryRetryAction); }
    bool hasChoiceOption() const { return !m_favoriteShortcutOptions.empty(); }
    QString choiceTitle() const;
    QString choiceContent() const;

    // The buttons. Each calls the action stored at the moment of the press, if any; confirm
    // passes the first option.
    Q_INVOKABLE void undoHotword();
    Q_INVOKABLE void copyRecoveryText();
    Q_INVOKABLE void retryRecovery();
    Q_INVOKABLE void closeRecovery();
    Q_INVOKABLE void confirmChoice();
    Q_INVOKABLE void keepOriginalText();

    // The window was put on screen for the first time: the diagnostic lines of the view.
    void noteViewAppeared();

Q_SIGNALS:
    void stateChanged();
    void partialTextChanged();
    void resultTextChanged();
    void modeTitleChanged();
    void statusNoteChanged();
    void inputLevelChanged();
    void countdownWarningTextChanged();
    void hotwordRecognizedTextChanged();
    void recoveryTextChanged();
    void recoveryTitleChanged();
    void recoveryPreviewChanged();
    void recoveryActionTitleChanged();
    void favoriteShortcutRawTextChanged();
    void favoriteShortcutOptionsChanged();
    void actionsChanged();

private:
    template<typename T>
    void publish(T& member, T value, void (FloatingPanelViewModel::*changed)())
    {
        member = std::move(value);
        Q_EMIT(this->*changed)();
    }

    FloatingPanelState m_state = FloatingPanelState::Idle;
    QString m_partialText;
    QString m_resultText;
    QString m_modeTitle;
    QString m_statusNote;
    bool m_notice = false;
    double m_inputLevel = 0;
    QString m_countdownWarningText;
    QString m_hotwordRecognizedText;
    std::function<void()> m_hotwordUndoAction;
    QString m_recoveryText;
    QString m_recoveryTitle;
    QString m_recoveryPreview;
    std::function<void()> m_recoveryCopyAction;
    std::function<void()> m_recoveryRetryAction;
    QString m_recoveryActionTitle;
    std::function<void()> m_recoveryCloseAction;
    QString m_favoriteShortcutRawText;
    std::vector<Option> m_favoriteShortcutOptions;
    std::function<void(const Option&)> m_favoriteShortcutSelectAction;
    std::function<void()> m_favoriteShortcutKeepOriginalAction;
    bool m_viewAppeared = false;
};

} // namespace velliper
