// How a processing session of DictationSessionController ends: the completion of a processed result
// (by hand and at the time limit), the typing and its outcome, and the primitives that end it.

#include "core/UsageTelemetry.h"
#include "dictation/DictationSessionController.h"
#include "dictation/SessionTelemetryText.h"
#include "dictation/panel/FloatingPanelController.h"
#include "foundation/Logging.h"
#include "foundation/RunDetached.h"
#include "foundation/SessionGuard.h"
#include "foundation/Text.h"

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

// A note that is present but empty counts as missing, so both std::nullopt and "" give the
// fallback, and the panel is not handed a blank note.
QString nonEmptyOr(const std::optional<QString>& note, const QString& fallback)
{
    return note && !note->isEmpty() ? *note : fallback;
}

} // namespace

// Turns the note kept with a failed entry into one of a few fixed texts. A note that matches no
// row, an empty one included, gives "转写失败请重试", so the caller gets something to show in every case.
QString DictationSessionController::historyFailureDisplayText(const QString& note)
{
    struct Rule
    {
        QString needle;
        // True compares the whole note with the needle; false looks for the needle anywhere in it.
        bool exact;
        QString text;
    };
    // The order of the rows decides, because the first match wins. "登录超时" contains both "登录" and
    // "超时"; the login row stands higher, so it shows "登录异常请重试". "网络超时" reaches the timeout row
    // before the network row and shows "请求超时请重试". A new row with a broad needle belongs below the
    // narrower ones it would otherwise hide.
    static const std::vector<Rule> rules {
        {u"时长不足"_s, false, u"可用时长不足 · 录音已保留"_s},
        {u"额度不足"_s, false, u"可用时长不足 · 录音已保留"_s},
        {u"登录异常请重试"_s, true, u"登录异常请重试"_s},
        {u"鉴权"_s, false, u"登录异常请重试"_s},
        {u"认证"_s, false, u"登录异常请重试"_s},
        {u"登录"_s, false, u"登录异常请重试"_s},
        {u"未识别"_s, false, u"未识别到内容"_s},
        {u"超时"_s, false, u"请求超时请重试"_s},
        {u"网络"_s, false, u"网络异常请重试"_s},
        {u"上传"_s, false, u"上传失败请重试"_s},
        {u"处理"_s, false, u"处理失败请重试"_s},
    };
    for (const Rule& rule : rules)
        if (rule.exact ? note == rule.needle : note.contains(rule.needle))
            return rule.text;
    return u"转写失败请重试"_s;
}

// Gives the session's id only while it is being processed. The id alone would not do, since it can
// be set when m_isProcessing is false. The coroutines below hand this method to SessionGuard
// together with the id they work for, to learn after a wait whether that session is still the one
// in progress.
std::optional<QString> DictationSessionController::processingSessionID() const
{
    return m_isProcessing ? m_currentRecordingSessionID : std::nullopt;
}

// Leaves a trace of a result that came too late and changes nothing in the session. The text
// itself stays out of both records; only its length goes in. lengthKey names the event's field and
// also picks the log label: "final_text_len" is logged as final_len, any other key as output_len.
void DictationSessionController::recordIgnored(const QString& sessionID, VoiceOutputMode mode,
                                               const QString& logEvent, const QString& completion,
                                               const QString& lengthKey, const QString& text)
{
    qCInfo(lcProcessing()).noquote() << u"[Processing] "_s + logEvent + u" session="_s + sessionID
            + u" current="_s + m_currentRecordingSessionID.value_or(QString())
            + u" is_processing="_s + flagText(m_isProcessing)
            + (lengthKey == u"final_text_len"_s ? u" final_len="_s : u" output_len="_s)
            + lengthText(text);
    recordRecordingSessionEvent(
        u"processing_completion_ignored"_s, sessionID,
        {{u"mode"_s, rawValue(mode)},
         {u"completion"_s, completion},
         {u"current_session_id"_s, m_currentRecordingSessionID.value_or(QString())},
         {u"is_processing"_s, flagText(m_isProcessing)},
         {lengthKey, lengthText(text)}},
        true);
}

// ---------------------------------------------------------------------------------------------
// Completion of a recording stopped by hand (and of a retry)

