#pragma once

#include "core/VoiceOutputMode.h"
#include "core/VoiceProcessingResult.h"
#include "records/ReferenceDate.h"
#include "records/VoiceAssetItem.h"
#include "records/VoiceRecoveryStore.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace velliper {

class TranscriptionHistoryStore;

// A dictation's records: its row in the history, the recording kept for another try, and when
// that recording may go. A row written for a kept recording names it from its first write on
// (TranscriptionHistoryStore), and the recording is deleted only once a succeeded row naming it
// has been written, in the same step: a program that dies in between leaves a row that names it,
// which the next start settles by deleting it; a history that cannot be written keeps it, and the
// next start offers it for a retry. Every other outcome keeps it, with a row offering a retry.
//
// Main thread. Each step reads and writes the stores on the background pool, after every step
// (and every other history write) asked for before it, whoever asked; its coroutine resumes on
// the main thread, where the history's list follows. A step nobody awaits still runs to its end.
// Nothing throws. Copies share the stores, which must outlive the steps (the process-wide ones
// live for the process).
class DictationRecords
{
public:
    struct Stores
    {
        TranscriptionHistoryStore* history = nullptr; // the shared store when null
        std::shared_ptr<VoiceRecoveryStore> recordings; // the shared store when empty
        // For tests that stop the program between two writes: runs on the pool after each write
        // of a step, with its name ("row", "retrying", "recording"); an exception it throws ends
        // the step there and reaches the step's awaiter.
        std::function<void(const char* write)> afterWrite {};
    };

    // The row of a text that reached the user (typed, or offered for copying).
    struct Delivered
    {
        QString text;
        QString rawText;
        QString outputText;
        VoiceOutputMode mode = VoiceOutputMode::OralTranscript;
        VoiceAssetStatus status = VoiceAssetStatus::Succeeded;
        std::optional<double> audioSeconds;
    };

    // The row of a recording kept for another try.
    struct Retryable
    {
        std::optional<QString> text {}; // the failure text of the status when none
        VoiceAssetStatus status = VoiceAssetStatus::AsrFailed;
        QString rawText {};
        QString outputText {};
    };

    // What the launch found of an earlier run's recordings.
    struct EarlierRecordings
    {
        qsizetype kept = 0;
        qsizetype settled = 0; // their text was in the history: deleted
    };

    explicit DictationRecords(Stores stores);

    // The kept recording with that id; none when it is gone.
    QCoro::Task<std::optional<VoiceRecoveryItem>> recording(QString recordingID) const;

    // A row with the text, naming the kept recording when there is one (and taking its target
    // language); then the recording goes. Returns the row as written: none when the history
    // could not be written or the text is blank, and the recording then stays.
    QCoro::Task<std::optional<VoiceAssetItem>> deliver(Delivered row,
                                                       std::optional<QString> recordingID) const;
    // A row offering the kept recording for another try, in the recording's mode; nothing when
    // the recording is no longer kept.
    QCoro::Task<> keepForRetry(QString recordingID, Retryable row) const;
    // The same for the newest kept recording of a recording session.
    QCoro::Task<> keepSessionForRetry(QString sessionID, Retryable row) const;
    // A text that a processing produced after it was cancelled, where the user can find it: a
    // result that fell back to the raw transcript keeps its recording retryable; any other is
    // delivered (with the recording's length, else `elapsedSeconds`). Nothing for a blank text.
    QCoro::Task<> preserveAfterCancellation(VoiceProcessingResult result, VoiceOutputMode mode,
                                            double elapsedSeconds) const;
    // The text kept of a cancelled processing: the trimmed output, else the trimmed raw text.
    static QString preservedText(const VoiceProcessingResult& result);

    // The rows of the recording show it being retried (until the next write).
    QCoro::Task<> markRetrying(VoiceRecoveryItem recording) const;
    QCoro::Task<> markStatus(std::optional<QString> assetID, VoiceAssetStatus status) const;

    // At launch, for the recordings kept before `before` (an earlier run's): each one that no
    // row names gets a retryable row; each one whose text a row holds is deleted.
    QCoro::Task<EarlierRecordings> settleRecordingsOfAnEarlierRun(ReferenceDate before) const;

private:
    struct Context;

    TranscriptionHistoryStore* m_history;
    std::shared_ptr<const Context> m_context;
};

} // namespace velliper
