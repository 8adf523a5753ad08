/*
 * Turns each thing that can happen to a dictation into one step on the history's ordered queue.
 * The public coroutines pack copies of their arguments and the shared Context into a lambda, hand
 * it to `inOrder`, and wait for it; the lambda looks up the recording and writes through the
 * Writer it is given. Two Context helpers do the writing for single dictations: `deliver` stores a
 * succeeded row and then drops the recording, `keep` stores a retryable row and leaves the
 * recording alone. The launch step follows the same order, rows before deletions.
 */
#include "dictation/DictationRecords.h"

#include "foundation/Logging.h"
#include "records/StoredWords.h"
#include "records/TranscriptionHistoryStore.h"

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

using Writer = TranscriptionHistoryStore::Writer;

// Converted on the first call and kept, so the returned reference stays valid for the steps that
// pass it on.
const QString& source()
{
    static const QString value = QString::fromUtf16(kStoredDictationSource);
    return value;
}

} // namespace

// What a step works with on the pool.
struct DictationRecords::Context
{
    std::shared_ptr<VoiceRecoveryStore> recordings;
    std::function<void(const char*)> afterWrite;

    void wrote(const char* write) const
    {
        if (afterWrite)
            afterWrite(write);
    }

    // The succeeded row, then the recording it names: only once the history holds the text,
    // which without that row would exist nowhere else.
    std::optional<VoiceAssetItem> deliver(Writer& history, const Delivered& row,
                                          const std::optional<QString>& recordingID,
                                          const QString& targetLanguage) const
    {
        const auto stored = history.upsertSucceeded(row.text, row.rawText, row.outputText,
                                                    rawValue(row.mode), source(), recordingID,
                                                    targetLanguage, row.status, row.audioSeconds);
        wrote("row");
        // Without an id there is nothing to delete, so the outcome of the row write is the whole
        // result.
        if (!recordingID)
            return stored;
        if (!stored) {
            qCWarning(lcVoiceRecovery()).noquote()
                << "[VoiceRecovery] kept id=" + *recordingID + u" reason=history_not_written"_s;
            return stored;
        }
        recordings->deleteItem(*recordingID);
        wrote("recording");
        return stored;
    }

    // Mode, language and length come from the recording, not from the caller; `row` supplies just
    // the texts and the status. An empty id writes nothing, as the row could not name its
    // recording.
    void keep(Writer& history, const VoiceRecoveryItem& kept, const Retryable& row) const
    {
        if (kept.id.isEmpty())
            return;
        history.upsertRetryable(kept.id, rawValue(kept.mode), kept.targetLanguage,
                                kept.audioSeconds, source(), row.rawText, row.outputText, row.text,
                                row.status);
        wrote("row");
    }
};

// The Context is built once and shared by copies of this object and by pending steps, so it lives
// until the last of them is done. The history is held by plain pointer and gets no such extension.
DictationRecords::DictationRecords(Stores stores)
    : m_history(stores.history ? stores.history : &TranscriptionHistoryStore::shared())
    , m_context(std::make_shared<Context>(
          Context {stores.recordings ? std::move(stores.recordings) : VoiceRecoveryStore::shared(),
                   std::move(stores.afterWrite)}))
{ }

// Blank output counts as none: output "  " with raw text " hi " gives "hi". Both blank gives an
// empty string, which `preserveAfterCancellation` takes as nothing to write.
QString DictationRecords::preservedText(const VoiceProcessingResult& result)
{
    const QString output = result.outputText.trimmed();
    return output.isEmpty() ? result.rawText.trimmed() : output;
}

// The id is taken by value because the coroutine outlives the call, and a reference could dangle
// once it suspends. The lambda captures `m_context` rather than `this` for the same reason.
QCoro::Task<std::optional<VoiceRecoveryItem>> DictationRecords::recording(QString recordingID) const
{
    // In the history's order, so that a deletion asked for before it has happened.
    const auto read = [context = m_context, recordingID](Writer&) {
        return context->recordings->item(recordingID);
    };
    co_return co_await m_history->inOrder(read);
}