QCoro::Task<>
DictationSessionController::completeManualProcessingResult(VoiceProcessingResult result,
                                                           QString sessionID, VoiceOutputMode mode)
{
    // A result can arrive after its session was cancelled or another one took its place. Going on
    // would type old text or end the newer session, so it is only recorded.
    if (!isCurrentProcessing(sessionID)) {
        recordIgnored(sessionID, mode, u"complete_manual.ignored"_s, u"manual"_s,
                      u"output_text_len"_s, result.outputText);
        co_return;
    }
    saveDictionaryEditsIfNeeded();
    if (result.outputText.isEmpty()) {
        recordRecordingSessionEvent(u"processing_completed_empty"_s, sessionID,
                                    {{u"mode"_s, rawValue(mode)},
                                     {u"note"_s, result.note.value_or(QString())},
                                     {u"recovery_id"_s, result.recoveryID.value_or(QString())}},
                                    true);
        // With a recovery id the session ends on the recovery path, and a missing note reads as a
        // failed transcription. Without one there is no recording to point to, and the default
        // note says that nothing was recognised.
        if (result.recoveryID)
            completeProcessingWithVoiceRecovery(*result.recoveryID,
                                                nonEmptyOr(result.note, u"转写失败请重试"_s));
        else
            completeProcessing(nonEmptyOr(result.note, u"未识别到内容"_s), u"complete_processing"_s,
                               std::nullopt);
        co_return;
    }
    recordRecordingSessionEvent(u"processing_completed"_s, sessionID,
                                {{u"mode"_s, rawValue(mode)},
                                 {u"raw_text_len"_s, lengthText(result.rawText)},
                                 {u"output_text_len"_s, lengthText(result.outputText)},
                                 {u"recovery_id"_s, result.recoveryID.value_or(QString())}},
                                true);
    // The timer was set for the processing, which is over. What follows may wait for the user's
    // memory choice and for the typing, and that time must not count against it.
    if (m_processingTimeout)
        m_processingTimeout->cancel();
    m_processingTimeout.reset();
    // The result is moved from here on and must not be read again in this coroutine.
    auto sending = sendProcessedText(std::move(result), sessionID, mode, false);
    co_await std::move(sending);
}

// ---------------------------------------------------------------------------------------------
// Completion of a recording stopped at the time limit

QCoro::Task<> DictationSessionController::completeAutoStopProcessingResult(
    VoiceProcessingResult result, QString sessionID, VoiceOutputMode mode)
{
    // The controller can be destroyed while the dialog is open. Behind the wait, members are
    // reached through this pointer once it has been tested, not through `this`.
    QPointer self(this);
    if (!isCurrentProcessing(sessionID)) {
        recordIgnored(sessionID, mode, u"complete_auto.ignored"_s, u"auto_limit"_s,
                      u"output_text_len"_s, result.outputText);
        co_return;
    }
    const SessionGuard session(this, &DictationSessionController::processingSessionID,
                               std::optional(sessionID));
    saveDictionaryEditsIfNeeded();
    QString note;
    if (!result.outputText.isEmpty()) {
        // A new stop source for each question, held in a member so that code outside this
        // coroutine can withdraw the dialog through the token.
        m_sendQuestion.emplace();
        auto asking = m_deps.confirmSendAfterAutoStop(m_sendQuestion->get_token());
        const bool send = co_await std::move(asking);
        if (!self)
            co_return;
        self->m_sendQuestion.reset();
        // The dialog waits for the user: a cancel or a retry may have ended this session.
        if (!session.isCurrent()) {
            self->recordIgnored(sessionID, mode, u"complete_auto.after_alert_ignored"_s,
                                u"auto_limit_after_alert"_s, u"output_text_len"_s,
                                result.outputText);
            co_return;
        }
        if (send) {
            // Stopped only once the user agrees to send. On a refusal the timer is ended by
            // endProcessingSession, through completeProcessing at the bottom.
            if (self->m_processingTimeout)
                self->m_processingTimeout->cancel();
            self->m_processingTimeout.reset();
            auto sending = self->sendProcessedText(std::move(result), sessionID, mode, true);
            co_await std::move(sending);
            co_return;
        }
        // The user declined: the recording is kept under the status Canceled. The write runs
        // detached, so the panel shows the outcome without waiting for it.
        if (result.recoveryID)
            runDetached(self->m_records.keepForRetry(*result.recoveryID,
                                                     {.status = VoiceAssetStatus::Canceled}),
                        lcProcessing(), u"records.keep_declined"_s);
        // No return here: a declined text shares the event and the completion at the end with the
        // case where nothing was recognised, and the note tells them apart.
        note = u"已取消发送"_s;
    } else if (result.recoveryID) {
        // Nothing has been awaited on this branch, so members are still used directly, without the
        // pointer.
        recordRecordingSessionEvent(u"processing_completed_empty"_s, sessionID,
                                    {{u"mode"_s, rawValue(mode)},
                                     {u"reason"_s, u"auto_limit"_s},
                                     {u"note"_s, result.note.value_or(QString())},
                                     {u"recovery_id"_s, *result.recoveryID}},
                                    true);
        completeProcessingWithVoiceRecovery(*result.recoveryID,
                                            nonEmptyOr(result.note, u"转写失败请重试"_s));
        co_return;
    } else {
        note = u"未识别到内容"_s;
    }
    // Reached for a declined text and for an empty result without a recovery id. A text that is
    // sent records this event in sendProcessedText instead, so it is not counted twice.
    self->recordRecordingSessionEvent(u"processing_completed"_s, sessionID,
                                      {{u"mode"_s, rawValue(mode)},
                                       {u"reason"_s, u"auto_limit"_s},
                                       {u"raw_text_len"_s, lengthText(result.rawText)},
                                       {u"output_text_len"_s, lengthText(result.outputText)},
                                       {u"note"_s, note}},
                                      true);
    self->completeProcessing(note, u"complete_processing_persisted"_s, std::nullopt, true);
}

