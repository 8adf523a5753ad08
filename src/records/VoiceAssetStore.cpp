/*
 * Keeps voice asset records as JSON files, with an in-memory index that is filled by the first
 * query over the whole folder. Public operations take the mutex through lockOpened() and then use
 * the *Locked helpers, which rely on it being held. A change goes to its file first and to the
 * index second, so a failed write leaves the index as it was. Sync rests on two dates in each
 * record: upsert() moves modifiedAt forward, pendingForSync() hands out the records whose syncedAt
 * lags, and markSynced() or mergeRemote() brings syncedAt level again.
 */
#include "records/VoiceAssetStore.h"

#include "core/UsageTelemetry.h"
#include "foundation/Error.h"
#include "foundation/Json.h"
#include "foundation/Paths.h"
#include "foundation/ProcessWide.h"
#include "foundation/Uuid.h"
#include "records/RecordJson.h"

#include <QDir>
#include <QFile>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

ProcessWide<std::shared_ptr<VoiceAssetStore>>& sharedSlot()
{
    // The slot is allocated once and never deleted, so code that runs while other statics are
    // destroyed at exit can still reach it.
    static auto* slot = new ProcessWide<std::shared_ptr<VoiceAssetStore>>;
    return *slot;
}

QString normalized(const QString& value, const QString& fallback)
{
    const QString trimmed = value.trimmed();
    return trimmed.isEmpty() ? fallback : trimmed;
}

// Turns a blank value into an absent one: "  " gives nothing and " a " gives "a". upsert() uses it
// so that no blank recoveryTaskID is stored.
std::optional<QString> optionalNormalized(const std::optional<QString>& value)
{
    if (!value)
        return std::nullopt;
    const QString trimmed = value->trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

void recordFailure(const char* event, const DiagnosticAttributes& attributes)
{
    UsageTelemetry::shared().recordDiagnosticEventAsync(QString::fromLatin1(event), attributes,
                                                        false);
}

// Newest first: the later generatedAt, then the later modifiedAt.
bool newerFirst(const VoiceAssetItem& a, const VoiceAssetItem& b)
{
    if (a.generatedAt != b.generatedAt)
        return a.generatedAt > b.generatedAt;
    return a.modifiedAt > b.modifiedAt;
}

bool isPending(const VoiceAssetItem& item)
{
    // A record synced at 100 and modified at 120 is pending; with both dates at 120 it is not.
    // That equality is what markSynced() and mergeRemote() set.
    return !item.syncedAt || *item.syncedAt < item.modifiedAt;
}

// Copies of the first max(limit, 1) records in `less` order; records with equal keys keep their
// order in `records`. Only the prefix is sorted.
template<typename Less>
QList<VoiceAssetItem> firstInOrder(std::vector<const VoiceAssetItem*> records, int limit, Less less)
{
    // The limit is raised to 1 before the cast, because a negative int would become a huge size_t.
    // With three records, a limit of -5 gives one and a limit of 10 gives three.
    const auto count = std::min<size_t>(records.size(), size_t(std::max(limit, 1)));
    std::vector<size_t> positions(records.size());
    for (size_t i = 0; i < positions.size(); ++i)
        positions[i] = i;
    // partial_sort is not stable, so positions are sorted instead of the pointers themselves; the
    // position then serves as the last key and no two elements compare equal.
    std::partial_sort(positions.begin(), positions.begin() + qsizetype(count), positions.end(),
                      [&](size_t a, size_t b) {
                          if (less(*records[a], *records[b]))
                              return true;
                          if (less(*records[b], *records[a]))
                              return false;
                          return a < b;
                      });
    QList<VoiceAssetItem> result;
    result.reserve(qsizetype(count));
    for (size_t i = 0; i < count; ++i)
        result.append(*records[positions[i]]);
    return result;
}

} // namespace

VoiceAssetStore::VoiceAssetStore(QString directory)
    : m_directory(std::move(directory))
{ }

std::shared_ptr<VoiceAssetStore> VoiceAssetStore::shared()
{
    return sharedSlot().getOrCreate(
        [] { return std::make_shared<VoiceAssetStore>(defaultDirectory()); });
}

void VoiceAssetStore::setShared(std::shared_ptr<VoiceAssetStore> store)
{
    sharedSlot().set(std::move(store));
}

