/*
 * Keeps recent recordings on disk, saved as two PCM files plus an entry in a JSON index, and hands
 * them to the report as metadata and archive entries. saveLater() queues a save() on m_saves; the
 * readers items() and archiveFiles() first wait for that queue, then take m_mutex, so they see
 * what was queued before them. save() writes the audio, then the index, and only then deletes what
 * fell out of it, so a failed step does not leave an entry for audio that was never written. The
 * first use of a store also clears leftovers.
 */
#include "records/DiagnosticVoiceStore.h"

#include "core/UsageTelemetry.h"
#include "foundation/Paths.h"
#include "foundation/ProcessWide.h"
#include "foundation/Text.h"
#include "foundation/Uuid.h"
#include "records/RecordJson.h"

#include <QFile>
#include <QSet>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

QString k(const char* key)
{
    return QString::fromLatin1(key);
}

ProcessWide<std::shared_ptr<DiagnosticVoiceStore>>& sharedSlot()
{
    // Allocated once and never deleted, so code still running while static objects are destroyed
    // at exit can use it.
    static auto* slot = new ProcessWide<std::shared_ptr<DiagnosticVoiceStore>>;
    return *slot;
}

double secondsOf(qint64 bytes)
{
    return double(bytes) / VoiceIndexFile::kBytesPerSecond;
}

// One archive name per file, from the safe alphabet. A name that is safe already stays as it is;
// another one whose safe form is taken ("a:b.pcm" beside "a_b.pcm") is numbered ("a_b-2.pcm").
QStringList distinctSafeNames(const QStringList& fileNames)
{
    QSet<QString> taken;
    // Reserves the names that are safe already before another is changed, so the order does not
    // matter: in "a:b.pcm", "a_b.pcm" the first becomes "a_b-2.pcm" although it is seen first.
    // Safe names are not compared with each other, so the caller has to pass distinct ones, as
    // archiveFiles() does.
    for (const QString& name : fileNames) {
        if (DiagnosticZipWriter::safeComponent(name) == name)
            taken.insert(name);
    }
    QStringList names;
    for (const QString& name : fileNames) {
        QString safe = DiagnosticZipWriter::safeComponent(name);
        if (safe != name) {
            const qsizetype dot = safe.lastIndexOf(u'.');
            const QString stem = dot > 0 ? safe.left(dot) : safe;
            const QString extension = dot > 0 ? safe.mid(dot) : QString();
            for (int n = 2; taken.contains(safe); ++n)
                safe = stem + u'-' + QString::number(n) + extension;
            taken.insert(safe);
        }
        names.append(safe);
    }
    return names;
}

} // namespace

// The form stored in the index. fromJson() reads the same keys, so the two have to change
// together; the two audio file keys are also named in openLocked().
QJsonObject DiagnosticVoiceItem::toJson() const
{
    QJsonObject o;
    o.insert(k("id"), id);
    o.insert(k("platform"), platform);
    o.insert(k("source"), source);
    o.insert(k("sessionID"), sessionID);
    o.insert(k("mode"), mode);
    o.insert(k("targetLanguage"), targetLanguage);
    o.insert(k("audioFilename"), audioFilename);
    o.insert(k("audioBytes"), audioBytes);
    o.insert(k("audioSeconds"), json::finiteNumber(audioSeconds, k("audioSeconds")));
    recordjson::insertOptionalString(o, k("processedAudioFilename"), processedAudioFilename);
    if (processedAudioBytes)
        o.insert(k("processedAudioBytes"), *processedAudioBytes);
    recordjson::insertOptionalNumber(o, k("processedAudioSeconds"), processedAudioSeconds);
    o.insert(k("rawText"), rawText);
    o.insert(k("outputText"), outputText);
    recordjson::insertDate(o, k("createdAt"), createdAt);
    return o;
}

DiagnosticVoiceItem DiagnosticVoiceItem::fromJson(const QJsonObject& o)
{
    DiagnosticVoiceItem item;
    item.id = json::requireString(o, k("id"));
    item.platform = json::requireString(o, k("platform"));
    item.source = json::requireString(o, k("source"));
    item.sessionID = json::requireString(o, k("sessionID"));
    item.mode = json::requireString(o, k("mode"));
    item.targetLanguage = json::requireString(o, k("targetLanguage"));
    item.audioFilename = json::requireString(o, k("audioFilename"));
    item.audioBytes = json::requireInt64(o, k("audioBytes"));
    item.audioSeconds = json::requireDouble(o, k("audioSeconds"));
    item.processedAudioFilename = json::optionalString(o, k("processedAudioFilename"));
    item.processedAudioBytes = json::optionalInt64(o, k("processedAudioBytes"));
    item.processedAudioSeconds = json::optionalDouble(o, k("processedAudioSeconds"));
    item.rawText = json::requireString(o, k("rawText"));
    item.outputText = json::requireString(o, k("outputText"));
    item.createdAt = recordjson::requireDate(o, k("createdAt"));
    return item;
}