// ---------------------------------------------------------------------------------------------
// The text is to be sent: memory choice, statistics, history, typing and its outcome

QCoro::Task<> DictationSessionController::sendProcessedText(VoiceProcessingResult result,
                                                            QString sessionID, VoiceOutputMode mode,
                                                            bool autoLimit)
{
    // Shared by both completions; autoLimit selects the event names, the focus step and the
    // persisting end. The coroutine can wait for the memory choice, the focus, the typing and a
    // look into the field, and after each of these it checks that its session is still current
    // before it touches shared state.
    QPointer self(this);
    const SessionGuard session(this, &DictationSessionController::processingSessionID,
                               std::optional(sessionID));
    auto resolving = resolveFavoriteShortcutConfirmationIfNeeded(result.rawText, result.outputText,
                                                                 result.memoryDecision);
    // The memory choice can return a text other than result.outputText. This one is typed, counted
    // and offered for copying; the processed text is stored beside it.
    const QString finalText = co_await std::move(resolving);
    if (!self)
        co_return;
    if (!session.isCurrent()) {
        self->recordIgnored(sessionID, mode,
                            autoLimit ? u"complete_auto.after_memory_ignored"_s
                                      : u"complete_manual.after_memory_ignored"_s,
                            autoLimit ? u"auto_limit_after_memory"_s : u"manual_after_memory"_s,
                            u"final_text_len"_s, finalText);
        co_return;
    }
    const QString persistedSource = u"complete_processing_persisted"_s;
    // Captures by reference, which holds because it is called only inside this coroutine, whose
    // frame owns everything captured. At the time limit the given source is not used:
    // finish(u"已停止输入"_s, u"stopped_insertion"_s) then completes under
    // "complete_processing_persisted", and only a manual stop reports "stopped_insertion".
    const auto finish = [&](const QString& note, const QString& source) {
        if (autoLimit) {
            self->recordRecordingSessionEvent(
                u"processing_completed"_s, sessionID,
                {{u"mode"_s, rawValue(mode)},
                 {u"reason"_s, u"auto_limit"_s},
                 {u"raw_text_len"_s, lengthText(result.rawText)},
                 {u"output_text_len"_s, lengthText(result.outputText)},
                 {u"note"_s, note}},
                true);
            self->completeProcessing(note, persistedSource, std::nullopt, true);
        } else {
            self->completeProcessing(note, source, std::nullopt);
        }
    };

    // Nothing to type. This returns before the statistics and the history entry, so neither counts
    // the session, and the recording, if there is one, is kept for a retry.
    if (finalText.isEmpty()) {
        if (result.recoveryID)
            runDetached(self->m_records.keepForRetry(
                            *result.recoveryID, {u"处理失败请重试"_s, VoiceAssetStatus::AiFailed}),
                        lcProcessing(), u"records.keep_unprocessed"_s);
        finish(u"已取消发送"_s, u"complete_processing"_s);
        co_return;
    }

    // Read before any completion runs, because completeProcessing sets the member to 0 unless it
    // persists.
    const double elapsed = self->m_pendingRecordingElapsedSeconds;
    // Counted before the typing, so a text that ends up offered for copying is in the statistics
    // as well.
    self->m_deps.persistUsageStats(finalText, elapsed, mode);
    // Starts as Succeeded, before the outcome is known. A focus that does not come back changes it
    // before the write; a text that did not arrive is corrected afterwards by markStatus.
    DictationRecords::Delivered delivered {
        finalText, result.rawText, result.outputText, mode, VoiceAssetStatus::Succeeded, elapsed};
    // Moved out of the member, since endProcessingSession clears that one and the target is still
    // needed to check the field and to arm the observer. It also cannot be picked up by a later
    // session.
    const auto target = std::exchange(self->m_pendingHotwordTarget, std::nullopt);

    // Needed only at the time limit, where the question to the user came in between. Without a
    // callback the typing goes ahead directly.
    if (autoLimit && self->m_deps.restoreFocusBeforeTyping) {
        // Keys sent before the window has the focus again would reach whichever window has it.
        auto restoring = self->m_deps.restoreFocusBeforeTyping();
        const bool restored = co_await std::move(restoring);
        if (!session.isCurrent())
            co_return;
        if (!restored) {
            qCInfo(lcProcessing()) << "[Processing] insert.skip reason=focus_not_restored";
            // Set before deliver is called, so the entry is written with the right status at once
            // and needs no markStatus later.
            delivered.status = VoiceAssetStatus::InsertFailed;
            runDetached(self->m_records.deliver(delivered, result.recoveryID), lcProcessing(),
                        u"records.deliver"_s);
            self->completeProcessingForCopyRecovery(finalText);
            co_return;
        }
    }
    // A new stop source for this typing. A stop requested through it comes back as the outcome
    // Stopped.
    self->m_typing.emplace();
    // QCoro tasks begin when called, not when awaited. The typing is therefore under way before
    // deliver starts, and the order of these two calls matters. Most outcomes below do not await
    // the storing task; it runs on after its handle is dropped.
    auto typing = self->m_deps.insertText(finalText, self->m_typing->get_token());
    // Written while the keys go out, so that typing waits for no disk: the history entry right
    // behind the hand-over (a crash after typing keeps it), the kept recording only once the
    // history holds the text.
    auto storing = self->m_records.deliver(delivered, result.recoveryID);
    const TextInsertionOutcome outcome = co_await std::move(typing);
    if (!self)
        co_return;
    self->m_typing.reset();
    if (!session.isCurrent())
        co_return; // the session was ended meanwhile: what arrived stays
    // Cases that return have ended the session themselves. Those that break, Withheld and a
    // NotInserted whose field was found not to hold the text, share the tail behind the switch,
    // which offers the text and corrects the stored status.
    switch (outcome) {
    case TextInsertionOutcome::Inserted:
        // Recorded here and not through finish, because a confirmed insertion ends on its own
        // path, which also starts watching the field for edits.
        if (autoLimit) {
            self->recordRecordingSessionEvent(
                u"processing_completed"_s, sessionID,
                {{u"mode"_s, rawValue(mode)},
                 {u"reason"_s, u"auto_limit"_s},
                 {u"raw_text_len"_s, lengthText(result.rawText)},
                 {u"output_text_len"_s, lengthText(result.outputText)},
                 {u"note"_s, u"已确认发送"_s}},
                true);
            self->completeProcessingAfterConfirmedInsertion(finalText, target, u"已确认发送"_s,
                                                            persistedSource, true);
        } else {
            self->completeProcessingAfterConfirmedInsertion(finalText, target, u"已插入输入框"_s,
                                                            u"confirmed_insertion"_s, false);
        }
        co_return;
    case TextInsertionOutcome::Stopped:
        // Esc stopped the keys: what was typed stays, and the note says no more than that.
        finish(u"已停止输入"_s, u"stopped_insertion"_s);
        co_return;
    case TextInsertionOutcome::Unconfirmed:
        // The application may still insert it: not typed again, but offered, so nothing is lost.
        qCInfo(lcProcessing()) << "[Processing] insert.unconfirmed offer=copy";
        // The stored status stays Succeeded, since it is not known that the text failed to arrive.
        self->completeProcessingForCopyRecovery(finalText);
        co_return;
    case TextInsertionOutcome::Withheld:
        // Known not to have arrived anywhere: offered, as a text the field does not hold.
        qCInfo(lcProcessing()) << "[Processing] insert.withheld offer=copy";
        break;
    // The report of a failed insertion is checked against the field itself, which may hold the
    // text after all.
    case TextInsertionOutcome::NotInserted: {
        std::optional<bool> contains;
        if (target) {
            auto checking = self->m_focusedTextObserver->standardValueContains(finalText, target);
            contains = co_await std::move(checking);
            if (!self || !self->isCurrentProcessing(sessionID))
                co_return;
        }
        // Three answers are possible: true, false and unknown, the last also when there is no
        // target. Only a definite false leads to the copy offer; true and unknown end with a plain
        // note, so a text that may already be there is not offered again.
        if (!contains || *contains) {
            qCInfo(lcHotword()) << "[Hotword] observer.skip inserted=false";
            finish(u"未插入输入框"_s, u"complete_processing"_s);
            co_return;
        }
        qCInfo(lcHotword()) << "[Hotword] observer.skip inserted=false verified_ax_value=false";
        break;
    }
    }
    // Ends the session first, so the panel's offer does not depend on how long the disk takes.
    self->completeProcessingForCopyRecovery(finalText);
    // Only this rare path waits for the write, and it waits after the session has ended.
    const DictationRecords records = self->m_records;
    // The records object was copied because the controller may be gone when this wait ends;
    // nothing after it uses self.
    const std::optional<VoiceAssetItem> asset = co_await std::move(storing);
    // If deliver gave no entry there is no id, and markStatus gets an empty one.
    runDetached(records.markStatus(asset ? std::optional(asset->id) : std::nullopt,
                                   VoiceAssetStatus::InsertFailed),
                lcProcessing(), u"records.mark_status"_s);
}

