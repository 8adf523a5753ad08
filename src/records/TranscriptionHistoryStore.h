#pragma once

#include "records/BackgroundWrites.h"
#include "records/TranscriptionHistoryItem.h"
#include "records/VoiceAssetStore.h"
#include "records/VoiceRecoveryStore.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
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
// The asset of a kept recording names that recording from its first write on: as its capture
// session always, and as its recovery task while it offers a retry. Every later write for the
// recording finds that asset again (it keeps its id and its place in the list).
//
// Main thread, but for the Writer inside inOrder(), which writes on the background pool one
// write after the other; the list follows on the main thread. Every main-thread call, `items`
// included, first waits for the writes handed over before it. Nothing throws. The process-wide
// instance lives for the process.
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

    // The writes, for any thread. Each one publishes the list it leaves for the main thread.
    class Writer
    {
    public:
        // A dictation that produced text; nothing for blank text. With a recovery id the asset
        // of that recording is updated (and keeps its place in the list).
        std::optional<VoiceAssetItem>
        upsertSucceeded(const QString& text, const QString& rawText, const QString& outputText,
                        const QString& mode, const QString& source,
                        const std::optional<QString>& recoveryID, const QString& targetLanguage,
                        VoiceAssetStatus assetStatus, std::optional<double> audioSeconds);
        // A dictation whose recording stays kept for a retry; nothing for an empty recovery id.
        std::optional<VoiceAssetItem>
        upsertRetryable(const QString& recoveryID, const QString& mode,
                        const QString& targetLanguage, std::optional<double> audioSeconds,
                        const QString& source, const QString& rawText, const QString& outputText,
                        const std::optional<QString>& displayText, VoiceAssetStatus assetStatus);
        // For the recordings kept for a retry that no dictation under way holds (at launch): each
        // one that no entry names, because its dictation ended with the program while it was
        // being processed or because its text could not be written, becomes a retryable entry
        // dated at its recording. Returns the ids of the kept recordings that entries name
        // without offering them any more (their text was delivered, or the entry was deleted):
        // their recordings are only waiting to be deleted.
        QStringList offerUnlistedRecordings(const QList<VoiceRecoveryItem>& kept);
        // Shows the entries of that recording as being retried (until the next refresh).
        void markRetrying(const QString& recoveryID, std::optional<double> audioSeconds);
        void markStatus(const std::optional<QString>& assetID, VoiceAssetStatus status);

    private:
        friend class TranscriptionHistoryStore;
        explicit Writer(TranscriptionHistoryStore& store)
            : m_store(store)
        { }
        TranscriptionHistoryStore& m_store;
    };

    TranscriptionHistoryStore();
    explicit TranscriptionHistoryStore(Configuration configuration, QObject* parent = nullptr);
    ~TranscriptionHistoryStore() override;

    static TranscriptionHistoryStore& shared();
    static void setShared(std::shared_ptr<TranscriptionHistoryStore> store);

    const QList<TranscriptionHistoryItem>& items();
    // The list as the writes that reached the main thread left it, without waiting for those
    // still under way (which may wait for the disk): what a view shows; itemsChanged announces
    // the next one.
    const QList<TranscriptionHistoryItem>& shownItems() const { return m_items; }
    // Returns once the writes handed to the background before it are in the asset store (and
    // the list), for readers of that store.
    void waitForBackgroundWrites() { settle(); }

    // `co_await history.inOrder(write)`: runs write(Writer&) on the background pool after the
    // writes handed over before it (at once, not when awaited), and resumes the caller on its
    // thread with what it returned. The write may do other blocking work around the history's
    // (the kept recordings'); it must not call this store's main-thread operations. Pass a
    // named write (see BackgroundWrites::after).
    template<typename F>
    auto inOrder(const F& write)
    {
        const auto run = [this, write] {
            Writer writer(*this);
            return write(writer);
        };
        return m_writes.after(run);
    }

    // The writes on the main thread, after the writes handed to the background before it (for
    // callers that may wait for the disk: tests, tools); the list is refreshed by each write.
    Writer writer();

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
    // A list read after a write, until the main thread takes it.
    struct Published
    {
        QList<TranscriptionHistoryItem> items;
        bool requestsSync = false;
    };

    void migrateUserDefaultsHistoryIfNeeded();
    // Waits for the background writes and takes the list the last one read.
    void settle();
    void applyPublishedItems();
    // Reads the list as it is after a write, for the main thread (at once when on it).
    void publish(const std::optional<QString>& retryingRecoveryID, bool requestsSync);
    bool migrate(const TranscriptionHistoryItem& item); // false when it was not written
    void persist();
    void requestSync();
    Target targetFor(const std::optional<QString>& recoveryID);
    // The fields both kinds of dictation fill alike.
    VoiceAssetUpsertInput dictationInput(const std::optional<QString>& recoveryID,
                                         const QString& source, const QString& mode,
                                         const QString& targetLanguage, VoiceAssetStatus status,
                                         std::optional<double> audioSeconds);
    QString accountID() const;
    QList<TranscriptionHistoryItem> newestItems(const std::optional<QString>& retrying);

    std::shared_ptr<VoiceAssetStore> m_assets;
    std::function<std::optional<QString>()> m_currentUserID;
    QList<TranscriptionHistoryItem> m_items;
    bool m_legacyMigrationPending = false;
    BackgroundWrites m_writes;
    std::mutex m_publishedMutex;
    std::optional<Published> m_published; // under m_publishedMutex
};

} // namespace velliper