QString VoiceAssetStore::defaultDirectory()
{
    QString base = paths::applicationSupportDirectory();
    if (base.isEmpty())
        base = paths::privateTemporaryDirectory() + u'/'
            + QString::fromUtf16(paths::kApplicationFolderName);
    return base + u'/' + QString::fromUtf16(kFolderName);
}

// Trims first and judges the trimmed text: " abc " gives "abc", while "a/b" and ".abc" give
// nothing. Length is counted in UTF-8 bytes, so 250 plus the five of ".json" makes 255; an id of
// 100 Chinese characters takes 300 bytes and is refused.
std::optional<QString> VoiceAssetStore::sanitizedID(const std::optional<QString>& id)
{
    if (!id)
        return std::nullopt;
    const QString trimmed = id->trimmed();
    // A leading dot would make the file hidden, and the listing in indexLocked() leaves hidden
    // files out.
    if (trimmed.isEmpty() || trimmed.startsWith(u'.') || trimmed.contains(u".."_s))
        return std::nullopt;
    for (const QChar refused : {QChar(u'/'), QChar(u'\\'), QChar(u':'), QChar(0)}) {
        if (trimmed.contains(refused))
            return std::nullopt;
    }
    // "<id>.json" must fit in one file name.
    if (trimmed.toUtf8().size() > 250)
        return std::nullopt;
    return trimmed;
}

// The id becomes part of the path as it is. No check is made here, so cleaning it is the caller's
// part.
QString VoiceAssetStore::filePath(const QString& id) const
{
    return m_directory + u'/' + id + u".json"_s;
}

// A file that cannot be opened and one that cannot be decoded both count as absent, so one bad
// file does not stop indexLocked() from reading the others.
std::optional<VoiceAssetItem> VoiceAssetStore::readFile(const QString& id) const
{
    QFile file(filePath(id));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    try {
        return VoiceAssetItem::fromJson(json::parseObject(file.readAll()));
    } catch (const Error&) {
        return std::nullopt;
    }
}

void VoiceAssetStore::writeFile(const VoiceAssetItem& item) const
{
    // Held until the function returns, so the lock spans the whole atomic write and a clean-up
    // elsewhere does not take its temporary copy.
    const FileLock writing = paths::lockFolderForWriting(m_directory);
    paths::writeFileAtomically(filePath(item.id), recordjson::prettyBytes(item.toJson()));
}

// The caller must keep the returned lock in a variable for as long as it uses the index; dropping
// it releases the mutex at once.
std::unique_lock<std::mutex> VoiceAssetStore::lockOpened()
{
    std::unique_lock lock(m_mutex);
    if (!std::exchange(m_opened, true))
        paths::removeTemporaryCopiesOfDeadWriters(m_directory);
    return lock;
}

// The returned reference points into m_index, so it may be used only while the mutex is held.
const VoiceAssetStore::Index& VoiceAssetStore::indexLocked()
{
    if (m_index)
        return *m_index;
    Index index;
    const QDir folder(m_directory);
    // Hidden files are left out by default; links are not followed.
    const QStringList names
        = folder.entryList(QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::NoSort);
    index.reserve(names.size());
    for (const QString& name : names) {
        // A file named just ".json" has five characters and would leave an empty id.
        if (!name.endsWith(u".json"_s) || name.size() <= 5)
            continue;
        // The file name serves only to find the file; the key is the id inside the record.
        if (auto item = readFile(name.chopped(5)))
            index.insert(item->id, std::move(*item));
    }
    // Built in a local and moved in whole, so m_index is either absent or complete. The other
    // helpers rely on that.
    m_index = std::move(index);
    return *m_index;
}

// Once the index is loaded, a miss in it is final and the folder is not tried. The result is a
// copy, so changing it does not touch the index.
std::optional<VoiceAssetItem> VoiceAssetStore::storedLocked(const QString& id) const
{
    if (m_index) {
        const auto found = m_index->constFind(id);
        return found == m_index->constEnd() ? std::nullopt : std::optional<VoiceAssetItem>(*found);
    }
    return readFile(id);
}

