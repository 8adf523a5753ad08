/*
 * Stores PCM recordings as files and describes them in an index that is read from disk again
 * whenever records are looked up or changed, so no records are cached here. A change takes the
 * mutex, runs openLocked(), takes the folder's write lock, then loads, edits and saves the index.
 * openLocked() uses the folder's lock itself and therefore runs before the write lock is taken.
 * Audio is written before the index names it and removed after the index has stopped naming it, so
 * an interruption leaves at worst a file without a record.
 */
#include "records/VoiceRecoveryStore.h"

#include "core/UsageTelemetry.h"
#include "foundation/Logging.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Paths.h"
#include "foundation/ProcessWide.h"
#include "foundation/Text.h"
#include "foundation/Uuid.h"
#include "records/RecordJson.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

QString k(const char* key)
{
    return QString::fromLatin1(key);
}

void logIndexSaveFailed(const std::exception& error)
{
    qCWarning(lcVoiceRecovery()).noquote()
        << "[VoiceRecovery] index_save_failed error=" + describeDiagnosticError(error);
}

ProcessWide<std::shared_ptr<VoiceRecoveryStore>>& sharedSlot()
{
    // Never deleted, so the store can still be reached while statics are destroyed at exit.
    static auto* slot = new ProcessWide<std::shared_ptr<VoiceRecoveryStore>>;
    return *slot;
}

} // namespace

QJsonObject VoiceRecoveryItem::toJson() const
{
    QJsonObject o;
    o.insert(k("id"), id);
    o.insert(k("sessionID"), sessionID);
    o.insert(k("mode"), velliper::toJson(mode));
    o.insert(k("targetLanguage"), targetLanguage);
    // openLocked() passes this key to the clean-up as text. If it were renamed here alone, the
    // index would seem to name no audio and the recordings would be removed as leftovers.
    o.insert(k("audioFilename"), audioFilename);
    o.insert(k("audioBytes"), audioBytes);
    o.insert(k("audioSeconds"), json::finiteNumber(audioSeconds, k("audioSeconds")));
    recordjson::insertDate(o, k("createdAt"), createdAt);
    o.insert(k("retryCount"), retryCount);
    return o;
}

// Each field is required. A record that fails here is skipped by VoiceIndexFile::load(), which
// marks the file as damaged so that its bytes are kept aside on the next save.
VoiceRecoveryItem VoiceRecoveryItem::fromJson(const QJsonObject& o)
{
    VoiceRecoveryItem item;
    item.id = json::requireString(o, k("id"));
    item.sessionID = json::requireString(o, k("sessionID"));
    item.mode = recordjson::requireEnum<VoiceOutputMode>(o, k("mode"));
    item.targetLanguage = json::requireString(o, k("targetLanguage"));
    item.audioFilename = json::requireString(o, k("audioFilename"));
    item.audioBytes = json::requireInt64(o, k("audioBytes"));
    item.audioSeconds = json::requireDouble(o, k("audioSeconds"));
    item.createdAt = recordjson::requireDate(o, k("createdAt"));
    item.retryCount = json::requireInt64(o, k("retryCount"));
    return item;
}

VoiceRecoveryStore::VoiceRecoveryStore(QString directory)
    : m_index(std::move(directory))
{ }

std::shared_ptr<VoiceRecoveryStore> VoiceRecoveryStore::shared()
{
    return sharedSlot().getOrCreate(
        [] { return std::make_shared<VoiceRecoveryStore>(defaultDirectory()); });
}

void VoiceRecoveryStore::setShared(std::shared_ptr<VoiceRecoveryStore> store)
{
    sharedSlot().set(std::move(store));
}

QString VoiceRecoveryStore::defaultDirectory()
{
    QString base = paths::applicationSupportDirectory();
    if (base.isEmpty())
        base = paths::privateTemporaryDirectory() + u'/'
            + QString::fromUtf16(paths::kApplicationFolderName);
    return base + u'/' + QString::fromUtf16(kFolderName);
}

