#pragma once

#include "records/BackgroundWrites.h"
#include "records/TranscriptionHistoryItem.h"
#include "records/VoiceAssetStore.h"
#include "records/VoiceRecoveryStore.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

namespace velliper {

class AccountSessionProvider;

// The short list of recent dictations the history page shows: a view over the 20 newest
// undeleted voice assets. Every write is an asset upsert followed by a refresh of `items`, a
// JSON mirror of the list in the settings (read by the diagnostic report) and, for new
// dictations, a data sync request. On creation a list left in the settings by older versions is
// copied into the asset store once: what cannot be read is kept aside under its own key, and
// when an item cannot be written the copy is retried at the next creation (the mirror is left
// alone until then).
//
// Main thread only (it is a QObject whose list the page observes). Asset store calls block on
// that store, except upsertSucceededLater(), which hands its write to the background pool; every
// other call, `items` included, first waits for the writes handed over before it. Nothing
// throws. The process-wide instance lives for the process.
class TranscriptionHistoryStore : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxItems = 20;
    static constexpr char16_t kSyncReason[] = u"transcription_history";

    struct Configuration
    {
        std::shared_ptr<VoiceAssetStore> assets {}; // the process-wide store when empty
        // The signed-in user's id; the process-wide account session when empty.
        std::function<std::optional<QString>()> currentUserID {};
    };

    TranscriptionHistoryStore();
    explicit TranscriptionHistoryStore(Configuration configuration, QObject* parent = nullptr);
    ~TranscriptionHistoryStore() override;

    static TranscriptionHistoryStore& shared();
    static void setShared(std::shared_ptr<TranscriptionHistoryStore> store);

    const QList<TranscriptionHistoryItem>& items();
    // Returns once the writes handed to the background before it are in the asset store (and
    // the list), for readers of that store.
    void waitForBackgroundWrites() { settle(); }

    // A dictation that produced text; nothing for blank text. With a recovery id the asset of
    // that recording is updated (and keeps its place in the list).
    std::optional<VoiceAssetItem>
    upsertSucceeded(const QString& text, const QString& rawText, const QString& outputText,
                    const QString& mode, const QString& source,
                    const std::optional<QString>& recoveryID, const QString& targetLanguage,
                    VoiceAssetStatus assetStatus, std::optional<double> audioSeconds);
    // upsertSucceeded() on the background pool, after the writes handed over before it, so that
    // typing need not wait for the disk; `afterStored` runs there once the upsert has returned,
    // whatever it returned. The list follows on the main thread.
    std::shared_future<std::optional<VoiceAssetItem>>
    upsertSucceededLater(const QString& text, const QString& rawText, const QString& outputText,
                         const QString& mode, const QString& source,
                         const std::optional<QString>& recoveryID, const QString& targetLanguage,
                         VoiceAssetStatus assetStatus, std::optional<double> audioSeconds,
                         std::function<void()> afterStored = {});
    // A dictation whose recording stays kept for a retry; nothing for an empty recovery id.
    std::optional<VoiceAssetItem>
    upsertRetryable(const QString& recoveryID, const QString& mode, const QString& targetLanguage,
                    std::optional<double> audioSeconds, const QString& source,
                    const QString& rawText, const QString& outputText,
                    const std::optional<QString>& displayText, VoiceAssetStatus assetStatus);
    // For the recordings kept for a retry, when no dictation is under way (at launch): each one
    // that no entry names, because its dictation ended with the program while it was being
    // processed, becomes a retryable entry dated at its recording. Returns the ids of the kept
    // recordings that entries name without offering them any more (their text was delivered, or
    // the entry was deleted): their recordings are only waiting to be deleted.
    QStringList offerUnlistedRecordings(const QList<VoiceRecoveryItem>& kept);
    // Shows the entries of that recording as being retried (until the next refresh).
    void markRetrying(const QString& recoveryID, std::optional<double> audioSeconds);
    void markStatus(const std::optional<QString>& assetID, VoiceAssetStatus status);

    // The rows of assets, in their order; the asset whose recovery id is `retryingRecoveryID`
    // shows as being retried.
    static QList<TranscriptionHistoryItem>
    historyItems(const QList<VoiceAssetItem>& assets,
                 const std::optional<QString>& retryingRecoveryID = std::nullopt);

Q_SIGNALS:
    void itemsChanged();

private:
    struct Target
    {
        std::optional<QString> id;
        QString captureSessionID;
    };

    void migrateUserDefaultsHistoryIfNeeded();
    // Waits for the background writes and takes the list the last one read.
    void settle();
    void applyPublishedItems();
    bool migrate(const TranscriptionHistoryItem& item); // false when it was not written
    void refresh(const std::optional<QString>& retryingRecoveryID = std::nullopt);
    void persist();
    void requestSync();
    Target targetFor(const std::optional<QString>& recoveryID);
    // The fields both kinds of dictation fill alike.
    VoiceAssetUpsertInput dictationInput(const std::optional<QString>& recoveryID,
                                         const QString& source, const QString& mode,
                                         const QString& targetLanguage, VoiceAssetStatus status,
                                         std::optional<double> audioSeconds);
    // Upsert, refresh, sync request.
    std::optional<VoiceAssetItem> storeDictation(const VoiceAssetUpsertInput& input);
    QString accountID() const;
    QList<TranscriptionHistoryItem> newestItems(const std::optional<QString>& retrying);

    std::shared_ptr<VoiceAssetStore> m_assets;
    std::function<std::optional<QString>()> m_currentUserID;
    QList<TranscriptionHistoryItem> m_items;
    bool m_legacyMigrationPending = false;
    BackgroundWrites m_writes;
    // The newest list a background write read, until the main thread takes it.
    std::mutex m_publishedMutex;
    std::optional<QList<TranscriptionHistoryItem>> m_published;
};

} // namespace velliper
