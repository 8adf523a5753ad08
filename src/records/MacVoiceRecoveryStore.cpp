/*
 * Keeps recordings on disk for another try, as audio files in one folder with an index of records.
 * save() writes the audio and prepends its record, the lookups re-read the index on each call, and
 * markRetry() and the deletions rewrite it. m_mutex guards the index and the files, while
 * m_deferred tracks deletions that were promised but have not finished. The lookups, audioData(),
 * markRetry() and deleteItem() wait on m_deferred before they take m_mutex; that order must stay,
 * since a deferred deletion needs the mutex itself.
 */
#include "records/MacVoiceRecoveryStore.h"

#include "core/UsageTelemetry.h"
#include "foundation/Logging.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Paths.h"
#include "foundation/ProcessWide.h"
#include "foundation/Text.h"
#include "foundation/Uuid.h"
#include "records/RecordJson.h"

#include <QFile>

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

// Allocated once and not freed, so code still running at exit can use the slot without meeting a
// destroyed static object.
ProcessWide<std::shared_ptr<MacVoiceRecoveryStore>>& sharedSlot()
{
    static auto* slot = new ProcessWide<std::shared_ptr<MacVoiceRecoveryStore>>;
    return *slot;
}

} // namespace

QJsonObject MacVoiceRecoveryItem::toJson() const
{
    QJsonObject o;
    o.insert(k("id"), id);
    o.insert(k("sessionID"), sessionID);
    o.insert(k("mode"), velliper::toJson(mode));
    o.insert(k("targetLanguage"), targetLanguage);
    o.insert(k("audioFilename"), audioFilename);
    o.insert(k("audioBytes"), audioBytes);
    o.insert(k("audioSeconds"), json::finiteNumber(audioSeconds, k("audioSeconds")));
    recordjson::insertDate(o, k("createdAt"), createdAt);
    o.insert(k("retryCount"), retryCount);
    return o;
}