std::optional<VoiceRecoveryItem> VoiceRecoveryStore::save(const QByteArray& pcmData,
                                                          const QString& sessionID,
                                                          VoiceOutputMode mode,
                                                          const QString& targetLanguage)
{
    // Empty audio is turned away before anything is written, with no log line and no event.
    if (pcmData.isEmpty())
        return std::nullopt;
    std::lock_guard lock(m_mutex);
    openLocked();
    VoiceRecoveryItem item;
    item.id = newUuidString();
    item.sessionID = sessionID;
    item.mode = mode;
    item.targetLanguage = targetLanguage;
    // The name carries the id, which lets listUnclaimedLocked() give a recording its id back when
    // the index is lost.
    item.audioFilename = item.id + u".pcm"_s;
    item.audioBytes = pcmData.size();
    // At 32000 bytes a second, 64000 bytes make 2.0 seconds.
    item.audioSeconds = double(pcmData.size()) / VoiceIndexFile::kBytesPerSecond;
    item.createdAt = ReferenceDate::now();

    // Tells the handler below whether there is a file to take back.
    bool audioWritten = false;
    // Held until the function returns. Between the audio write and the index save no record names
    // the new file, and without the lock another process's opening clean-up could remove it.
    const FileLock writing = m_index.writeLock();
    try {
        paths::writeFileAtomically(*m_index.memberPath(item.audioFilename), pcmData);
        audioWritten = true;
        Loaded loaded = m_index.load<VoiceRecoveryItem>();
        QList<VoiceRecoveryItem> items = loaded.items;
        items.prepend(item);
        // The new record goes in front, so trimming takes from the old end: with 20 records
        // stored, the new one makes 21 and the last is dropped.
        const QList<VoiceRecoveryItem> dropped = VoiceIndexFile::trim(items);
        try {
            m_index.save(items, loaded);
        } catch (const std::exception& error) {
            logIndexSaveFailed(error);
            // Passed on to the outer handler, which removes the audio and reports the failure.
            throw;
        }
        // Only once the index no longer lists them.
        for (const VoiceRecoveryItem& old : dropped)
            m_index.removeMember(old.audioFilename);
    } catch (const std::exception& error) {
        // The audio of a save that failed is referenced by nothing.
        if (audioWritten)
            m_index.removeMember(item.audioFilename);
        const QString description = describeDiagnosticError(error);
        qCWarning(lcVoiceRecovery()).noquote()
            << u"[VoiceRecovery] save_failed session=%1 error=%2"_s.arg(sessionID, description);
        UsageTelemetry::shared().recordDiagnosticEventAsync(
            u"mac_voice_recovery_save_failed"_s,
            {{u"recording_session_id"_s, sessionID},
             {u"mode"_s, rawValue(mode)},
             {u"error"_s, description},
             {u"audio_bytes"_s, QString::number(pcmData.size())}},
            true);
        return std::nullopt;
    }

    qCInfo(lcVoiceRecovery()).noquote()
        << u"[VoiceRecovery] saved id=%1 session=%2 bytes=%3"_s.arg(item.id, sessionID)
               .arg(item.audioBytes);
    UsageTelemetry::shared().recordDiagnosticEventAsync(
        u"mac_voice_recovery_saved"_s,
        {{u"recording_session_id"_s, sessionID},
         {u"recovery_id"_s, item.id},
         {u"mode"_s, rawValue(mode)},
         {u"audio_bytes"_s, QString::number(item.audioBytes)},
         {u"audio_seconds"_s, formatFixed3(item.audioSeconds)}},
        false);
    return item;
}

QList<VoiceRecoveryItem> VoiceRecoveryStore::items()
{
    std::lock_guard lock(m_mutex);
    openLocked();
    return m_index.load<VoiceRecoveryItem>().items;
}

// The list is ordered newest first, so the first match is also the newest one; latestItem()
// depends on that.
template<typename Match>
std::optional<VoiceRecoveryItem> VoiceRecoveryStore::firstListed(Match match)
{
    std::lock_guard lock(m_mutex);
    openLocked();
    for (const VoiceRecoveryItem& stored : m_index.load<VoiceRecoveryItem>().items) {
        if (match(stored))
            return stored;
    }
    return std::nullopt;
}

std::optional<VoiceRecoveryItem> VoiceRecoveryStore::item(const QString& id)
{
    return firstListed([&](const VoiceRecoveryItem& stored) { return stored.id == id; });
}

std::optional<VoiceRecoveryItem> VoiceRecoveryStore::latestItem(const QString& sessionID)
{
    return firstListed(
        [&](const VoiceRecoveryItem& stored) { return stored.sessionID == sessionID; });
}