// The form written into the report, with snake_case keys that nothing here reads back. An absent
// processed value becomes an empty string or 0, so each key is present.
QJsonObject DiagnosticVoiceItem::reportPayload() const
{
    QJsonObject o;
    o.insert(k("id"), id);
    o.insert(k("platform"), platform);
    o.insert(k("source"), source);
    o.insert(k("session_id"), sessionID);
    o.insert(k("mode"), mode);
    o.insert(k("target_language"), targetLanguage);
    o.insert(k("audio_filename"), audioFilename);
    o.insert(k("audio_bytes"), audioBytes);
    o.insert(k("audio_seconds"), audioSeconds);
    o.insert(k("processed_audio_filename"), processedAudioFilename.value_or(QString()));
    o.insert(k("processed_audio_bytes"), processedAudioBytes.value_or(0));
    o.insert(k("processed_audio_seconds"), processedAudioSeconds.value_or(0.0));
    o.insert(k("raw_text"), rawText);
    o.insert(k("output_text"), outputText);
    o.insert(k("created_at"), createdAt.secondsSince1970());
    return o;
}

DiagnosticVoiceStore::DiagnosticVoiceStore(QString directory)
    : m_index(std::move(directory))
{ }

std::shared_ptr<DiagnosticVoiceStore> DiagnosticVoiceStore::shared()
{
    return sharedSlot().getOrCreate(
        [] { return std::make_shared<DiagnosticVoiceStore>(defaultDirectory()); });
}

void DiagnosticVoiceStore::setShared(std::shared_ptr<DiagnosticVoiceStore> store)
{
    sharedSlot().set(std::move(store));
}

QString DiagnosticVoiceStore::defaultDirectory()
{
    QString base = paths::appGroupContainer();
    if (base.isEmpty())
        base = paths::applicationSupportDirectory();
    if (base.isEmpty())
        base = paths::privateTemporaryDirectory();
    return base + u'/' + QString::fromUtf16(kFolderName);
}

void DiagnosticVoiceStore::openLocked()
{
    // The caller holds m_mutex, which guards the flag. It is set before the cleanup runs, so the
    // cleanup is tried once per store object, even if it throws. The two names are the index keys
    // whose values are audio files, so a new file field has to be added here.
    if (!std::exchange(m_opened, true))
        m_index.removeLeftovers({u"audioFilename"_s, u"processedAudioFilename"_s});
}

void DiagnosticVoiceStore::reportSaveFailure(const QString& platform, const QString& sessionID,
                                             VoiceOutputMode mode, qint64 audioBytes,
                                             const std::exception& error)
{
    UsageTelemetry::shared().recordDiagnosticEventAsync(
        platform + u"_diagnostic_voice_save_failed"_s,
        {{u"recording_session_id"_s, sessionID},
         {u"mode"_s, rawValue(mode)},
         {u"error"_s, describeDiagnosticError(error)},
         {u"audio_bytes"_s, QString::number(audioBytes)}},
        true);
}

void DiagnosticVoiceStore::save(const QByteArray& pcmData,
                                const std::optional<QByteArray>& processedPCMData,
                                const QString& platform, const QString& source,
                                const QString& sessionID, VoiceOutputMode mode,
                                const QString& targetLanguage, const QString& rawText,
                                const QString& outputText)
{
    if (pcmData.isEmpty())
        return;
    // m_mutex keeps out other threads using this object, and the index's file lock other writers
    // of the folder. Both are held until the return, so loading, changing and saving the index
    // below is one step.
    std::lock_guard lock(m_mutex);
    openLocked();
    const FileLock writing = m_index.writeLock();
    // Without processed audio the original is stored twice, so a saved item has both files. Both
    // branches are lvalues, so this binds a reference and copies nothing.
    const QByteArray& processed
        = processedPCMData && !processedPCMData->isEmpty() ? *processedPCMData : pcmData;

    DiagnosticVoiceItem item;
    item.id = newUuidString();
    item.platform = platform;
    item.source = source;
    item.sessionID = sessionID;
    item.mode = rawValue(mode);
    item.targetLanguage = targetLanguage;
    item.audioFilename = item.id + u"-original.pcm"_s;
    item.audioBytes = pcmData.size();
    item.audioSeconds = secondsOf(pcmData.size());
    item.processedAudioFilename = item.id + u"-processed.pcm"_s;
    item.processedAudioBytes = processed.size();
    item.processedAudioSeconds = secondsOf(processed.size());
    item.rawText = rawText;
    item.outputText = outputText;
    item.createdAt = ReferenceDate::now();

    // Both files are named after the fresh id, so this does not touch another recording. It runs
    // even when only the first write succeeded.
    const auto removeAudio = [&] {
        m_index.removeMember(item.audioFilename);
        m_index.removeMember(*item.processedAudioFilename);
    };
    try {
        paths::writeFileAtomically(*m_index.memberPath(item.audioFilename), pcmData);
        paths::writeFileAtomically(*m_index.memberPath(*item.processedAudioFilename), processed);
    } catch (const std::exception& error) {
        removeAudio();
        reportSaveFailure(platform, sessionID, mode, pcmData.size(), error);
        return;
    }

    Loaded loaded = m_index.load<DiagnosticVoiceItem>();
    QList<DiagnosticVoiceItem> items = loaded.items;
    // Newest first: items() and archiveFiles() take their limit from the front, so appending would
    // make them give the oldest.
    items.prepend(item);
    const QList<DiagnosticVoiceItem> dropped = VoiceIndexFile::trim(items);
    try {
        m_index.save(items, loaded);
    } catch (const std::exception& error) {
        // Audio that no index lists would never be reported, only kept.
        removeAudio();
        UsageTelemetry::shared().recordDiagnosticEventAsync(
            u"diagnostic_voice_index_failed"_s, {{u"error"_s, describeDiagnosticError(error)}},
            false);
        reportSaveFailure(platform, sessionID, mode, pcmData.size(), error);
        return;
    }
    // Only once the new index is saved: deleting earlier and then failing to save would leave the
    // old index listing files that are gone.
    for (const DiagnosticVoiceItem& old : dropped) {
        m_index.removeMember(old.audioFilename);
        if (old.processedAudioFilename)
            m_index.removeMember(*old.processedAudioFilename);
    }

    // The event carries the lengths of the two texts, counted in graphemes, and not the texts.
    UsageTelemetry::shared().recordDiagnosticEventAsync(
        platform + u"_diagnostic_voice_saved"_s,
        {{u"recording_session_id"_s, sessionID},
         {u"diagnostic_voice_id"_s, item.id},
         {u"mode"_s, item.mode},
         {u"audio_bytes"_s, QString::number(item.audioBytes)},
         {u"audio_seconds"_s, formatFixed3(item.audioSeconds)},
         {u"processed_audio_bytes"_s, QString::number(*item.processedAudioBytes)},
         {u"processed_audio_seconds"_s, formatFixed3(*item.processedAudioSeconds)},
         {u"raw_text_len"_s, QString::number(graphemeCount(rawText))},
         {u"output_text_len"_s, QString::number(graphemeCount(outputText))}},
        false);
}

