// The processing of a stopped recording by DictationSessionController: the stop, the processing
// task with its watchdog, the cancel, and the dictionary entries the processing is given.

#include "core/SharedSettingKeys.h"
#include "dictation/DictationSessionController.h"
#include "dictation/SessionTelemetryText.h"
#include "dictation/panel/FloatingPanelController.h"
#include "dictation/panel/PanelScheduler.h"
#include "dictionary/DictionaryEntry.h"
#include "foundation/Error.h"
#include "foundation/Logging.h"
#include "foundation/RunDetached.h"
#include "foundation/Text.h"
#include "foundation/Uuid.h"
#include "platform/FetchDescriptor.h"
#include "platform/ModelContext.h"

using namespace Qt::StringLiterals;

namespace velliper {

// Allows 2.5 seconds of processing per recorded second plus 90, held between the two constants. A
// 60 s recording gives 60 * 2.5 + 90 = 240 and a 300 s one gives 840, before the bounds apply. A
// negative elapsed time counts as 0.
double DictationSessionController::processingTimeoutSeconds(double elapsed)
{
    return std::min(std::max(std::max(elapsed, 0.0) * 2.5 + 90, kMinimumProcessingTimeoutSeconds),
                    kMaximumProcessingTimeoutSeconds);
}

// Ends the running recording on request; the automatic limit goes to beginProcessing() by its own
// way. A stop that comes while the audio is still starting is only noted, and audioStartFlow()
// calls this again once the start has succeeded. A failed start or a cancel drops the noted stop.
void DictationSessionController::stopRecording(const QString& reason)
{
    if (!m_isRecording)
        return;
    // The new id is stored in the member, not just used here: watchdogFired() compares the member
    // with its own session and would ignore the time-out if they differed.
    if (!m_currentRecordingSessionID)
        m_currentRecordingSessionID = newUuidString();
    const QString sessionID = *m_currentRecordingSessionID;
    const VoiceOutputMode mode = m_activeMode.value_or(SharedSettingKeys::fnShortcutMode.value());
    // m_isRecording stays true on this path, so a second stop during the start gets here again and
    // its reason replaces the first.
    if (m_isAudioStarting) {
        m_pendingStopAfterAudioStartReason = reason;
        recordRecordingSessionEvent(u"recording_stop_deferred_until_audio_start"_s, sessionID,
                                    {{u"reason"_s, reason}, {u"mode"_s, rawValue(mode)}}, false);
        return;
    }
    recordRecordingSessionEvent(u"recording_stop_requested"_s, sessionID,
                                {{u"reason"_s, reason}, {u"mode"_s, rawValue(mode)}}, false);
    beginProcessing(sessionID, mode, reason, false);
}

// The recording becomes a processing session in one step.
void DictationSessionController::beginProcessing(const QString& sessionID, VoiceOutputMode mode,
                                                 const QString& reason, bool autoLimit)
{
    // Clearing this flag also makes the timer of scheduleRecordingLimit() harmless. That timer is
    // not cancelled here, but its callback checks the flag first.
    m_isRecording = false;
    syncEscInterception();
    stopRecordingHUDTimer();
    // Must be read before the start time is reset below. With no start time the elapsed time is 0,
    // and the time-out then rests on the fixed 90 s and the bounds.
    const double elapsed
        = m_recordingStartedUptime ? std::max(uptime() - *m_recordingStartedUptime, 0.0) : 0.0;
    m_pendingRecordingElapsedSeconds = elapsed;
    m_recordingStartedUptime.reset();
    m_didPlayCountdownWarningCue = false;
    m_panel->viewModel()->setCountdownWarningText(QString());
    m_isProcessing = true;
    setEscInterception(true);
    m_activeMode.reset();
    setRecordingIcon(false);
    m_panel->setProcessing(std::nullopt);

    const double timeout = processingTimeoutSeconds(elapsed);
    // An earlier task is only asked to stop. Its flow holds the task itself, runs on until the
    // pipeline returns and then takes its cancelled branch.
    if (m_processingTask)
        m_processingTask->stop.request_stop();
    if (m_processingTimeout)
        m_processingTimeout->cancel();

    // The flow holds the task strongly and the watchdog's callback only weakly, so a pending timer
    // does not keep a finished task alive.
    auto task = std::make_shared<ProcessingTask>();
    QPointer self(this);
    task->watchdog = m_scheduler->schedule(
        delay(timeout),
        [self, sessionID, mode, reason, timeout, elapsed,
         weakTask = std::weak_ptr<ProcessingTask>(task), autoLimit] {
            if (auto task = weakTask.lock(); self && task)
                self->watchdogFired(sessionID, mode, reason, timeout, elapsed, task, autoLimit);
        });
    // Both members are set before the flow is called, because a QCoro task runs at once up to its
    // first suspension and must find the session's state complete.
    m_processingTask = task;
    m_processingTimeout = task->watchdog;
    runDetached(processingFlow(sessionID, mode, reason, timeout, task, autoLimit), lcProcessing(),
                u"processing"_s);
}

// Runs one session through the pipeline and hands the result to a completion, or to the cancelled
// branch when a stop was requested meanwhile. The parameters are taken by value because the
// coroutine outlives the caller's arguments.
QCoro::Task<> DictationSessionController::processingFlow(QString sessionID, VoiceOutputMode mode,
                                                         QString reason, double timeout,
                                                         std::shared_ptr<ProcessingTask> task,
                                                         bool autoLimit)
{
    // The controller may be destroyed while the pipeline is awaited. Members are used directly
    // only before the await; after it everything goes through this pointer once it has been
    // checked.
    QPointer self(this);
    const DictionaryEntries entries = currentDictionaryEntries();
    qCInfo(lcProcessing()).noquote() << "[Processing] task.start session=" + sessionID + u" mode="_s
            + rawValue(mode) + u" reason="_s + reason + u" timeout="_s + QString::number(timeout)
            + u" current="_s + m_currentRecordingSessionID.value_or(QString());
    recordRecordingSessionEvent(
        u"processing_started"_s, sessionID,
        {{u"mode"_s, rawValue(mode)},
         {u"reason"_s, reason},
         {u"dictionary_count"_s, QString::number(entries.size())},
         {u"recording_elapsed_seconds"_s, formatFixed3(m_pendingRecordingElapsedSeconds)},
         {u"timeout_seconds"_s, formatFixed(timeout, 0)}},
        false);

    // A local reference keeps this pipeline alive during the await even if replacePipeline() puts
    // another one in the member.
    const std::shared_ptr<VoicePipeline> pipeline = m_pipeline;
    // The stop cue is left to the pipeline's call instead of being played at the stop request,
    // when capture may still be running.
    const auto onCaptureStopped = [self] {
        if (self)
            self->m_cues->play(CuePlayer::Cue::Stop);
    };
    const auto onASRFallback = [self] {
        if (self)
            self->m_panel->setRetryTranscribing();
    };
    auto processing
        = pipeline->stopAndProcess(sessionID, mode, translationTargetLanguage(), entries,
                                   onCaptureStopped, onASRFallback, task->stop.get_token());
    // An exception here skips all the steps below, so the watchdog stays armed and can still end
    // the session at its time-out.
    const VoiceProcessingResult result = co_await std::move(processing);
    if (!self)
        co_return;
    task->watchdog->cancel();
    // By now a later recording may have stored its own watchdog in the member. Only this task's
    // watchdog is cleared, or the later one could no longer be cancelled through the member.
    if (self->m_processingTimeout == task->watchdog)
        self->m_processingTimeout.reset();
    // A stop can come from the user's cancel, from the watchdog or from a newer processing
    // session; cancelledByUser tells the first apart.
    const bool cancelled = task->stop.stop_requested();
    const QString current = self->m_currentRecordingSessionID.value_or(QString());
    const bool memory = result.memoryDecision && result.memoryDecision->shouldUse;
    qCInfo(lcProcessing()).noquote() << "[Processing] pipeline.return session=" + sessionID
            + u" current="_s + current + u" cancelled="_s + flagText(cancelled) + u" raw_len="_s
            + lengthText(result.rawText) + u" output_len="_s + lengthText(result.outputText)
            + u" note="_s + result.note.value_or(QString()) + u" memory="_s + flagText(memory);
    self->recordRecordingSessionEvent(u"processing_pipeline_returned"_s, sessionID,
                                      {{u"mode"_s, rawValue(mode)},
                                       {u"reason"_s, reason},
                                       {u"task_cancelled"_s, flagText(cancelled)},
                                       {u"current_session_id"_s, current},
                                       {u"raw_text_len"_s, lengthText(result.rawText)},
                                       {u"output_text_len"_s, lengthText(result.outputText)},
                                       {u"note"_s, result.note.value_or(QString())},
                                       {u"memory_should_use"_s, flagText(memory)}},
                                      false);
    // The session's visible end has been dealt with by whoever requested the stop, so a late
    // result must not reach the completions below and finish it a second time.
    if (cancelled) {
        self->preserveCompletedResultAfterCancellation(result, sessionID, mode,
                                                       task->cancelledByUser);
        QMap<QString, QString> attributes {{u"mode"_s, rawValue(mode)}};
        if (autoLimit)
            attributes.insert(u"reason"_s, u"auto_limit"_s);
        self->recordRecordingSessionEvent(u"processing_task_cancelled"_s, sessionID, attributes,
                                          true);
        co_return;
    }
    auto completing = autoLimit ? self->completeAutoStopProcessingResult(result, sessionID, mode)
                                : self->completeManualProcessingResult(result, sessionID, mode);
    co_await std::move(completing);
}

// Ends a session whose pipeline has not returned in time. It does not wait for the pipeline: the
// stop is requested, the recording is kept for a retry and the processing is completed at once. A
// result that still arrives takes the cancelled branch of processingFlow().
void DictationSessionController::watchdogFired(const QString& sessionID, VoiceOutputMode mode,
                                               const QString& reason, double timeout,
                                               double elapsed, std::shared_ptr<ProcessingTask> task,
                                               bool autoLimit)
{
    // Covers a callback that still runs although processingFlow() or a cancel has already
    // cancelled the timer.
    if (task->watchdog->isCancelled())
        return;
    const QString current = m_currentRecordingSessionID.value_or(QString());
    const bool matches = m_currentRecordingSessionID == sessionID;
    qCInfo(lcProcessing()).noquote() << "[Processing] watchdog.fire session=" + sessionID
            + u" current="_s + current + u" is_processing="_s + flagText(m_isProcessing)
            + u" timeout="_s + QString::number(timeout);
    // Recorded before the check below, so that a firing that changes nothing also leaves a trace,
    // with the flags that explain why.
    recordRecordingSessionEvent(u"processing_watchdog_fired"_s, sessionID,
                                {{u"mode"_s, rawValue(mode)},
                                 {u"reason"_s, reason},
                                 {u"current_session_id"_s, current},
                                 {u"is_processing"_s, flagText(m_isProcessing)},
                                 {u"session_matches"_s, flagText(matches)},
                                 {u"timeout_seconds"_s, formatFixed(timeout, 0)},
                                 {u"recording_elapsed_seconds"_s, formatFixed3(elapsed)}},
                                true);
    if (!m_isProcessing || !matches)
        return;
    // The stop comes before the completion, so that the flow finds it requested whenever the
    // pipeline returns.
    task->stop.request_stop();
    QMap<QString, QString> attributes {
        {u"mode"_s, rawValue(mode)},
        {u"source"_s, autoLimit ? u"auto_limit_watchdog"_s : u"manual_watchdog"_s},
        {u"timeout_seconds"_s, formatFixed(timeout, 0)},
        {u"recording_elapsed_seconds"_s, formatFixed3(elapsed)}};
    if (autoLimit)
        attributes.insert(u"reason"_s, u"auto_limit"_s);
    recordRecordingSessionEvent(u"processing_timeout"_s, sessionID, attributes, true);
    keepTimedOutRecordingRetryable(sessionID, u"处理超时"_s);
    if (autoLimit)
        completeProcessing(u"处理超时"_s, u"auto_limit_watchdog"_s, sessionID, true);
    else
        completeProcessing(u"处理超时"_s, u"manual_watchdog"_s, sessionID);
}

// A recording kept for a retry must stay reachable from the history when its processing timed
// out; a late result of the same recording updates that entry.
void DictationSessionController::keepTimedOutRecordingRetryable(const QString& sessionID,
                                                                const QString& note)
{
    // Detached, so the time-out's completion does not wait for the records to be written.
    runDetached(m_records.keepSessionForRetry(sessionID, retryableAfter(note)), lcProcessing(),
                u"records.keep_for_retry"_s);
}

// Esc (and the menu's cancel) means what the user sees: with the send question of an automatic
// stop open, it closes the question as "不发送" (the recording stays retryable); while keys are
// being typed, it stops them; otherwise it cancels the recording or its processing.
void DictationSessionController::handleCancelKey()
{
    // The question is taken out of the member before it is stopped. One press thus does one thing,
    // and the next press falls through to the typing or the recording.
    if (auto question = std::exchange(m_sendQuestion, std::nullopt)) {
        qCInfo(lcProcessing()) << "[Processing] auto_limit.alert.dismissed reason=cancel";
        question->request_stop();
        return;
    }
    if (auto typing = std::exchange(m_typing, std::nullopt)) {
        qCInfo(lcProcessing()) << "[Processing] insert.stop_requested reason=cancel";
        typing->request_stop();
        return;
    }
    cancelRecording();
}

// Drops the running recording or its processing and returns the controller to idle. With neither
// under way it just closes the panel.
void DictationSessionController::cancelRecording()
{
    if (!m_isRecording && !m_isProcessing) {
        m_panel->dismissImmediately();
        return;
    }
    // Both flags are cleared a few lines below, while the choice of pipeline, the panel's text and
    // the final record still depend on what was running.
    const bool wasRecording = m_isRecording;
    const bool wasProcessing = m_isProcessing;
    const QString sessionID = m_currentRecordingSessionID.value_or(newUuidString());
    const QMap<QString, QString> attributes {{u"was_recording"_s, flagText(wasRecording)},
                                             {u"was_processing"_s, flagText(wasProcessing)}};
    recordRecordingSessionEvent(u"recording_cancel_requested"_s, sessionID, attributes, false);
    // These flags are what a start still under way checks. audioStartFlow() finds
    // m_isAudioStarting false when its start completes and cancels the capture on the pipeline it
    // began on.
    m_isRecording = false;
    m_isProcessing = false;
    m_isAudioStarting = false;
    m_pendingStopAfterAudioStartReason.reset();
    if (m_audioStartTimeout) {
        m_audioStartTimeout->cancel();
        m_audioStartTimeout.reset();
    }
    m_focusedTextObserver->stop();
    m_pendingHotwordTarget.reset();
    syncEscInterception();
    stopRecordingHUDTimer();
    m_recordingStartedUptime.reset();
    m_didPlayCountdownWarningCue = false;
    m_panel->viewModel()->setCountdownWarningText(QString());
    m_activeMode.reset();
    if (m_processingTask) {
        // Set before the stop request, so that the flow cannot see the stop without its cause.
        // While a recording is cancelled, a task that is still held belongs to an earlier session
        // and gets false.
        m_processingTask->cancelledByUser = wasProcessing;
        m_processingTask->stop.request_stop();
    }
    m_processingTask.reset();
    if (m_processingTimeout)
        m_processingTimeout->cancel();
    m_processingTimeout.reset();

    if (wasRecording) {
        // A cancelled recording gives up its pipeline, and the next start gets a new one. The old
        // one is held here because it still has to be told to abandon and cancel the session.
        // Cancelled processing keeps the current pipeline.
        const std::shared_ptr<VoicePipeline> old = replacePipeline();
        old->abandonForRecovery(u"cancel_recording"_s, sessionID);
        m_cues->play(CuePlayer::Cue::Cancel);
        old->cancelRecording(sessionID);
    } else {
        m_pipeline->cancelRecording(sessionID);
    }
    setRecordingIcon(false);
    if (wasProcessing) {
        // Only cancelled processing is kept for a retry; this method keeps nothing for a cancelled
        // recording.
        runDetached(
            m_records.keepSessionForRetry(sessionID, {.status = VoiceAssetStatus::Canceled}),
            lcProcessing(), u"records.keep_cancelled"_s);
        m_panel->setResult(QString(), u"已撤销本次处理"_s, false, u"cancel_processing"_s);
    } else {
        m_panel->setResult(QString(), u"已撤销本次录音"_s, false, u"cancel_recording"_s);
    }
    recordRecordingSessionEvent(u"recording_cancelled"_s, sessionID, attributes, true);
    // Reset last, as the records above need the id. From here on, callbacks of this session no
    // longer match the current one.
    m_currentRecordingSessionID.reset();
}

// Takes the entries from the injected source if there is one, else from the dictionary context.
// Without a context, or when the fetch fails, the list is empty and the dictation goes on without
// entries.
DictionaryEntries DictationSessionController::currentDictionaryEntries()
{
    if (m_deps.dictionaryEntries)
        return m_deps.dictionaryEntries();
    if (!m_dictionaryContext)
        return {};
    try {
        return m_dictionaryContext->fetch(
            FetchDescriptor<DictionaryEntry>()
                .where(StoredProperty(u"isDisabled"_s) == false)
                .sortedBy(u"priority"_s, SortDescriptor::Order::Reverse)
                .sortedBy(u"modifiedAt"_s, SortDescriptor::Order::Reverse));
    } catch (const std::exception& error) {
        qCWarning(lcProcessing()) << "[Processing] dictionary.fetch_failed error="
                                  << describeDiagnosticError(error);
        return {};
    }
}

// A failed save is logged and not passed on, so the caller carries on.
void DictationSessionController::saveDictionaryEditsIfNeeded()
{
    if (!m_dictionaryContext || !m_dictionaryContext->hasChanges())
        return;
    try {
        m_dictionaryContext->save();
    } catch (const std::exception& error) {
        qCWarning(lcProcessing()) << "[Processing] dictionary.save_failed error="
                                  << describeDiagnosticError(error);
    }
}

} // namespace velliper
