/*
 * Keeps the list of newest dictations as a view of the voice asset store, which holds the real
 * data. A Writer changes assets and then publishes: the list is read afresh into a slot under a
 * mutex, and the store's thread takes it from there into m_items, mirrors it to the settings,
 * emits the change and may request a sync. The list itself is not locked, so it belongs to the
 * store's thread. Construction first copies the list kept in the settings into assets, once.
 */
#include "records/TranscriptionHistoryStore.h"

#include "account/AppGroupAccountSessionProvider.h"
#include "dictionary/AccountDataSyncTrigger.h"
#include "foundation/ProcessWide.h"
#include "foundation/Uuid.h"
#include "platform/UserDefaults.h"
#include "records/RecordSettingKeys.h"
#include "records/TranscriptionHistoryTexts.h"

#include <QThread>

namespace velliper {

namespace {

ProcessWide<std::shared_ptr<TranscriptionHistoryStore>>& sharedSlot()
{
    // Allocated and not deleted, so the slot outlives the destruction of other statics at exit.
    static auto* slot = new ProcessWide<std::shared_ptr<TranscriptionHistoryStore>>;
    return *slot;
}

// Returns trimmed text; a value of blanks alone counts as empty and gives the fallback.
QString orFallback(const QString& value, const QString& fallback)
{
    const QString trimmed = value.trimmed();
    return trimmed.isEmpty() ? fallback : trimmed;
}

} // namespace

TranscriptionHistoryStore::TranscriptionHistoryStore()
    : TranscriptionHistoryStore(Configuration {})
{ }

TranscriptionHistoryStore::TranscriptionHistoryStore(Configuration configuration, QObject* parent)
    : QObject(parent)
    , m_assets(configuration.assets ? std::move(configuration.assets) : VoiceAssetStore::shared())
    , m_currentUserID(std::move(configuration.currentUserID))
{
    // The provider is asked at each call, so a change of account shows in the next write.
    if (!m_currentUserID)
        m_currentUserID = [] { return AppGroupAccountSessionProvider::shared()->currentUserID(); };
    // This must come before the list is read, so that copied items appear in it. The first list is
    // assigned directly, without signal, mirror write or sync.
    migrateUserDefaultsHistoryIfNeeded();
    // The mirror keeps what it holds until the first write.
    m_items = newestItems(std::nullopt);
}

TranscriptionHistoryStore::~TranscriptionHistoryStore()
{
    // The writes use this object.
    m_writes.wait();
}

TranscriptionHistoryStore& TranscriptionHistoryStore::shared()
{
    return *sharedSlot().getOrCreate([] { return std::make_shared<TranscriptionHistoryStore>(); });
}

void TranscriptionHistoryStore::setShared(std::shared_ptr<TranscriptionHistoryStore> store)
{
    sharedSlot().set(std::move(store));
}

QList<TranscriptionHistoryItem>
TranscriptionHistoryStore::historyItems(const QList<VoiceAssetItem>& assets,
                                        const std::optional<QString>& retryingRecoveryID)
{
    using Status = TranscriptionHistoryItem::Status;
    QList<TranscriptionHistoryItem> items;
    items.reserve(assets.size());
    for (const VoiceAssetItem& asset : assets) {
        TranscriptionHistoryItem item;
        item.id = asset.id;
        item.text = historytext::displayText(asset);
        item.rawText = asset.rawTranscript;
        item.outputText = asset.processedText;
        item.source = asset.source;
        item.mode = asset.mode;
        item.recoveryID = asset.recoveryTaskID;
        item.targetLanguage = asset.targetLanguage;
        item.audioSeconds = asset.audioSeconds;
        item.generatedAt = asset.generatedAt;
        // An empty id counts as none, as in isRetryable.
        const bool hasRecoveryID = asset.recoveryTaskID && !asset.recoveryTaskID->isEmpty();
        // Retrying is not stored in the asset; it exists only in a list built with that id, and it
        // wins over Retryable. The check for a present, non-empty id is needed because two empty
        // optionals compare equal: without it, a call with no retry would mark each asset without
        // a recovery task as retrying.
        if (retryingRecoveryID && !retryingRecoveryID->isEmpty()
            && asset.recoveryTaskID == retryingRecoveryID)
            item.status = Status::Retrying;
        else if (asset.hasRecoverableAudio && hasRecoveryID)
            item.status = Status::Retryable;
        else
            item.status = Status::Succeeded;
        items.append(std::move(item));
    }
    return items;
}

QList<TranscriptionHistoryItem>
TranscriptionHistoryStore::newestItems(const std::optional<QString>& retrying)
{
    return historyItems(m_assets->list(kMaxItems, false), retrying);
}

// Blocks until running writes are done. The reference is to the live list, whose content changes
// when the next published list is applied.
const QList<TranscriptionHistoryItem>& TranscriptionHistoryStore::items()
{
    settle();
    return m_items;
}

void TranscriptionHistoryStore::settle()
{
    // Waiting comes first, so a list published by a write that is still running is already in the
    // slot when it is applied. The call that write queued for later then finds the slot empty and
    // does nothing.
    m_writes.wait();
    applyPublishedItems();
}

void TranscriptionHistoryStore::publish(const std::optional<QString>& retryingRecoveryID,
                                        bool requestsSync)
{
    {
        // Read under the lock: the list published last is the one read last.
        std::lock_guard lock(m_publishedMutex);
        // A list not yet applied is replaced, but its wish for a sync is carried over: publishing
        // with true and then with false before the store's thread gets to run still syncs once.
        const bool pendingSync = m_published && m_published->requestsSync;
        m_published = Published {newestItems(retryingRecoveryID), requestsSync || pendingSync};
    }
    // The lock is released by now, as applyPublishedItems takes it again. From another thread the
    // call is queued with this object as context, so Qt drops it if the store is destroyed first.
    if (QThread::currentThread() == thread())
        applyPublishedItems();
    else
        QMetaObject::invokeMethod(
            this, [this] { applyPublishedItems(); }, Qt::QueuedConnection);
}

void TranscriptionHistoryStore::applyPublishedItems()
{
    std::optional<Published> published;
    {
        std::lock_guard lock(m_publishedMutex);
        // Taking the list out under the lock makes each one apply once, however many calls are
        // queued. The rest runs unlocked, so a slot connected to itemsChanged may call items() or
        // publish again.
        published = std::exchange(m_published, std::nullopt);
    }
    if (!published)
        return;
    m_items = std::move(published->items);
    persist();
    Q_EMIT itemsChanged();
    if (published->requestsSync)
        requestSync();
}

void TranscriptionHistoryStore::persist()
{
    // The old list is still to be copied: the next launch reads it from the mirror key.
    if (m_legacyMigrationPending)
        return;
    try {
        HistorySettingKeys::itemsMirror().set(TranscriptionHistoryItem::listToJson(m_items));
    } catch (const Error&) {
        // A length that is not a number cannot be mirrored; the key keeps its last list.
    }
}

// Without a shared trigger the request is dropped.
void TranscriptionHistoryStore::requestSync()
{
    if (const auto trigger = AccountDataSyncTrigger::shared())
        trigger->syncAll(QString::fromUtf16(kSyncReason));
}

QString TranscriptionHistoryStore::accountID() const
{
    // Nobody signed in is stored as an empty account id.
    return m_currentUserID().value_or(QString());
}

// Decides which asset a write lands on. Without a recovery id it is a new asset with a fresh
// capture session. With one, an asset already made from that recording is reused, so a retry that
// succeeds updates the failed row instead of adding a second; otherwise a new asset takes the
// recovery id as its capture session.
TranscriptionHistoryStore::Target
TranscriptionHistoryStore::targetFor(const std::optional<QString>& recoveryID)
{
    if (!recoveryID)
        return {std::nullopt, newUuidString()};
    // The recording stays the capture session of its asset whatever becomes of it: a launch
    // after a death before the recording was deleted must still find it named.
    if (const auto asset = m_assets->firstOfRecording(*recoveryID))
        return {asset->id, *recoveryID};
    return {std::nullopt, *recoveryID};
}

namespace {

// The fields both kinds of dictation fill alike, but for the asset's id, capture session and
// account.
VoiceAssetUpsertInput commonDictationInput(const QString& source, const QString& mode,
                                           const QString& targetLanguage, VoiceAssetStatus status,
                                           std::optional<double> audioSeconds)
{
    VoiceAssetUpsertInput input;
    input.platform = VoiceAssetPlatform::MacOS;
    input.source = historytext::normalizedSource(source);
    input.mode = mode;
    input.targetLanguage = targetLanguage;
    input.assetStatus = status;
    input.audioSeconds = audioSeconds;
    input.ingestionStatus = VoiceAssetIngestionStatus::NotStarted;
    // An existing asset keeps its first time, so a retried dictation keeps its place.
    input.generatedAt = ReferenceDate::now();
    return input;
}

} // namespace

VoiceAssetUpsertInput TranscriptionHistoryStore::dictationInput(
    const std::optional<QString>& recoveryID, const QString& source, const QString& mode,
    const QString& targetLanguage, VoiceAssetStatus status, std::optional<double> audioSeconds)
{
    VoiceAssetUpsertInput input
        = commonDictationInput(source, mode, targetLanguage, status, audioSeconds);
    // An empty id in the target stands for an asset that does not exist yet.
    const Target target = targetFor(recoveryID);
    input.id = target.id;
    input.captureSessionID = target.captureSessionID;
    input.accountID = accountID();
    return input;
}

// ---- the writes

std::optional<VoiceAssetItem> TranscriptionHistoryStore::Writer::upsertSucceeded(
    const QString& text, const QString& rawText, const QString& outputText, const QString& mode,
    const QString& source, const std::optional<QString>& recoveryID, const QString& targetLanguage,
    VoiceAssetStatus assetStatus, std::optional<double> audioSeconds)
{
    // Blank text writes nothing and publishes nothing, so an existing row stays as it is.
    const QString trimmedText = text.trimmed();
    if (trimmedText.isEmpty())
        return std::nullopt;
    VoiceAssetUpsertInput input = m_store.dictationInput(recoveryID, source, mode, targetLanguage,
                                                         assetStatus, audioSeconds);
    input.rawTranscript = orFallback(rawText, trimmedText);
    input.processedText = orFallback(outputText, trimmedText);
    input.displayText = trimmedText;
    // With no recoverable audio the row counts as succeeded. The recording is then named by the
    // capture session, which is how offerUnlistedRecordings recognises it as delivered.
    input.hasRecoverableAudio = false;
    input.audioRetention = VoiceAssetAudioRetention::DiagnosticRecent;
    const auto stored = m_store.m_assets->upsert(input);
    // Passing no retrying id also ends the retrying state of a row, since that state lives in the
    // published list alone.
    m_store.publish(std::nullopt, true);
    return stored;
}

std::optional<VoiceAssetItem> TranscriptionHistoryStore::Writer::upsertRetryable(
    const QString& recoveryID, const QString& mode, const QString& targetLanguage,
    std::optional<double> audioSeconds, const QString& source, const QString& rawText,
    const QString& outputText, const std::optional<QString>& displayText,
    VoiceAssetStatus assetStatus)
{
    // A row with an empty recovery id could not be offered for retry.
    if (recoveryID.isEmpty())
        return std::nullopt;
    VoiceAssetUpsertInput input = m_store.dictationInput(recoveryID, source, mode, targetLanguage,
                                                         assetStatus, audioSeconds);
    input.rawTranscript = rawText;
    input.processedText = outputText;
    input.displayText = historytext::failureText(mode, audioSeconds, displayText, assetStatus);
    input.recoveryTaskID = recoveryID;
    input.hasRecoverableAudio = true;
    input.audioRetention = VoiceAssetAudioRetention::Recovery;
    const auto stored = m_store.m_assets->upsert(input);
    m_store.publish(std::nullopt, true);
    return stored;
}

QStringList
TranscriptionHistoryStore::Writer::offerUnlistedRecordings(const QList<VoiceRecoveryItem>& kept)
{
    if (kept.isEmpty())
        return {};
    // Whether any entry still offers each recording it names.
    QHash<QString, bool> offered;
    for (const VoiceAssetItem& asset : m_store.m_assets->all(true)) {
        if (asset.recoveryTaskID) {
            // A new key starts as false, and one live entry with audio is enough to make it true.
            // The result does not depend on the order of assets: a false inserted for a capture
            // session can still be raised here, and that insert does not overwrite a true.
            bool& offers = offered[*asset.recoveryTaskID];
            offers = offers || (!asset.deletedAt && asset.hasRecoverableAudio);
        }
        // A delivered dictation's entry names its recording as its capture session.
        if (!offered.contains(asset.captureSessionID))
            offered.insert(asset.captureSessionID, false);
    }
    QStringList settled;
    bool added = false;
    for (const VoiceRecoveryItem& recording : kept) {
        // Three outcomes: a recording still offered is left alone, one that is named but no longer
        // offered is returned as settled, and one that no asset names gets a new row. With a
        // offered, b delivered and c unknown, the result is b, and c is added.
        if (const auto found = offered.constFind(recording.id); found != offered.cend()) {
            if (!*found)
                settled.append(recording.id);
            continue;
        }
        const QString mode = rawValue(recording.mode);
        VoiceAssetUpsertInput input
            = m_store.dictationInput(recording.id, QString(), mode, recording.targetLanguage,
                                     VoiceAssetStatus::AsrFailed, recording.audioSeconds);
        input.displayText = historytext::failureText(mode, recording.audioSeconds, std::nullopt,
                                                     VoiceAssetStatus::AsrFailed);
        input.recoveryTaskID = recording.id;
        input.hasRecoverableAudio = true;
        input.audioRetention = VoiceAssetAudioRetention::Recovery;
        // Replaces the current time set by dictationInput, so the row is dated by its recording
        // and not by this pass.
        input.generatedAt = recording.createdAt;
        // The upsert stands left of || on purpose: the other way round, it would be skipped once
        // one recording had been added.
        added = m_store.m_assets->upsert(input).has_value() || added;
    }
    if (added)
        m_store.publish(std::nullopt, true);
    return settled;
}

void TranscriptionHistoryStore::Writer::markRetrying(const QString& recoveryID,
                                                     std::optional<double> audioSeconds)
{
    const auto asset = m_store.m_assets->firstWithRecoveryTaskID(recoveryID);
    if (!asset)
        return;
    // A length from the caller wins over the stored one.
    const std::optional<double> seconds = audioSeconds ? audioSeconds : asset->audioSeconds;
    // Starting from the stored asset carries its other fields over, the status included.
    VoiceAssetUpsertInput input = VoiceAssetUpsertInput::from(*asset);
    input.displayText
        = historytext::failureText(asset->mode, seconds, asset->displayText, asset->assetStatus);
    input.recoveryTaskID = recoveryID;
    // Once a later list is published without the retrying id, this flag makes the row retryable
    // again.
    input.hasRecoverableAudio = true;
    input.audioSeconds = seconds;
    input.audioRetention = VoiceAssetAudioRetention::Recovery;
    m_store.m_assets->upsert(input);
    // Just this call passes the id that makes the row show as retrying. It asks for no sync.
    m_store.publish(recoveryID, false);
}

void TranscriptionHistoryStore::Writer::markStatus(const std::optional<QString>& assetID,
                                                   VoiceAssetStatus status)
{
    if (!assetID)
        return;
    const auto asset = m_store.m_assets->item(*assetID);
    if (!asset)
        return;
    VoiceAssetUpsertInput input = VoiceAssetUpsertInput::from(*asset);
    input.assetStatus = status;
    m_store.m_assets->upsert(input);
    m_store.publish(std::nullopt, false);
}

TranscriptionHistoryStore::Writer TranscriptionHistoryStore::writer()
{
    // Earlier writes are finished and their list applied before the new writer can change assets.
    settle();
    return Writer(*this);
}

void TranscriptionHistoryStore::migrateUserDefaultsHistoryIfNeeded()
{
    if (HistorySettingKeys::migratedToVoiceAssets().value())
        return;
    const auto& mirrorKey = HistorySettingKeys::itemsMirror();
    UserDefaults& settings = mirrorKey.settings();
    const QVariant stored = settings.object(mirrorKey.key());
    if (stored.isValid()) {
        // A stored value that does not read as data gives no list and is set aside below like
        // broken JSON.
        const auto data = mirrorKey.value(settings);
        int skipped = 0;
        const auto legacy
            = data ? TranscriptionHistoryItem::listFromJson(*data, &skipped) : std::nullopt;
        // What this version cannot read is kept as it was: the mirror replaces it at the next
        // refresh. Item by item: one unreadable entry must not cost the others.
        if ((!legacy || skipped > 0)
            && !settings.set(HistorySettingKeys::unreadableLegacyItems().key(), stored)) {
            // If the set-aside copy cannot be written, nothing is migrated, and the pending flag
            // stops persist from overwriting the only copy. Otherwise, of three entries with one
            // unreadable, the raw value is kept under the second key and two are migrated.
            m_legacyMigrationPending = true;
            return;
        }
        if (legacy) {
            for (const TranscriptionHistoryItem& item : *legacy) {
                // A failed item does not stop the loop. The next launch goes through the whole
                // list again, with the same asset ids.
                if (!migrate(item))
                    m_legacyMigrationPending = true;
            }
        }
    }
    // An item that could not be written is tried again at the next launch.
    if (!m_legacyMigrationPending)
        HistorySettingKeys::migratedToVoiceAssets().set(true);
}

bool TranscriptionHistoryStore::migrate(const TranscriptionHistoryItem& item)
{
    using Status = TranscriptionHistoryItem::Status;
    // An item left as retrying counts as recoverable too; it is listed as retryable, since no
    // retry is running.
    const bool recoverable
        = item.status != Status::Succeeded && item.recoveryID && !item.recoveryID->isEmpty();
    VoiceAssetUpsertInput input;
    input.id = item.id;
    input.accountID = QString();
    input.platform = VoiceAssetPlatform::MacOS;
    input.source = historytext::normalizedSource(item.source);
    // The recording's id is kept as capture session, as targetFor does, so that later writes and
    // offerUnlistedRecordings can find the asset.
    input.captureSessionID = item.recoveryID.value_or(item.id);
    input.mode = item.mode;
    input.targetLanguage = item.targetLanguage;
    input.rawTranscript = item.rawText;
    input.processedText = item.outputText;
    input.displayText = item.text;
    // The old list has no reason for a failure, so both unfinished states become AsrFailed.
    input.assetStatus = item.status == Status::Succeeded ? VoiceAssetStatus::Succeeded
                                                         : VoiceAssetStatus::AsrFailed;
    input.recoveryTaskID = item.recoveryID;
    input.hasRecoverableAudio = recoverable;
    input.audioSeconds = item.audioSeconds;
    input.audioRetention = recoverable ? VoiceAssetAudioRetention::Recovery
                                       : VoiceAssetAudioRetention::DiagnosticRecent;
    input.ingestionStatus = VoiceAssetIngestionStatus::NotStarted;
    input.generatedAt = item.generatedAt;
    return m_assets->upsert(input).has_value();
}

} // namespace velliper
