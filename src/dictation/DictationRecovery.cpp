// What DictationSessionController keeps of a dictation it could not deliver: a result that arrived
// after a cancel goes into the history, a text that could not be typed is offered for copying, a
// failed recording is offered for another try, and the recordings of an earlier run that ended
// while processing are listed in the history.

#include "core/UsageTelemetry.h"
#include "dictation/DictationSessionController.h"
#include "dictation/SessionTelemetryText.h"
#include "dictation/panel/FloatingPanelController.h"
#include "foundation/Logging.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunDetached.h"
#include "foundation/Text.h"

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

// A free function that takes the records by value, so the detached coroutine owns what it works on
// and does not need the controller to be alive when the lookup ends.
QCoro::Task<> settleEarlierRecordings(DictationRecords records, ReferenceDate before)
{
    auto settling = records.settleRecordingsOfAnEarlierRun(before);
    const DictationRecords::EarlierRecordings found = co_await std::move(settling);
    // Logged only when a recording was kept for a retry: kept=0 settled=3 leaves no line, kept=1
    // settled=0 does.
    if (found.kept > 0)
        qCInfo(lcProcessing()).noquote()
            << u"[Processing] earlier_recordings kept=%1 settled=%2"_s.arg(found.kept)
                   .arg(found.settled);
}

} // namespace

// Both outcomes are written detached, so the caller never waits for the records. The result's text
// decides which one applies: with text it goes to the history, without text at most the
// recording's status changes, and then only for a cancel by the user whose result names a
// recording.
void DictationSessionController::preserveCompletedResultAfterCancellation(
    const VoiceProcessingResult& result, const QString& sessionID, VoiceOutputMode mode,
    bool cancelledByUser)
{
    if (DictationRecords::preservedText(result).isEmpty()) {
        // The cancel's own entry finds no recording that was still being saved when it came.
        if (cancelledByUser && result.recoveryID)
            runDetached(m_records.keepForRetry(*result.recoveryID,
                                               {std::nullopt, VoiceAssetStatus::Canceled}),
                        lcProcessing(), u"records.keep_cancelled"_s);
        // Leaves before the event below, which is therefore recorded only for a result that had
        // text to preserve.
        return;
    }
    runDetached(m_records.preserveAfterCancellation(result, mode, m_pendingRecordingElapsedSeconds),
                lcProcessing(), u"records.preserve"_s);
    recordRecordingSessionEvent(u"processing_result_preserved_after_cancel"_s, sessionID,
                                {{u"mode"_s, rawValue(mode)},
                                 {u"raw_text_len"_s, lengthText(result.rawText.trimmed())},
                                 {u"output_text_len"_s, lengthText(result.outputText.trimmed())},
                                 {u"used_fallback"_s, flagText(result.usedFallback)},
                                 {u"recovery_id"_s, result.recoveryID.value_or(QString())}},
                                true);
}

void DictationSessionController::completeProcessingForCopyRecovery(const QString& text)
{
    // Copied first because the log line is written after the session has been ended.
    const QString current = m_currentRecordingSessionID.value_or(QString());
    endProcessingSession();
    m_pendingRecordingElapsedSeconds = 0;
    qCInfo(lcProcessing()).noquote()
        << "[Processing] copy_recovery text_len=" + lengthText(text) + u" current="_s + current;
    m_panel->showCopyRecovery(text);
    m_currentRecordingSessionID.reset();
}

// Ends the session like completeProcessingForCopyRecovery(), but first has the recording kept for
// a retry, and leaves its id behind in m_offeredRecoveryID so that a later deletion can close the
// panel.
void DictationSessionController::completeProcessingWithVoiceRecovery(const QString& recoveryID,
                                                                     const QString& note)
{
    const QString current = m_currentRecordingSessionID.value_or(QString());
    keepRetryable(recoveryID, note);
    endProcessingSession();
    m_pendingRecordingElapsedSeconds = 0;
    qCInfo(lcProcessing()).noquote() << "[Processing] voice_recovery recovery_id=" + recoveryID
            + u" current="_s + current + u" note="_s + note;
    // The panel outlives this controller and keeps the button's closure, so the closure must check
    // that the controller still exists. It holds its own copy of the id, since the parameter is
    // only a reference.
    QPointer self(this);
    // Set before the panel shows the offer, so closeVoiceRecoveryOf() can match a deletion from
    // then on.
    m_offeredRecoveryID = recoveryID;
    m_panel->showVoiceRecovery(note, u"重试"_s, [self, recoveryID] {
        if (self)
            self->retryVoiceRecovery(recoveryID);
    });
    m_currentRecordingSessionID.reset();
}

DictationRecords::Retryable DictationSessionController::retryableAfter(const QString& note)
{
    // The status is chosen from the wording of the note: one containing "处理", such as "处理失败",
    // gives AiFailed, while "录音恢复失败" lacks it and gives AsrFailed. Rewording a failure note can
    // therefore change the status its history row gets.
    return {historyFailureDisplayText(note),
            note.contains(u"处理"_s) ? VoiceAssetStatus::AiFailed : VoiceAssetStatus::AsrFailed};
}