void DiagnosticVoiceStore::saveLater(QByteArray pcmData, std::optional<QByteArray> processedPCMData,
                                     QString platform, QString source, QString sessionID,
                                     VoiceOutputMode mode, QString targetLanguage, QString rawText,
                                     QString outputText)
{
    if (pcmData.isEmpty())
        return;
    // shared_from_this() keeps the store alive until the save has run; it throws std::bad_weak_ptr
    // if no shared_ptr owns the store. The task holds copies of the arguments, since the
    // parameters may be gone by then; Qt's byte arrays share their data, so the audio itself is
    // not duplicated.
    m_saves.post([self = shared_from_this(), pcmData, processedPCMData, platform, source, sessionID,
                  mode, targetLanguage, rawText, outputText] {
        self->save(pcmData, processedPCMData, platform, source, sessionID, mode, targetLanguage,
                   rawText, outputText);
    });
}

QList<DiagnosticVoiceItem> DiagnosticVoiceStore::items(int limit)
{
    // Has to come before the lock: a queued save() needs m_mutex, so waiting while holding it
    // would never end.
    m_saves.wait();
    std::lock_guard lock(m_mutex);
    openLocked();
    // A negative limit gives an empty list; passed on as it is, mid() would take -1 as "to the
    // end".
    return m_index.load<DiagnosticVoiceItem>().items.mid(0, std::max(limit, 0));
}

QJsonArray DiagnosticVoiceStore::metadataPayload(int limit)
{
    QJsonArray payload;
    for (const DiagnosticVoiceItem& item : items(limit))
        payload.append(item.reportPayload());
    return payload;
}

QList<DiagnosticZipEntry> DiagnosticVoiceStore::archiveFiles(int limit)
{
    m_saves.wait();
    std::lock_guard lock(m_mutex);
    openLocked();
    QStringList fileNames;
    QList<std::shared_ptr<QFile>> files;
    const auto add = [&](const QString& fileName) {
        const auto path = m_index.memberPath(fileName);
        // A name that gives no path or was added already is skipped, which keeps the names
        // distinct for distinctSafeNames().
        if (!path || fileNames.contains(fileName))
            return;
        auto file = std::make_shared<QFile>(*path);
        // An empty or unreadable recording is left out of the archive, though metadataPayload()
        // still lists it. The files are opened under the lock, and on Unix an open file stays
        // readable even if a later save() deletes it.
        if (!file->open(QIODevice::ReadOnly) || file->size() <= 0)
            return;
        fileNames.append(fileName);
        files.append(std::move(file));
    };
    for (const DiagnosticVoiceItem& item :
         m_index.load<DiagnosticVoiceItem>().items.mid(0, std::max(limit, 0))) {
        add(item.audioFilename);
        if (item.processedAudioFilename)
            add(*item.processedAudioFilename);
    }
    const QStringList names = distinctSafeNames(fileNames);
    QList<DiagnosticZipEntry> entries;
    // Index i pairs a name with its file, since add() extends both lists together and
    // distinctSafeNames() gives one name per input in the same order.
    for (qsizetype i = 0; i < files.size(); ++i)
        entries.append(DiagnosticZipEntry::fromDevice(u"audio/"_s + names[i], files[i]));
    return entries;
}

} // namespace velliper
