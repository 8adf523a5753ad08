/*
 * Turns the history store's shown items into row maps and answers a tap with either a copy or a
 * retry. The rows are built anew on each read, and the store's itemsChanged is passed on as
 * rowsChanged to have them read again. A copy sets the copied id and starts a timer that clears
 * it. A retry is a detached coroutine that looks up the recording, marks it, runs a new pipeline
 * and writes the outcome through DictationRecords, with the retrying id as its lock.
 */
#include "ui/history/HistoryPageModel.h"

#include "dictation/StreamingVoicePipeline.h"
#include "dictation/panel/PanelScheduler.h"
#include "foundation/Logging.h"
#include "foundation/RunDetached.h"
#include "foundation/Text.h"
#include "records/TranscriptionHistoryStore.h"
#include "ui/shell/MainWindowFormatters.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QVariantMap>

namespace velliper {

using namespace Qt::StringLiterals;

HistoryPageModel::HistoryPageModel(HistoryPageServices services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_history(m_services.history ? m_services.history : &TranscriptionHistoryStore::shared())
    , m_records({m_history, m_services.recoveryStore})
{
    // Filled in once here, so the copy, timer and retry code call these without a check.
    // dictionaryEntries may stay empty, and runRetry() tests for that.
    if (!m_services.makePipeline)
        m_services.makePipeline = [] { return std::make_shared<StreamingVoicePipeline>(); };
    if (!m_services.copyText) {
        m_services.copyText = [](const QString& text) {
            if (QClipboard* clipboard = QGuiApplication::clipboard()) {
                clipboard->clear();
                clipboard->setText(text);
            }
        };
    }
    if (!m_services.scheduler)
        m_services.scheduler = PanelScheduler::mainThread();
    connect(m_history, &TranscriptionHistoryStore::itemsChanged, this,
            &HistoryPageModel::rowsChanged);
}

HistoryPageModel::~HistoryPageModel()
{
    // Stops only the badge timer; a running retry goes on and notices through its QPointer that
    // the page has gone.
    if (m_copiedBadgeTimer)
        m_copiedBadgeTimer->cancel();
}

QVariantList HistoryPageModel::rows() const
{
    // Read on each call, so without a set zone a change of the system's zone shows at the next
    // read.
    const QTimeZone zone = m_services.timeZone.value_or(QTimeZone::systemTimeZone());
    QVariantList rows;
    for (const TranscriptionHistoryItem& item : m_history->shownItems()) {
        rows.append(QVariantMap {
            {u"id"_s, item.id},
            // As it was typed: a line break, never its escape.
            {u"text"_s, expandLineBreakEscapes(item.text)},
            {u"dateText"_s, mainwindow::historyDateText(item.generatedAt.toDateTime(), zone)},
            {u"retryable"_s, item.isRetryable()},
            {u"retrying"_s, item.status == TranscriptionHistoryItem::Status::Retrying},
        });
    }
    return rows;
}

void HistoryPageModel::activate(const QString& itemID)
{
    for (const TranscriptionHistoryItem& item : m_history->shownItems()) {
        if (item.id != itemID)
            continue;
        if (item.isRetryable())
            retryHistoryItem(item);
        else
            copyHistoryText(item);
        return;
    }
}

void HistoryPageModel::copyHistoryText(const TranscriptionHistoryItem& item)
{
    // The same expansion as in rows(), so the clipboard gets the text the row shows.
    m_services.copyText(expandLineBreakEscapes(item.text));
    setCopiedItemID(item.id);
    // The id check in the callback cannot tell two copies of the same row apart. Copied at 0 ms
    // and again at 1000 ms, the badge would go at 1300 ms instead of 2300 ms without this cancel.
    if (m_copiedBadgeTimer)
        m_copiedBadgeTimer->cancel();
    QPointer self(this);
    const QString id = item.id;
    m_copiedBadgeTimer = m_services.scheduler->schedule(kCopiedBadgeDuration, [self, id] {
        // A later copy moved the badge: its own timer hides it.
        if (self && self->m_copiedItemID == id)
            self->setCopiedItemID(std::nullopt);
    });
}

void HistoryPageModel::retryHistoryItem(const TranscriptionHistoryItem& item)
{
    // m_retryingItemID covers this page's retry from the tap on; the item's status covers one
    // already marked in the store.
    if (m_retryingItemID || item.status == TranscriptionHistoryItem::Status::Retrying
        || !item.recoveryID || item.recoveryID->isEmpty())
        return;
    // Set before the coroutine starts, so a second tap is refused while the recording is still
    // being looked up.
    setRetryingItemID(item.id);
    runDetached(runRetry(*item.recoveryID), lcMainWindow(), u"history.retry"_s);
}

QCoro::Task<> HistoryPageModel::runRetry(QString recoveryID)
{
    // The page can be destroyed during any co_await below. What the retry needs is therefore
    // copied into locals first, and members are reached only through `self` after a check.
    QPointer self(this);
    // The stores outlive the page; the outcome is written even when the page has gone.
    const DictationRecords records = m_records;
    const auto makePipeline = m_services.makePipeline;
    const auto dictionaryEntries = m_services.dictionaryEntries;

    auto finding = records.recording(recoveryID);
    const std::optional<VoiceRecoveryItem> recovery = co_await std::move(finding);
    if (!recovery) {
        qCInfo(lcMainWindow()).noquote() << "[History] retry.missing_recording id=" + recoveryID;
        // Frees the lock for the next retry; retryFinished is not emitted on this path.
        if (self)
            self->setRetryingItemID(std::nullopt);
        co_return;
    }
    auto marking = records.markRetrying(*recovery);
    co_await std::move(marking);
    DictionaryEntries entries;
    if (dictionaryEntries) {
        auto reading = dictionaryEntries();
        entries = co_await std::move(reading);
    }

    const std::shared_ptr<VoicePipeline> pipeline = makePipeline();
    auto retrying = pipeline->retryRecoveredAudio(*recovery, entries, {});
    const VoiceProcessingResult result = co_await std::move(retrying);

    // The text alone decides: an output of spaces or line breaks counts as a failure, and the
    // recording is then kept for another try.
    const bool succeeded = !result.outputText.trimmed().isEmpty();
    if (succeeded) {
        // The recording's length stays on the asset, so the statistics keep counting it.
        auto delivering
            = records.deliver({result.outputText, result.rawText, result.outputText, recovery->mode,
                               VoiceAssetStatus::Succeeded, recovery->audioSeconds},
                              recoveryID);
        co_await std::move(delivering);
    } else {
        auto keeping = records.keepForRetry(
            recoveryID,
            {mainwindow::historyFailureDisplayText(result.note), VoiceAssetStatus::AsrFailed});
        co_await std::move(keeping);
    }
    qCInfo(lcMainWindow()).noquote()
        << u"[History] retry.%1 id=%2"_s.arg(succeeded ? u"succeeded"_s : u"failed"_s, recoveryID);
    if (!self)
        co_return;
    // The lock is released before the signal, so a listener of retryFinished can start the next
    // retry at once.
    self->setRetryingItemID(std::nullopt);
    Q_EMIT self->retryFinished(succeeded);
}

void HistoryPageModel::setCopiedItemID(std::optional<QString> id)
{
    if (m_copiedItemID == id)
        return;
    m_copiedItemID = std::move(id);
    Q_EMIT copiedItemIDChanged();
}

void HistoryPageModel::setRetryingItemID(std::optional<QString> id)
{
    if (m_retryingItemID == id)
        return;
    m_retryingItemID = std::move(id);
    Q_EMIT retryingItemIDChanged();
}

} // namespace velliper