void DictationSessionController::keepRetryable(const QString& recoveryID, const QString& note)
{
    runDetached(m_records.keepForRetry(recoveryID, retryableAfter(note)), lcProcessing(),
                u"records.keep_for_retry"_s);
}

bool DictationSessionController::refuseRetryWhileBusy(const QString& recoveryID)
{
    if (!m_isRecording && !m_isProcessing)
        return false;
    UsageTelemetry::shared().recordDiagnosticEventAsync(
        u"mac_voice_recovery_retry_ignored"_s,
        {{u"recovery_id"_s, recoveryID},
         {u"is_recording"_s, flagText(m_isRecording)},
         {u"is_processing"_s, flagText(m_isProcessing)}},
        false);
    return true;
}

// Checks for a running session before starting the flow; retryFlow() repeats the check after its
// lookup, because the main thread is free for other work in between.
void DictationSessionController::retryVoiceRecovery(const QString& recoveryID)
{
    if (refuseRetryWhileBusy(recoveryID))
        return;
    runDetached(retryFlow(recoveryID), lcProcessing(), u"voice_recovery.retry"_s);
}

// Takes the id by value, as the coroutine goes on after the caller's string may be gone. After an
// await, self is tested before any member is touched.
QCoro::Task<> DictationSessionController::retryFlow(QString recoveryID)
{
    QPointer self(this);
    auto finding = m_records.recording(recoveryID);
    const std::optional<VoiceRecoveryItem> item = co_await std::move(finding);
    // A dictation (or another retry) may have begun while the recording was looked up.
    if (!self || self->refuseRetryWhileBusy(recoveryID))
        co_return;
    // No session state has been changed yet, so a recording that is gone needs only the message
    // and nothing to undo.
    if (!item) {
        self->m_panel->setResult(QString(), u"录音恢复失败"_s, false, u"voice_recovery_missing"_s);
        co_return;
    }
    // From here the retry is an ordinary processing session under the id of the original
    // recording, which is what the completion is given too. There is no await between the busy
    // check above and setting m_isProcessing, so two retries cannot both get past it.
    self->m_currentRecordingSessionID = item->sessionID;
    self->m_pendingRecordingElapsedSeconds = item->audioSeconds;
    self->m_isProcessing = true;
    self->m_activeMode = item->mode;
    self->setEscInterception(true);
    self->m_panel->setRetryTranscribing();
    // Whatever an earlier session left is stopped before the new task takes its place; an old
    // watchdog must not fire into this one.
    if (self->m_processingTask)
        self->m_processingTask->stop.request_stop();
    if (self->m_processingTimeout)
        self->m_processingTimeout->cancel();
    self->m_processingTimeout.reset();
    const auto task = std::make_shared<ProcessingTask>();
    self->m_processingTask = task;

    const DictionaryEntries entries = self->currentDictionaryEntries();
    self->recordRecordingSessionEvent(
        u"processing_started"_s, item->sessionID,
        {{u"mode"_s, rawValue(item->mode)},
         {u"reason"_s, u"voice_recovery_retry"_s},
         {u"dictionary_count"_s, QString::number(entries.size())},
         {u"recording_elapsed_seconds"_s, formatFixed3(item->audioSeconds)},
         {u"recovery_id"_s, item->id}},
        false);
    // The local share keeps this pipeline alive across the await, even if the member is replaced
    // or the controller is destroyed meanwhile.
    const std::shared_ptr<VoicePipeline> pipeline = self->m_pipeline;
    auto retrying = pipeline->retryRecoveredAudio(*item, entries, task->stop.get_token());
    const VoiceProcessingResult result = co_await std::move(retrying);
    if (!self)
        co_return;
    auto completing = self->completeManualProcessingResult(result, item->sessionID, item->mode);
    co_await std::move(completing);
}

void DictationSessionController::offerRecordingsOfAnEarlierRun()
{
    // The time is taken at this call, not when the detached flow gets to its work, so the limit
    // lies at the controller's creation.
    runDetached(settleEarlierRecordings(m_records, ReferenceDate::now()), lcProcessing(),
                u"records.earlier_run"_s);
}

void DictationSessionController::observeRecoveryDeletions()
{
    // The connection is kept because the destructor disconnects it explicitly.
    m_recoveryDeletionObserver = NotificationCenter::shared().observe(
        QString::fromUtf16(VoiceRecoveryStore::kDidDeleteNotification), this,
        [this](const Notification& notification) {
            closeVoiceRecoveryOf(notification.userInfo.value(u"id"_s).toString());
        });
}

void DictationSessionController::closeVoiceRecoveryOf(const QString& recoveryID)
{
    // With nothing offered the optional is empty and equals no id, so any other deletion ends
    // here.
    if (m_offeredRecoveryID != recoveryID)
        return;
    // The offer is forgotten even if the panel has moved on. The panel itself is dismissed only
    // while it still shows the voice recovery, so a newer recording's panel stays open.
    m_offeredRecoveryID.reset();
    if (m_panel->viewModel()->state() != FloatingPanelState::VoiceRecovery)
        return;
    qCInfo(lcProcessing()).noquote()
        << "[Processing] voice_recovery.settled_elsewhere recovery_id=" + recoveryID;
    m_panel->dismissImmediately();
}

} // namespace velliper