// The index is not consulted: the name in the caller's record decides which file is read. A
// recording whose file has been removed gives nothing.
std::optional<QByteArray> VoiceRecoveryStore::audioData(const VoiceRecoveryItem& item)
{
    const auto path = m_index.memberPath(item.audioFilename);
    if (!path)
        return std::nullopt;
    std::lock_guard lock(m_mutex);
    openLocked();
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

std::optional<VoiceRecoveryItem> VoiceRecoveryStore::markRetry(const VoiceRecoveryItem& item)
{
    std::lock_guard lock(m_mutex);
    openLocked();
    const FileLock writing = m_index.writeLock();
    Loaded loaded = m_index.load<VoiceRecoveryItem>();
    QList<VoiceRecoveryItem> items = loaded.items;
    const auto found = std::find_if(items.begin(), items.end(),
                                    [&](const VoiceRecoveryItem& s) { return s.id == item.id; });
    // A record that is no longer listed comes back unchanged and uncounted. An empty result is
    // kept for a save that failed.
    if (found == items.end())
        return item;
    // The stored record is replaced by the caller's one, count included: an item with retryCount 2
    // is stored and returned with 3, whatever the index held.
    VoiceRecoveryItem counted = item;
    counted.retryCount = item.retryCount + 1;
    *found = counted;
    try {
        m_index.save(items, loaded);
    } catch (const std::exception& error) {
        logIndexSaveFailed(error);
        return std::nullopt;
    }
    return counted;
}

// Runs its work once per store object and expects the mutex to be held. The flag is set first, so
// the clean-up is not tried again by this object even when another writer held the folder's lock.
void VoiceRecoveryStore::openLocked()
{
    if (std::exchange(m_opened, true))
        return;
    const auto removed = m_index.removeLeftovers({u"audioFilename"_s});
    if (removed.audio > 0 || removed.temporaries > 0)
        qCInfo(lcVoiceRecovery()).noquote()
            << u"[VoiceRecovery] leftovers_removed audio=%1 temporaries=%2"_s.arg(removed.audio)
                   .arg(removed.temporaries);
    // These files were kept because a damaged index or copy aside might name them; giving them
    // records makes them reachable through items() again.
    if (!removed.unclaimed.isEmpty())
        listUnclaimedLocked(removed.unclaimed);
}

// Adds a record for each audio file that lost its own, filled in from what the file itself can
// tell. The clean-up has released its lock by now, so the index is loaded again and each file is
// checked again under a new one.
void VoiceRecoveryStore::listUnclaimedLocked(const QStringList& audioNames)
{
    const FileLock writing = m_index.writeLock();
    Loaded loaded = m_index.load<VoiceRecoveryItem>();
    QList<VoiceRecoveryItem> items = loaded.items;
    QSet<QString> ids;
    QSet<QString> named;
    for (const VoiceRecoveryItem& item : items) {
        ids.insert(item.id);
        named.insert(item.audioFilename);
    }
    qsizetype listed = 0;
    for (const QString& name : audioNames) {
        const auto path = m_index.memberPath(name);
        const QFileInfo file(path.value_or(QString()));
        // Skips names the folder reserves for itself, audio that a readable record already names,
        // and files that have gone since the clean-up listed them.
        if (!path || named.contains(name) || !file.isFile())
            continue;
        VoiceRecoveryItem item;
        const auto uuid = parseUuid(file.completeBaseName());
        // A file saved as "<uuid>.pcm" gets that id back. Any other name gets a new one, and so
        // does an id that is already listed, because lookups and deletion go by id.
        item.id = uuid ? uuidString(*uuid) : newUuidString();
        if (ids.contains(item.id))
            item.id = newUuidString();
        // The audio does not tell which session it came from, so a new UUID fills the field and
        // matches no existing session.
        item.sessionID = newUuidString();
        item.audioFilename = name;
        item.audioBytes = file.size();
        item.audioSeconds = double(item.audioBytes) / VoiceIndexFile::kBytesPerSecond;
        // The file's last change stands in for the lost creation date and decides the record's
        // place in the order.
        item.createdAt = ReferenceDate::fromDateTime(file.lastModified());
        ids.insert(item.id);
        items.append(item);
        ++listed;
    }
    // With nothing added, the index is left as it is on disk.
    if (listed == 0)
        return;
    // New records were appended at the end, while save() expects the list in order. Nothing is
    // trimmed here, so the index may hold more than kMaxItems until the next new recording is
    // saved.
    std::stable_sort(items.begin(), items.end(),
                     [](const auto& a, const auto& b) { return a.createdAt > b.createdAt; });
    try {
        // Passing what was loaded lets a damaged index be kept aside before this one replaces it.
        m_index.save(items, loaded);
    } catch (const std::exception& error) {
        logIndexSaveFailed(error);
        return;
    }
    qCInfo(lcVoiceRecovery()).noquote()
        << u"[VoiceRecovery] unclaimed_audio_listed count=%1"_s.arg(listed);
}

bool VoiceRecoveryStore::deleteItem(const QString& id)
{
    // Declared outside the block because the log line and the notification need it after the locks
    // are released.
    VoiceRecoveryItem removed;
    {
        std::lock_guard lock(m_mutex);
        openLocked();
        const FileLock writing = m_index.writeLock();
        Loaded loaded = m_index.load<VoiceRecoveryItem>();
        QList<VoiceRecoveryItem> items = loaded.items;
        const auto found = std::find_if(items.cbegin(), items.cend(),
                                        [&](const VoiceRecoveryItem& s) { return s.id == id; });
        // An id that is not listed counts as deleted already: the result is true and no
        // notification is sent.
        if (found == items.cend())
            return true;
        removed = *found;
        items.removeIf([&](const VoiceRecoveryItem& s) { return s.id == id; });
        try {
            m_index.save(items, loaded);
        } catch (const std::exception& error) {
            logIndexSaveFailed(error);
            // The audio has not been touched at this point, so the record on disk still has its
            // file.
            return false;
        }
        // Comes after the save. If the process died in between, the audio would be named by no
        // record and a later opening could clear it; the other order could leave a record without
        // audio.
        m_index.removeMember(removed.audioFilename);
    }
    qCInfo(lcVoiceRecovery()).noquote()
        << u"[VoiceRecovery] deleted id=%1 session=%2"_s.arg(removed.id, removed.sessionID);
    // Posted after the block has released the mutex, which is not recursive, so an observer that
    // calls back into the store does not deadlock.
    NotificationCenter::shared().post(QString::fromUtf16(kDidDeleteNotification),
                                      {{u"id"_s, removed.id}});
    return true;
}

} // namespace velliper
