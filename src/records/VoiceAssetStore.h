#pragma once

#include "records/VoiceAssetItem.h"

#include <QHash>
#include <QList>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

namespace velliper {

// The transcription assets, one pretty-printed JSON file "<id>.json" per asset in one folder, and
// the hooks data sync uses on them. Files are only created and rewritten, never deleted; a
// deletion is a record with `deletedAt` (it arrives from the service).
//
// An index by id is built from the folder by the first query that needs every record and is
// authoritative from then on: files changed by another process are seen by the next process.
// Until then single-record operations work on single files. The first operation removes the
// temporary copies that writers which died left in the folder.
//
// Every operation is synchronous and thread-safe (one mutex; never called from inside itself).
// Nothing throws: failures are diagnostic events and missing results. Lives as long as its
// owners; the process-wide instance lives for the process.
class VoiceAssetStore
{
public:
    static constexpr char16_t kFolderName[] = u"VoiceAssets";
    static constexpr char16_t kDefaultSource[] = u"voice_input";

    explicit VoiceAssetStore(QString directory);

    // The process-wide store over defaultDirectory(); tests install their own.
    static std::shared_ptr<VoiceAssetStore> shared();
    static void setShared(std::shared_ptr<VoiceAssetStore> store);
    // "VoiceAssets" in the application's data folder, or in the private temporary folder when
    // that cannot be created. Not created here: writes create it.
    static QString defaultDirectory();

    const QString& directory() const { return m_directory; }

    // Stores the asset the input describes and returns it as written, or nothing when it could
    // not be written ("voice_asset_upsert_failed"). An id the file-name rule refuses gets a new
    // upper-case UUID; the first generatedAt and the last syncedAt of an existing asset are kept,
    // modifiedAt becomes now and deletedAt is cleared.
    std::optional<VoiceAssetItem> upsert(const VoiceAssetUpsertInput& input);

    // The newest records (later generatedAt first, then later modifiedAt), at most max(limit, 1).
    QList<VoiceAssetItem> list(int limit, bool includeDeleted);
    // Every record, in no defined order.
    QList<VoiceAssetItem> all(bool includeDeleted);
    // Deleted records included; nothing for an id the file-name rule refuses.
    std::optional<VoiceAssetItem> item(const QString& id);
    // A record whose recoveryTaskID equals the trimmed id (deleted ones included).
    std::optional<VoiceAssetItem> firstWithRecoveryTaskID(const QString& recoveryTaskID);
    // The record of a kept recording: one whose recoveryTaskID equals the trimmed id, else one
    // that names it as its capture session (its text was delivered); deleted ones included.
    std::optional<VoiceAssetItem> firstOfRecording(const QString& recordingID);

    // Sync hooks. A record is pending while syncedAt is absent or earlier than modifiedAt.
    // Pending records, earliest modifiedAt first, at most max(limit, 1).
    QList<VoiceAssetItem> pendingForSync(int limit);
    // Confirms uploaded copies: a record whose stored modifiedAt still equals the copy's gets
    // syncedAt = modifiedAt; a failed write is "voice_asset_mark_synced_failed" and stays pending.
    void markSynced(const QList<VoiceAssetItem>& uploaded);
    // Writes the service's record (with syncedAt = its modifiedAt) unless the local one is
    // strictly newer; false when kept or when nothing could be written. An id that is not
    // already a clean file name (blank, padded, leading ".", separators) is refused.
    bool mergeRemote(const VoiceAssetItem& remote);

    // The trimmed id when it may name a file: not empty, no leading ".", no "..", none of
    // "/", "\", ":" or U+0000, at most 250 bytes.
    static std::optional<QString> sanitizedID(const std::optional<QString>& id);

private:
    using Index = QHash<QString, VoiceAssetItem>;

    QString filePath(const QString& id) const;
    std::optional<VoiceAssetItem> readFile(const QString& id) const;
    void writeFile(const VoiceAssetItem& item) const; // throws velliper::Error
    const Index& indexLocked();
    // The index entry when the index is loaded, else the file's record.
    std::optional<VoiceAssetItem> storedLocked(const QString& id) const;
    void rememberLocked(const VoiceAssetItem& item);
    QList<VoiceAssetItem> loadAllLocked(bool includeDeleted);
    // m_mutex, taken after the first operation's clean-up of the temporary copies that writers
    // which died left (writers hold the folder's lock from copy to rename).
    std::unique_lock<std::mutex> lockOpened();

    const QString m_directory;
    std::mutex m_mutex;
    bool m_opened = false; // under m_mutex
    std::optional<Index> m_index;
};

} // namespace velliper