// All nine keys that toJson() writes are required. The key strings are the format on disk, so
// renaming one, even on both sides, makes existing records unreadable.
MacVoiceRecoveryItem MacVoiceRecoveryItem::fromJson(const QJsonObject& o)
{
    MacVoiceRecoveryItem item;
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

MacVoiceRecoveryStore::MacVoiceRecoveryStore(QString directory)
    : m_index(std::move(directory))
{ }

std::shared_ptr<MacVoiceRecoveryStore> MacVoiceRecoveryStore::shared()
{
    return sharedSlot().getOrCreate(
        [] { return std::make_shared<MacVoiceRecoveryStore>(defaultDirectory()); });
}

void MacVoiceRecoveryStore::setShared(std::shared_ptr<MacVoiceRecoveryStore> store)
{
    sharedSlot().set(std::move(store));
}

QString MacVoiceRecoveryStore::defaultDirectory()
{
    QString base = paths::applicationSupportDirectory();
    if (base.isEmpty())
        base = paths::privateTemporaryDirectory() + u'/'
            + QString::fromUtf16(paths::kApplicationFolderName);
    return base + u'/' + QString::fromUtf16(kFolderName);
}

// Gives the stored record, or nullopt for empty audio and for a save that failed, which is logged
// and reported instead of thrown. The mutex is held throughout, so loading, changing and saving
// the index cannot interleave with another thread's change through this store.
std::optional<MacVoiceRecoveryItem> MacVoiceRecoveryStore::save(const QByteArray& pcmData,
                                                                const QString& sessionID,
                                                                VoiceOutputMode mode,
                                                                const QString& targetLanguage)
{
    if (pcmData.isEmpty())
        return std::nullopt;
    std::lock_guard lock(m_mutex);
    MacVoiceRecoveryItem item;
    item.id = newUuidString();
    item.sessionID = sessionID;
    item.mode = mode;
    item.targetLanguage = targetLanguage;
    item.audioFilename = item.id + u".pcm"_s;
    item.audioBytes = pcmData.size();
    item.audioSeconds = double(pcmData.size()) / VoiceIndexFile::kBytesPerSecond;
    item.createdAt = ReferenceDate::now();

    bool audioWritten = false;
    try {
        // The audio goes first, so that a record is listed only once its file exists. The name
        // comes from a fresh UUID and so does not overwrite another recording.
        paths::writeFileAtomically(*m_index.memberPath(item.audioFilename), pcmData);
        audioWritten = true;
        Loaded loaded = m_index.load<MacVoiceRecoveryItem>();
        QList<MacVoiceRecoveryItem> items = loaded.items;
        // Puts the newest first, an order latestItem() relies on. trim() then shortens the list in
        // place and returns the records it took out.
        items.prepend(item);
        const QList<MacVoiceRecoveryItem> dropped = VoiceIndexFile::trim(items);
        // An index failure gets its own log line and is then rethrown, so that the outer handler
        // removes the new audio. The audio of the dropped records is untouched at this point.
        try {
            m_index.save(items, loaded);
        } catch (const std::exception& error) {
            logIndexSaveFailed(error);
            throw;
        }
        // Only once the index no longer lists them.
        for (const MacVoiceRecoveryItem& old : dropped)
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

QList<MacVoiceRecoveryItem> MacVoiceRecoveryStore::items()
{
    m_deferred.wait();
    std::lock_guard lock(m_mutex);
    return m_index.load<MacVoiceRecoveryItem>().items;
}

std::optional<MacVoiceRecoveryItem> MacVoiceRecoveryStore::item(const QString& id)
{
    m_deferred.wait();
    std::lock_guard lock(m_mutex);
    for (const MacVoiceRecoveryItem& stored : m_index.load<MacVoiceRecoveryItem>().items) {
        if (stored.id == id)
            return stored;
    }
    return std::nullopt;
}

// The index is kept newest first, so the first match is the session's latest recording.
std::optional<MacVoiceRecoveryItem> MacVoiceRecoveryStore::latestItem(const QString& sessionID)
{
    m_deferred.wait();
    std::lock_guard lock(m_mutex);
    for (const MacVoiceRecoveryItem& stored : m_index.load<MacVoiceRecoveryItem>().items) {
        if (stored.sessionID == sessionID)
            return stored;
    }
    return std::nullopt;
}

// Gives nullopt when the file name yields no path in the store's folder or the file cannot be
// opened; an empty file gives empty bytes. Reading under the mutex keeps a deletion through this
// store from removing the file midway.
std::optional<QByteArray> MacVoiceRecoveryStore::audioData(const MacVoiceRecoveryItem& item)
{
    m_deferred.wait();
    const auto path = m_index.memberPath(item.audioFilename);
    if (!path)
        return std::nullopt;
    std::lock_guard lock(m_mutex);
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// Has three outcomes: the counted record once the index is saved, the item unchanged when the
// index has no record with its ID, and nullopt when the index could not be written. An item with
// retryCount 2 comes back with 3.
std::optional<MacVoiceRecoveryItem>
MacVoiceRecoveryStore::markRetry(const MacVoiceRecoveryItem& item)
{
    m_deferred.wait();
    std::lock_guard lock(m_mutex);
    Loaded loaded = m_index.load<MacVoiceRecoveryItem>();
    QList<MacVoiceRecoveryItem> items = loaded.items;
    const auto found = std::find_if(items.begin(), items.end(),
                                    [&](const MacVoiceRecoveryItem& s) { return s.id == item.id; });
    if (found == items.end())
        return item;
    MacVoiceRecoveryItem counted = item;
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

// The ticket is taken when the function is made, not when it runs, so reads started in between
// wait for the deletion. The captured shared pointer keeps the store alive until then, which
// requires the store to be owned by one. deleteNow() is called because deleteItem() would wait for
// the very ticket held here.
std::function<void()> MacVoiceRecoveryStore::deferredDeletion(const QString& id)
{
    return [self = shared_from_this(), id, ticket = m_deferred.begin()] { self->deleteNow(id); };
}

bool MacVoiceRecoveryStore::deleteItem(const QString& id)
{
    m_deferred.wait();
    return deleteNow(id);
}

// Gives true when the record is gone, also when there was none to begin with, and false when the
// index could not be rewritten; in that case the audio is kept.
bool MacVoiceRecoveryStore::deleteNow(const QString& id)
{
    MacVoiceRecoveryItem removed;
    {
        std::lock_guard lock(m_mutex);
        Loaded loaded = m_index.load<MacVoiceRecoveryItem>();
        QList<MacVoiceRecoveryItem> items = loaded.items;
        const auto found = std::find_if(items.cbegin(), items.cend(),
                                        [&](const MacVoiceRecoveryItem& s) { return s.id == id; });
        if (found == items.cend())
            return true;
        removed = *found;
        items.removeIf([&](const MacVoiceRecoveryItem& s) { return s.id == id; });
        try {
            // The index is saved before the audio is removed, so a stop between the two leaves an
            // unlisted file and not a record whose audio is missing.
            m_index.save(items, loaded);
        } catch (const std::exception& error) {
            logIndexSaveFailed(error);
            return false;
        }
        m_index.removeMember(removed.audioFilename);
    }
    qCInfo(lcVoiceRecovery()).noquote()
        << u"[VoiceRecovery] deleted id=%1 session=%2"_s.arg(removed.id, removed.sessionID);
    // Posted after the mutex is released, because an observer that calls back into the store would
    // otherwise block on a mutex that is not recursive. A deletion that found no record posts
    // nothing.
    NotificationCenter::shared().post(QString::fromUtf16(kDidDeleteNotification),
                                      {{u"id"_s, removed.id}});
    return true;
}

} // namespace velliper
