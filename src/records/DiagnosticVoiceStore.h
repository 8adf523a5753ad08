#pragma once

#include "core/VoiceOutputMode.h"
#include "records/BackgroundWrites.h"
#include "records/DiagnosticZipWriter.h"
#include "records/ReferenceDate.h"
#include "records/VoiceIndexFile.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

namespace velliper {

// One diagnostic recording: the audio as captured and as recognition was given it. Every key is
// required when reading but the three processed-audio keys, which are left out when absent.
struct DiagnosticVoiceItem
{
    QString id; // upper-case UUID
    QString platform; // the writer's platform word (kStoredDiagnosticPlatform)
    QString source; // the writer's source word (kStoredDictationSource)
    QString sessionID;
    QString mode; // a VoiceOutputMode raw value
    QString targetLanguage;
    QString audioFilename; // "<id>-original.pcm"
    qint64 audioBytes = 0;
    double audioSeconds = 0;
    std::optional<QString> processedAudioFilename; // "<id>-processed.pcm"
    std::optional<qint64> processedAudioBytes;
    std::optional<double> processedAudioSeconds;
    QString rawText;
    QString outputText;
    ReferenceDate createdAt;

    QJsonObject toJson() const; // throws JsonEncodingError for a value that is not finite
    static DiagnosticVoiceItem fromJson(const QJsonObject& object); // throws JsonDecodingError
    // The 15-key description of the diagnostic report (dates since 1970, absent values as "" or 0).
    QJsonObject reportPayload() const;

    bool operator==(const DiagnosticVoiceItem&) const = default;
};

// The newest 20 dictations as pairs of original and processed audio (16 kHz mono s16le) with
// their texts, for the local diagnostic report. Kept in the app-group container.
//
// Every operation re-reads the index, is synchronous and thread-safe (one mutex), except
// saveLater(), which returns at once; every read waits for the saves handed over before it. Records
// that cannot be read are skipped one by one; an index that could not be read whole is kept as
// "index.json.bad" before it is replaced. A save whose index cannot be written is a failed save
// (its audio is removed again). Nothing throws; failures are diagnostic events. The process-wide
// instance lives for the process.
//
// The first operation of a store removes what writers that died left in its folder: temporary
// copies and audio that no record names (nothing of a write in progress: writers hold the
// folder's lock). Audio names that are the folder's own files (the index, its copy aside,
// temporary copies) are refused.
class DiagnosticVoiceStore : public std::enable_shared_from_this<DiagnosticVoiceStore>
{
public:
    static constexpr char16_t kFolderName[] = u"DiagnosticVoice";

    explicit DiagnosticVoiceStore(QString directory);

    static std::shared_ptr<DiagnosticVoiceStore> shared();
    static void setShared(std::shared_ptr<DiagnosticVoiceStore> store);
    // "DiagnosticVoice" in the app-group container, else the application's data folder, else
    // the private temporary folder.
    static QString defaultDirectory();

    const QString& directory() const { return m_index.directory(); }

    // Keeps one pair; empty processed audio stands for a copy of the original. Does nothing for
    // empty original audio. Events: "<platform>_diagnostic_voice_saved", or
    // "<platform>_diagnostic_voice_save_failed" (uploaded at once).
    void save(const QByteArray& pcmData, const std::optional<QByteArray>& processedPCMData,
              const QString& platform, const QString& source, const QString& sessionID,
              VoiceOutputMode mode, const QString& targetLanguage, const QString& rawText,
              const QString& outputText);

    // save() on the background pool, so that a dictation's result need not wait for the disk.
    // The store must be owned by a shared pointer.
    void saveLater(QByteArray pcmData, std::optional<QByteArray> processedPCMData, QString platform,
                   QString source, QString sessionID, VoiceOutputMode mode, QString targetLanguage,
                   QString rawText, QString outputText);

    // The newest `limit` records, newest first.
    QList<DiagnosticVoiceItem> items(int limit);
    // Their report descriptions.
    QJsonArray metadataPayload(int limit);
    // The audio of the newest `limit` records as archive members "audio/<file>", each record's
    // original before its processed file, each file once. Names outside the archive's safe
    // alphabet are made safe and kept distinct from every other member (numbered "-2", "-3"
    // before the extension where they would meet one). The files are opened here, so a member
    // stays readable while the archive is written even if a later save drops its record;
    // missing, unreadable and empty files are left out.
    QList<DiagnosticZipEntry> archiveFiles(int limit);

private:
    using Loaded = VoiceIndexFile::Loaded<DiagnosticVoiceItem>;

    // The opening clean-up, once; under m_mutex.
    void openLocked();

    void reportSaveFailure(const QString& platform, const QString& sessionID, VoiceOutputMode mode,
                           qint64 audioBytes, const std::exception& error);

    VoiceIndexFile m_index;
    std::mutex m_mutex;
    bool m_opened = false; // under m_mutex
    BackgroundWrites m_saves;
};

} // namespace velliper