// Does nothing before the index is loaded. Creating it here with one entry would make
// indexLocked() take it for the whole folder; the later build reads the written file anyway.
void VoiceAssetStore::rememberLocked(const VoiceAssetItem& item)
{
    if (m_index)
        m_index->insert(item.id, item);
}

// Returns copies, so the caller can go on using them after the mutex is released.
QList<VoiceAssetItem> VoiceAssetStore::loadAllLocked(bool includeDeleted)
{
    const Index& index = indexLocked();
    QList<VoiceAssetItem> records;
    records.reserve(index.size());
    for (const VoiceAssetItem& item : index) {
        if (includeDeleted || !item.deletedAt)
            records.append(item);
    }
    return records;
}

std::optional<VoiceAssetItem> VoiceAssetStore::upsert(const VoiceAssetUpsertInput& input)
{
    const auto lock = lockOpened();
    try {
        // Checked on every write, since the constructor and the reading operations do not create
        // the folder.
        if (!paths::ensurePrivateDirectory(m_directory))
            throw Error(QString::fromUtf16(kCocoaErrorDomain), 513, u"无法创建文件夹"_s);
        // An absent, blank or refused id all lead to a new UUID, so the caller has to take the id
        // from the returned record.
        const QString id = sanitizedID(input.id).value_or(newUuidString());
        // Read before the new record is built, because generatedAt and syncedAt are carried over
        // from it; the other fields come from the input or are set anew.
        const std::optional<VoiceAssetItem> existing = storedLocked(id);

        VoiceAssetItem item;
        item.id = id;
        item.accountID = input.accountID;
        item.platform = input.platform;
        item.source = normalized(input.source, QString::fromUtf16(kDefaultSource));
        // Without a capture session the record's own id takes its place, so the field is never
        // blank.
        item.captureSessionID = normalized(input.captureSessionID, id);
        item.mode = input.mode.trimmed();
        item.targetLanguage = input.targetLanguage.trimmed();
        item.rawTranscript = input.rawTranscript.trimmed();
        item.processedText = input.processedText.trimmed();
        item.displayText = input.displayText.trimmed();
        item.assetStatus = input.assetStatus;
        item.recoveryTaskID = optionalNormalized(input.recoveryTaskID);
        item.hasRecoverableAudio = input.hasRecoverableAudio;
        item.audioSeconds = input.audioSeconds;
        item.audioRetention = input.audioRetention;
        item.ingestionStatus = input.ingestionStatus;
        item.generatedAt = existing ? existing->generatedAt : input.generatedAt;
        item.modifiedAt = ReferenceDate::now();
        // Keeping the old syncedAt beside a new modifiedAt is what makes the record pending:
        // synced at 100 and stored again at 150, it is sent again.
        item.syncedAt = existing ? existing->syncedAt : std::nullopt;

        writeFile(item);
        rememberLocked(item);
        return item;
    } catch (const std::exception& error) {
        recordFailure("voice_asset_upsert_failed",
                      {{u"platform"_s, rawValue(input.platform)},
                       {u"status"_s, rawValue(input.assetStatus)},
                       {u"error"_s, describeDiagnosticError(error)}});
        return std::nullopt;
    }
}

QList<VoiceAssetItem> VoiceAssetStore::list(int limit, bool includeDeleted)
{
    const auto lock = lockOpened();
    // These pointers lead into the index. They stay valid because the mutex is held until
    // firstInOrder() has copied the chosen records.
    std::vector<const VoiceAssetItem*> records;
    for (const VoiceAssetItem& item : indexLocked()) {
        if (includeDeleted || !item.deletedAt)
            records.push_back(&item);
    }
    return firstInOrder(std::move(records), limit, newerFirst);
}

QList<VoiceAssetItem> VoiceAssetStore::all(bool includeDeleted)
{
    const auto lock = lockOpened();
    return loadAllLocked(includeDeleted);
}

std::optional<VoiceAssetItem> VoiceAssetStore::item(const QString& id)
{
    const auto safe = sanitizedID(id);
    if (!safe)
        return std::nullopt;
    const auto lock = lockOpened();
    return storedLocked(*safe);
}