QCoro::Task<std::optional<VoiceAssetItem>>
DictationRecords::deliver(Delivered row, std::optional<QString> recordingID) const
{
    const auto write = [context = m_context, row, recordingID](Writer& history) {
        // Looked up inside the step, so it sees the deletions of earlier steps. If the recording
        // is gone, the row still gets the id, with an empty target language.
        const auto kept = recordingID ? context->recordings->item(*recordingID) : std::nullopt;
        return context->deliver(history, row, recordingID, kept ? kept->targetLanguage : QString());
    };
    co_return co_await m_history->inOrder(write);
}

QCoro::Task<> DictationRecords::keepForRetry(QString recordingID, Retryable row) const
{
    const auto write = [context = m_context, recordingID, row](Writer& history) {
        if (const auto kept = context->recordings->item(recordingID))
            context->keep(history, *kept, row);
    };
    co_await m_history->inOrder(write);
}

QCoro::Task<> DictationRecords::keepSessionForRetry(QString sessionID, Retryable row) const
{
    // The session id serves just to find the recording; the row is written under the recording's
    // own id.
    const auto write = [context = m_context, sessionID, row](Writer& history) {
        if (const auto kept = context->recordings->latestItem(sessionID))
            context->keep(history, *kept, row);
    };
    co_await m_history->inOrder(write);
}

QCoro::Task<> DictationRecords::preserveAfterCancellation(VoiceProcessingResult result,
                                                          VoiceOutputMode mode,
                                                          double elapsedSeconds) const
{
    const auto write = [context = m_context, result, mode, elapsedSeconds](Writer& history) {
        const QString preserved = preservedText(result);
        if (preserved.isEmpty())
            return;
        const QString raw = result.rawText.trimmed();
        const QString output = result.outputText.trimmed();
        const auto kept
            = result.recoveryID ? context->recordings->item(*result.recoveryID) : std::nullopt;
        // Both conditions matter: a fallback whose recording is gone has nothing to retry, so its
        // raw transcript is delivered below as a succeeded row.
        if (kept && result.usedFallback) {
            // The text stage failed: the raw transcript stands in, and the recording stays for a
            // retry that may process it.
            context->keep(history, *kept, {preserved, VoiceAssetStatus::AiFailed, raw, output});
            return;
        }
        // The recording's own length wins over the elapsed time: 4.2 s kept and 6.0 s elapsed
        // gives 4.2.
        const Delivered row {preserved,
                             raw,
                             output,
                             mode,
                             VoiceAssetStatus::Succeeded,
                             kept ? kept->audioSeconds : elapsedSeconds};
        context->deliver(history, row, result.recoveryID, kept ? kept->targetLanguage : QString());
    };
    co_await m_history->inOrder(write);
}

// Works from the caller's copy of the recording and does not check that the store still holds it.
QCoro::Task<> DictationRecords::markRetrying(VoiceRecoveryItem recording) const
{
    const auto write = [context = m_context, recording](Writer& history) {
        history.markRetrying(recording.id, recording.audioSeconds);
        context->wrote("retrying");
    };
    co_await m_history->inOrder(write);
}

QCoro::Task<> DictationRecords::markStatus(std::optional<QString> assetID,
                                           VoiceAssetStatus status) const
{
    const auto write = [context = m_context, assetID, status](Writer& history) {
        history.markStatus(assetID, status);
        context->wrote("row");
    };
    co_await m_history->inOrder(write);
}

QCoro::Task<DictationRecords::EarlierRecordings>
DictationRecords::settleRecordingsOfAnEarlierRun(ReferenceDate before) const
{
    const auto write = [context = m_context, before](Writer& history) {
        QList<VoiceRecoveryItem> kept = context->recordings->items();
        // A recording of this run may already be on its way to its row.
        kept.removeIf([&](const VoiceRecoveryItem& item) { return !(item.createdAt < before); });
        // Rows come first: the ids returned here are the ones deleted below, so no recording goes
        // before the history has answered for it.
        const QStringList settled = history.offerUnlistedRecordings(kept);
        context->wrote("row");
        for (const QString& id : settled) {
            context->recordings->deleteItem(id);
            context->wrote("recording");
        }
        // The first number includes the recordings just deleted: five found and two settled gives
        // {5, 2}.
        return EarlierRecordings {kept.size(), settled.size()};
    };
    co_return co_await m_history->inOrder(write);
}

} // namespace velliper
