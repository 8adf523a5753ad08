#pragma once

#include "core/VoiceOutputMode.h"
#include "records/ReferenceDate.h"
#include "records/VoiceIndexFile.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

namespace velliper {

// One kept recording. Every key is required when reading.
struct VoiceRecoveryItem
{
    QString id; // upper-case UUID
    QString sessionID;
    VoiceOutputMode mode = VoiceOutputMode::OralTranscript;
    QString targetLanguage;
    QString audioFilename; // "<id>.pcm"
    qint64 audioBytes = 0;
    double audioSeconds = 0;
    ReferenceDate createdAt;
    qint64 retryCount = 0;

    QJsonObject toJson() const; // throws JsonEncodingError for a value that is not finite
    static VoiceRecoveryItem fromJson(const QJsonObject& object); // throws JsonDecodingError

    bool operator==(const VoiceRecoveryItem&) const = default;
};

// The raw audio of the newest 20 recordings (16 kHz mono s16le, no header) with their index, so
// that a failed dictation can be retried from the same audio. Nothing expires by age.
//
// The first operation of a store removes what writers that died left in its folder: temporary
// copies and audio that no record names (nothing of a write in progress: writers hold the
// folder's lock). While the index or its copy aside cannot be read, the audio no record names
// may be the user's speech: it is listed instead, as a recording of unknown mode (id from its
// file name where that is a UUID, its time the file's). Audio names that are the folder's own
// files (the index, its copy aside, temporary copies) are refused, so that no record can name
// them for deletion.
//
// Every operation re-reads the index, is synchronous and thread-safe (one mutex). Each deletion
// of a record is announced on the NotificationCenter as kDidDeleteNotification with its "id",
// from the deleting thread; an observer on that thread runs inside the deletion and must not call
// the store. Records that cannot be read are skipped one by one; an index that could not be read
// whole is kept as "index.json.bad" before it is replaced. An operation whose index write fails
// changes nothing and says so (no record, false), with the audio it wrote removed again. Nothing
// throws. The process-wide instance lives for the process.
class VoiceRecoveryStore
{
public:
    static constexpr char16_t kFolderName[] = u"VoiceRecovery";
    // The event name is shared with other components and kept as first published.
    static constexpr char16_t kDidDeleteNotification[] = u"MacVoiceRecoveryStore.didDelete";

    explicit VoiceRecoveryStore(QString directory);

    static std::shared_ptr<VoiceRecoveryStore> shared();
    static void setShared(std::shared_ptr<VoiceRecoveryStore> store);
    // "VoiceRecovery" in the application's data folder, else under the private temporary folder.
    static QString defaultDirectory();

    const QString& directory() const { return m_index.directory(); }

    // Keeps one recording; nothing for empty audio (nothing touched) or when the audio or the
    // index could not be written ("mac_voice_recovery_save_failed", uploaded at once).
    std::optional<VoiceRecoveryItem> save(const QByteArray& pcmData, const QString& sessionID,
                                          VoiceOutputMode mode, const QString& targetLanguage);
    // Every record, newest first.
    QList<VoiceRecoveryItem> items();
    std::optional<VoiceRecoveryItem> item(const QString& id);
    // The newest record of the session.
    std::optional<VoiceRecoveryItem> latestItem(const QString& sessionID);
    std::optional<QByteArray> audioData(const VoiceRecoveryItem& item);
    // Counts one retry: the given item with retryCount + 1, stored in place of the record with
    // its id. An id not in the index gives the item back unchanged (nothing written); a failed
    // index write gives nothing.
    std::optional<VoiceRecoveryItem> markRetry(const VoiceRecoveryItem& item);
    // Removes the record and its audio. True when it is gone (or was never there); false when
    // the index could not be written, and the record and its audio stay.
    bool deleteItem(const QString& id);

private:
    // The opening clean-up, once; under m_mutex.
    void openLocked();
    // Lists the audio no readable index names (see VoiceIndexFile::Leftovers::unclaimed), so
    // that it is offered for a retry like any kept recording; under m_mutex.
    void listUnclaimedLocked(const QStringList& audioNames);
    template<typename Match>
    std::optional<VoiceRecoveryItem> firstListed(Match match);

    using Loaded = VoiceIndexFile::Loaded<VoiceRecoveryItem>;

    VoiceIndexFile m_index;
    std::mutex m_mutex;
    bool m_opened = false; // under m_mutex
};

} // namespace velliper
