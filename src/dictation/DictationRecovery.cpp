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
#include "records/TranscriptionHistoryStore.h"

using namespace Qt::StringLiterals;

namespace velliper {

void DictationSessionController::preserveCompletedResultAfterCancellation(
    const VoiceProcessingResult& result, const QString& sessionID, VoiceOutputMode mode)
{
    const QString raw = result.rawText.trimmed();
    const QString output = result.outputText.trimmed();
    const QString preserved = output.isEmpty() ? raw : output;
    if (preserved.isEmpty())
        return;
    std::optional<VoiceRecoveryItem> kept;
    if (result.recoveryID)
        kept = m_deps.recoveryStore->item(*result.recoveryID);
    if (kept && result.usedFallback) {
        m_deps.history->upsertRetryable(kept->id, rawValue(mode), kept->targetLanguage,
                                        kept->audioSeconds, u"mac_voice"_s, raw, output, preserved,
                                        VoiceAssetStatus::AiFailed);
    } else if (kept) {
        m_deps.history->upsertSucceeded(preserved, raw, output, rawValue(mode), u"mac_voice"_s,
                                        kept->id, kept->targetLanguage, VoiceAssetStatus::Succeeded,
                                        kept->audioSeconds);
        m_deps.recoveryStore->deleteItem(kept->id);
    } else {
        m_deps.history->upsertSucceeded(preserved, raw, output, rawValue(mode), u"mac_voice"_s,
                                        std::nullopt, QString(), VoiceAssetStatus::Succeeded,
                                        m_pendingRecordingElapsedSeconds);
    }
    recordRecordingSessionEvent(u"processing_result_preserved_after_cancel"_s, sessionID,
                                {{u"mode"_s, rawValue(mode)},
                                 {u"raw_text_len"_s, lengthText(raw)},
                                 {u"output_text_len"_s, lengthText(output)},
                                 {u"used_fallback"_s, flagText(result.usedFallback)},
                                 {u"recovery_id"_s, result.recoveryID.value_or(QString())}},
                                true);
}

void DictationSessionController::completeProcessingForCopyRecovery(const QString& text)
{
    const QString current = m_currentRecordingSessionID.value_or(QString());
    endProcessingSession();
    m_pendingRecordingElapsedSeconds = 0;
    qCInfo(lcProcessing()).noquote()
        << "[Processing] copy_recovery text_len=" + lengthText(text) + u" current="_s + current;
    m_panel->showCopyRecovery(text);
    m_currentRecordingSessionID.reset();
}

void DictationSessionController::completeProcessingWithVoiceRecovery(const QString& recoveryID,
                                                                     const QString& note)
{
    const QString current = m_currentRecordingSessionID.value_or(QString());
    if (const auto item = m_deps.recoveryStore->item(recoveryID)) {
        m_deps.history->upsertRetryable(
            recoveryID, rawValue(item->mode), item->targetLanguage, item->audioSeconds,
            u"mac_voice"_s, QString(), QString(), historyFailureDisplayText(note),
            note.contains(u"处理"_s) ? VoiceAssetStatus::AiFailed : VoiceAssetStatus::AsrFailed);
    }
    endProcessingSession();
    m_pendingRecordingElapsedSeconds = 0;
    qCInfo(lcProcessing()).noquote() << "[Processing] voice_recovery recovery_id=" + recoveryID
            + u" current="_s + current + u" note="_s + note;
    QPointer self(this);
    m_offeredRecoveryID = recoveryID;
    m_panel->showVoiceRecovery(note, u"重试"_s, [self, recoveryID] {
        if (self)
            self->retryVoiceRecovery(recoveryID);
    });
    m_currentRecordingSessionID.reset();
}

void DictationSessionController::retryVoiceRecovery(const QString& recoveryID)
{
    if (m_isRecording || m_isProcessing) {
        UsageTelemetry::shared().recordDiagnosticEventAsync(
            u"mac_voice_recovery_retry_ignored"_s,
            {{u"recovery_id"_s, recoveryID},
             {u"is_recording"_s, flagText(m_isRecording)},
             {u"is_processing"_s, flagText(m_isProcessing)}},
            false);
        return;
    }
    const auto item = m_deps.recoveryStore->item(recoveryID);
    if (!item) {
        m_panel->setResult(QString(), u"录音恢复失败"_s, false, u"voice_recovery_missing"_s);
        return;
    }
    m_currentRecordingSessionID = item->sessionID;
    m_pendingRecordingElapsedSeconds = item->audioSeconds;
    m_isProcessing = true;
    m_activeMode = item->mode;
    setEscInterception(true);
    m_panel->setRetryTranscribing();
    if (m_processingTask)
        m_processingTask->stop.request_stop();
    if (m_processingTimeout)
        m_processingTimeout->cancel();
    m_processingTimeout.reset();
    m_processingTask = std::make_shared<ProcessingTask>();
    runDetached(retryFlow(*item), lcProcessing(), u"voice_recovery.retry"_s);
}

QCoro::Task<> DictationSessionController::retryFlow(VoiceRecoveryItem item)
{
    QPointer self(this);
    const DictionaryEntries entries = currentDictionaryEntries();
    recordRecordingSessionEvent(u"processing_started"_s, item.sessionID,
                                {{u"mode"_s, rawValue(item.mode)},
                                 {u"reason"_s, u"voice_recovery_retry"_s},
                                 {u"dictionary_count"_s, QString::number(entries.size())},
                                 {u"recording_elapsed_seconds"_s, formatFixed3(item.audioSeconds)},
                                 {u"recovery_id"_s, item.id}},
                                false);
    const std::shared_ptr<VoicePipeline> pipeline = m_pipeline;
    auto retrying = pipeline->retryRecoveredAudio(item, entries);
    const VoiceProcessingResult result = co_await std::move(retrying);
    if (!self)
        co_return;
    auto completing = self->completeManualProcessingResult(result, item.sessionID, item.mode);
    co_await std::move(completing);
}

void DictationSessionController::offerRecordingsOfAnEarlierRun()
{
    const QList<VoiceRecoveryItem> kept = m_deps.recoveryStore->items();
    if (kept.isEmpty())
        return;
    const QStringList settled = m_deps.history->offerUnlistedRecordings(kept);
    // Their text is in the history: the run that delivered it ended before deleting them.
    for (const QString& id : settled)
        m_deps.recoveryStore->deleteItem(id);
    qCInfo(lcProcessing()).noquote()
        << u"[Processing] earlier_recordings kept=%1 settled=%2"_s.arg(kept.size())
               .arg(settled.size());
}

void DictationSessionController::observeRecoveryDeletions()
{
    m_recoveryDeletionObserver = NotificationCenter::shared().observe(
        QString::fromUtf16(VoiceRecoveryStore::kDidDeleteNotification), this,
        [this](const Notification& notification) {
            closeVoiceRecoveryOf(notification.userInfo.value(u"id"_s).toString());
        });
}

void DictationSessionController::closeVoiceRecoveryOf(const QString& recoveryID)
{
    if (m_offeredRecoveryID != recoveryID)
        return;
    m_offeredRecoveryID.reset();
    if (m_panel->viewModel()->state() != FloatingPanelState::VoiceRecovery)
        return;
    qCInfo(lcProcessing()).noquote()
        << "[Processing] voice_recovery.settled_elsewhere recovery_id=" + recoveryID;
    m_panel->dismissImmediately();
}

} // namespace velliper