std::optional<VoiceAssetItem>
VoiceAssetStore::firstWithRecoveryTaskID(const QString& recoveryTaskID)
{
    const QString wanted = recoveryTaskID.trimmed();
    if (wanted.isEmpty())
        return std::nullopt;
    const auto lock = lockOpened();
    for (const VoiceAssetItem& item : indexLocked()) {
        // An absent recoveryTaskID compares unequal to any text, so records without one are passed
        // over.
        if (item.recoveryTaskID == wanted)
            return item;
    }
    return std::nullopt;
}

// Ranks two kinds of match in one pass. A recoveryTaskID match returns at once, while the first
// capture session match is only remembered, so it cannot win over a better match that comes later
// in the hash's arbitrary order.
std::optional<VoiceAssetItem> VoiceAssetStore::firstOfRecording(const QString& recordingID)
{
    const QString wanted = recordingID.trimmed();
    if (wanted.isEmpty())
        return std::nullopt;
    const auto lock = lockOpened();
    const VoiceAssetItem* named = nullptr;
    for (const VoiceAssetItem& item : indexLocked()) {
        if (item.recoveryTaskID == wanted)
            return item;
        if (!named && item.captureSessionID == wanted)
            named = &item;
    }
    return named ? std::optional(*named) : std::nullopt;
}

QList<VoiceAssetItem> VoiceAssetStore::pendingForSync(int limit)
{
    const auto lock = lockOpened();
    std::vector<const VoiceAssetItem*> pending;
    for (const VoiceAssetItem& item : indexLocked()) {
        if (isPending(item))
            pending.push_back(&item);
    }
    // Taking the oldest change first keeps a small limit from passing over old records: with
    // changes at 10, 20 and 30, a limit of 2 gives 10 and 20. Deleted records are not filtered
    // out.
    return firstInOrder(std::move(pending), limit,
                        [](const VoiceAssetItem& a, const VoiceAssetItem& b) {
                            return a.modifiedAt < b.modifiedAt;
                        });
}

void VoiceAssetStore::markSynced(const QList<VoiceAssetItem>& uploaded)
{
    if (uploaded.isEmpty())
        return;
    const auto lock = lockOpened();
    for (const VoiceAssetItem& copy : uploaded) {
        const auto safe = sanitizedID(copy.id);
        if (!safe)
            continue;
        std::optional<VoiceAssetItem> stored = storedLocked(*safe);
        // A record changed since the copy was taken stays pending.
        if (!stored || stored->modifiedAt != copy.modifiedAt)
            continue;
        // Uses the record's own modifiedAt and not the current time, so the two dates are equal
        // and isPending() turns false.
        stored->syncedAt = stored->modifiedAt;
        // Each record has its own try block, so one failed write does not keep the rest from being
        // confirmed.
        try {
            writeFile(*stored);
            rememberLocked(*stored);
        } catch (const std::exception& error) {
            recordFailure("voice_asset_mark_synced_failed",
                          {{u"platform"_s, rawValue(stored->platform)},
                           {u"asset_id"_s, stored->id},
                           {u"error"_s, describeDiagnosticError(error)}});
        }
    }
}

bool VoiceAssetStore::mergeRemote(const VoiceAssetItem& remote)
{
    // The service's id names the file as it is, so it must already be in its clean form.
    if (sanitizedID(remote.id) != remote.id)
        return false;
    const auto lock = lockOpened();
    try {
        if (!paths::ensurePrivateDirectory(m_directory))
            throw Error(QString::fromUtf16(kCocoaErrorDomain), 513, u"无法创建文件夹"_s);
        const std::optional<VoiceAssetItem> local = storedLocked(remote.id);
        // On equal dates the service's record wins: a local change at 200 is kept against a remote
        // one at 150, but replaced by one at 200.
        if (local && local->modifiedAt > remote.modifiedAt)
            return false;
        // The service's record replaces the local one as a whole; no fields are combined. The
        // level syncedAt keeps it from being sent back as pending.
        VoiceAssetItem merged = remote;
        merged.syncedAt = remote.modifiedAt;
        writeFile(merged);
        rememberLocked(merged);
        return true;
    } catch (const std::exception& error) {
        recordFailure("voice_asset_merge_remote_failed",
                      {{u"platform"_s, rawValue(remote.platform)},
                       {u"asset_id"_s, remote.id},
                       {u"error"_s, describeDiagnosticError(error)}});
        return false;
    }
}

} // namespace velliper
