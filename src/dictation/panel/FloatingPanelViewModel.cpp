/*
 * Holds the values and button callbacks that the panel's views bind to, and announces writes
 * through change signals. Setters store first and emit second, so a slot that reads back sees the
 * new value. Derived texts are not stored: they are computed on each read from the fields and the
 * panel rules, and rely on the signals of the fields they use. Button presses travel the other
 * way, from an invokable to the stored callback.
 */
#include "dictation/panel/FloatingPanelViewModel.h"

#include "dictation/panel/FloatingPanelRules.h"
#include "foundation/Logging.h"

using namespace Qt::Literals::StringLiterals;

namespace velliper {

namespace {

// An action may replace itself while it runs (a close that dismisses the panel): it runs as a
// copy.
template<typename Function, typename... Arguments>
void callCopy(const Function& action, Arguments&&... arguments)
{
    // The copy keeps the callable and its captures alive until the call returns, even when the
    // callback clears or replaces the stored one. An empty function tests false, so a press with
    // no action does nothing.
    if (const Function copy = action)
        copy(std::forward<Arguments>(arguments)...);
}

} // namespace

FloatingPanelViewModel::FloatingPanelViewModel(QObject* parent)
    : QObject(parent)
    , m_modeTitle(u"说"_s)
    , m_recoveryTitle(u"复制最后的转录"_s)
    , m_recoveryActionTitle(u"重试"_s)
{ }

void FloatingPanelViewModel::setState(FloatingPanelState state)
{
    // Kept before the write, because the checks below compare the old state and its layout with
    // the new ones.
    const FloatingPanelState previous = m_state;
    m_state = state;
    Q_EMIT stateChanged();
    // Only the logging is skipped here; the signal has already gone out, for an unchanged state as
    // well.
    if (!m_viewAppeared || previous == state)
        return;
    qCInfo(lcPanelState(), "[PanelUI] view.state state=%s level=%f",
           qPrintable(floatingPanelStateName(state)), m_inputLevel);
    // The capsule counts as appearing only when another layout was shown before. Listening to
    // Processing stays within the capsule and logs no such line, while HotwordToast to Listening
    // logs one with has_wave=1.
    if (floatingPanelLayout(state) == FloatingPanel::Layout::Capsule
        && floatingPanelLayout(previous) != FloatingPanel::Layout::Capsule) {
        qCInfo(lcPanelState(), "[PanelUI] capsule.appear state=%s level=%f has_wave=%s",
               qPrintable(floatingPanelStateName(state)), m_inputLevel,
               state == FloatingPanelState::Listening ? "1" : "0");
    }
}

void FloatingPanelViewModel::noteViewAppeared()
{
    // The flag is set once and never reset, so the lines below are logged a single time per view
    // model.
    if (m_viewAppeared)
        return;
    m_viewAppeared = true;
    qCInfo(lcPanelState(), "[PanelUI] view.appear state=%s level=%f",
           qPrintable(floatingPanelStateName(m_state)), m_inputLevel);
    // State changes before the first appearance log nothing, so a capsule that is already the
    // current layout gets its line here.
    if (layout() == FloatingPanel::Layout::Capsule) {
        qCInfo(lcPanelState(), "[PanelUI] capsule.appear state=%s level=%f has_wave=%s",
               qPrintable(floatingPanelStateName(m_state)), m_inputLevel,
               m_state == FloatingPanelState::Listening ? "1" : "0");
    }
}

void FloatingPanelViewModel::setPartialText(QString text)
{
    publish(m_partialText, std::move(text), &FloatingPanelViewModel::partialTextChanged);
}

void FloatingPanelViewModel::setResultText(QString text)
{
    publish(m_resultText, std::move(text), &FloatingPanelViewModel::resultTextChanged);
}

void FloatingPanelViewModel::setModeTitle(QString title)
{
    publish(m_modeTitle, std::move(title), &FloatingPanelViewModel::modeTitleChanged);
}

void FloatingPanelViewModel::setStatusNote(QString note)
{
    publish(m_statusNote, std::move(note), &FloatingPanelViewModel::statusNoteChanged);
}

void FloatingPanelViewModel::setNotice(bool notice)
{
    // Shares the note's signal because doneSymbol depends on both fields; a change of either makes
    // bindings read the symbol again.
    publish(m_notice, notice, &FloatingPanelViewModel::statusNoteChanged);
}

void FloatingPanelViewModel::setInputLevel(double level)
{
    publish(m_inputLevel, level, &FloatingPanelViewModel::inputLevelChanged);
}

void FloatingPanelViewModel::setCountdownWarningText(QString text)
{
    publish(m_countdownWarningText, std::move(text),
            &FloatingPanelViewModel::countdownWarningTextChanged);
}

void FloatingPanelViewModel::setHotwordRecognizedText(QString text)
{
    publish(m_hotwordRecognizedText, std::move(text),
            &FloatingPanelViewModel::hotwordRecognizedTextChanged);
}

void FloatingPanelViewModel::setRecoveryText(QString text)
{
    publish(m_recoveryText, std::move(text), &FloatingPanelViewModel::recoveryTextChanged);
    // The preview line falls back on this text when the preview is blank, so its signal must go
    // out too. Without it, a bound preview would keep showing the previous text.
    Q_EMIT recoveryPreviewChanged();
}

void FloatingPanelViewModel::setRecoveryTitle(QString title)
{
    publish(m_recoveryTitle, std::move(title), &FloatingPanelViewModel::recoveryTitleChanged);
}

void FloatingPanelViewModel::setRecoveryPreview(QString preview)
{
    publish(m_recoveryPreview, std::move(preview), &FloatingPanelViewModel::recoveryPreviewChanged);
}

void FloatingPanelViewModel::setRecoveryActionTitle(QString title)
{
    publish(m_recoveryActionTitle, std::move(title),
            &FloatingPanelViewModel::recoveryActionTitleChanged);
}

void FloatingPanelViewModel::setFavoriteShortcutRawText(QString text)
{
    publish(m_favoriteShortcutRawText, std::move(text),
            &FloatingPanelViewModel::favoriteShortcutRawTextChanged);
}

void FloatingPanelViewModel::setFavoriteShortcutOptions(std::vector<Option> options)
{
    publish(m_favoriteShortcutOptions, std::move(options),
            &FloatingPanelViewModel::favoriteShortcutOptionsChanged);
}

void FloatingPanelViewModel::setHotwordUndoAction(std::function<void()> action)
{
    // The action setters share one signal, so writing this action also makes views read
    // hasCopyAction and hasRetryAction again.
    publish(m_hotwordUndoAction, std::move(action), &FloatingPanelViewModel::actionsChanged);
}

void FloatingPanelViewModel::setRecoveryCopyAction(std::function<void()> action)
{
    publish(m_recoveryCopyAction, std::move(action), &FloatingPanelViewModel::actionsChanged);
}

void FloatingPanelViewModel::setRecoveryRetryAction(std::function<void()> action)
{
    publish(m_recoveryRetryAction, std::move(action), &FloatingPanelViewModel::actionsChanged);
}

void FloatingPanelViewModel::setRecoveryCloseAction(std::function<void()> action)
{
    publish(m_recoveryCloseAction, std::move(action), &FloatingPanelViewModel::actionsChanged);
}

void FloatingPanelViewModel::setFavoriteShortcutSelectAction(
    std::function<void(const Option&)> action)
{
    publish(m_favoriteShortcutSelectAction, std::move(action),
            &FloatingPanelViewModel::actionsChanged);
}

void FloatingPanelViewModel::setFavoriteShortcutKeepOriginalAction(std::function<void()> action)
{
    publish(m_favoriteShortcutKeepOriginalAction, std::move(action),
            &FloatingPanelViewModel::actionsChanged);
}

QString FloatingPanelViewModel::statusText() const
{
    return capsuleStatusText(m_statusNote);
}

// A note containing "截断" gets the warning symbol here without being a failure note for
// isFailureNote, so by itself that word does not lengthen the delay panelAutoHideDelay gives.
QString FloatingPanelViewModel::doneSymbol() const
{
    // A failure, or a request to act, never reads as a success.
    return m_notice || isFailureNote(m_statusNote) || m_statusNote.contains(u"截断"_s)
        ? u"exclamationmark.triangle.fill"_s
        : u"checkmark.circle.fill"_s;
}

QString FloatingPanelViewModel::toastText() const
{
    return hotwordToastText(m_hotwordRecognizedText);
}

QString FloatingPanelViewModel::recoveryPreviewText() const
{
    // The namespace is needed: unqualified, the name would find this member, which takes no
    // arguments, and the call would not compile.
    return velliper::recoveryPreviewText(m_recoveryPreview, m_recoveryText);
}

QString FloatingPanelViewModel::choiceTitle() const
{
    // Only the first option is ever shown, matching the one confirmChoice passes on; further
    // options in the list have no effect on the title or content.
    return m_favoriteShortcutOptions.empty() ? u"记忆"_s : m_favoriteShortcutOptions.front().title;
}

QString FloatingPanelViewModel::choiceContent() const
{
    return m_favoriteShortcutOptions.empty() ? QString()
                                             : m_favoriteShortcutOptions.front().content;
}

void FloatingPanelViewModel::undoHotword()
{
    callCopy(m_hotwordUndoAction);
}

void FloatingPanelViewModel::copyRecoveryText()
{
    callCopy(m_recoveryCopyAction);
}

void FloatingPanelViewModel::retryRecovery()
{
    callCopy(m_recoveryRetryAction);
}

void FloatingPanelViewModel::closeRecovery()
{
    callCopy(m_recoveryCloseAction);
}

void FloatingPanelViewModel::confirmChoice()
{
    // Calling front() on an empty vector is undefined, so a press with nothing to confirm ends
    // here and the select action is not called.
    if (m_favoriteShortcutOptions.empty())
        return;
    // Taken by value because the select action may replace the option list while it runs, which
    // would leave a reference into the vector dangling.
    const Option shown = m_favoriteShortcutOptions.front();
    callCopy(m_favoriteShortcutSelectAction, shown);
}

void FloatingPanelViewModel::keepOriginalText()
{
    callCopy(m_favoriteShortcutKeepOriginalAction);
}

} // namespace velliper