// ---------------------------------------------------------------------------------------------
// Completion primitives

void DictationSessionController::endProcessingSession()
{
    // From here processingSessionID returns nothing, so a coroutine still waiting for this session
    // finds it ended. The recording's id is left for the caller to clear; completeProcessing still
    // passes through the panel before doing so.
    m_isProcessing = false;
    m_pendingHotwordTarget.reset();
    syncEscInterception();
    m_processingTask.reset(); // released, not cancelled: this usually runs inside it
    if (m_processingTimeout)
        m_processingTimeout->cancel();
    m_processingTimeout.reset();
}

// sessionID goes only into the log; the session that ends is the current one, whatever is passed.
// persist is handed to the panel and also decides whether the recording's length survives: after
// 12.5 seconds the member stays 12.5 with it and becomes 0 without it.
void DictationSessionController::completeProcessing(const QString& note, const QString& source,
                                                    const std::optional<QString>& sessionID,
                                                    bool persist)
{
    qCInfo(lcProcessing()).noquote() << (persist ? u"[Processing] complete_persisted source="_s
                                                 : u"[Processing] complete source="_s)
            + source + u" session="_s + sessionID.value_or(QString()) + u" current="_s
            + m_currentRecordingSessionID.value_or(QString()) + u" note="_s + note
            + u" is_processing="_s + flagText(m_isProcessing);
    const double elapsed = m_pendingRecordingElapsedSeconds;
    endProcessingSession();
    if (persist)
        m_pendingRecordingElapsedSeconds = elapsed;
    else
        m_pendingRecordingElapsedSeconds = 0;
    m_panel->setResult(QString(), note, persist, source);
    m_currentRecordingSessionID.reset();
}

void DictationSessionController::completeProcessingAfterConfirmedInsertion(
    const QString& text, const std::optional<FocusedTextHotwordObserver::TextTarget>& target,
    const QString& note, const QString& source, bool persist)
{
    qCInfo(lcHotword()) << "[Hotword] observer.arm inserted=true text_len=" << graphemeCount(text);
    QPointer self(this);
    // The observer outlives the session that armed it: an edit may settle long after
    // completeProcessing has run, or after the controller is gone, hence the guarded pointer in
    // the callback. A stable edit goes on to handleStableEdit, where hotword learning begins.
    m_focusedTextObserver->start(text, target, this,
                                 [self](const QString& original, const QString& edited) {
                                     if (self)
                                         self->handleStableEdit(original, edited);
                                 });
    completeProcessing(note, source, std::nullopt, persist);
}

} // namespace velliper
