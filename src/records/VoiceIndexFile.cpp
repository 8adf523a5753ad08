/*
 * Reads and replaces a folder's JSON index, guards the names of the files beside it, and clears up
 * after writers that died. Reading reports damage as a flag together with the raw bytes instead of
 * throwing, and write() uses both to keep the old content aside. Callers that change the folder
 * hold writeLock() around the whole load, edit and save, because write() takes no lock itself.
 */
#include "records/VoiceIndexFile.h"

#include "foundation/Json.h"
#include "foundation/Paths.h"
#include "records/RecordJson.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

using namespace Qt::StringLiterals;

namespace velliper {

VoiceIndexFile::VoiceIndexFile(QString directory)
    : m_directory(std::move(directory))
{ }

namespace {

const QString kIndexName = u"index.json"_s;
const QString kAsideName = u"index.json.bad"_s;

} // namespace

QString VoiceIndexFile::indexPath() const
{
    return m_directory + u'/' + kIndexName;
}

QString VoiceIndexFile::asidePath() const
{
    return m_directory + u'/' + kAsideName;
}

std::optional<QString> VoiceIndexFile::memberPath(const QString& fileName) const
{
    if (!paths::isSafePathComponent(fileName))
        return std::nullopt;
    // Deleting a record must never take the index with it.
    if (fileName == kIndexName || fileName == kAsideName || paths::isTemporaryCopyName(fileName))
        return std::nullopt;
    return m_directory + u'/' + fileName;
}

FileLock VoiceIndexFile::writeLock() const
{
    return paths::lockFolderForWriting(m_directory);
}

VoiceIndexFile::Leftovers VoiceIndexFile::removeLeftovers(const QStringList& audioKeys) const
{
    Leftovers removed;
    const FileLock lock = FileLock::onFolder(m_directory, FileLock::Mode::TryOnce);
    if (!lock.held())
        return removed; // missing, or a writer is at work: the next opening cleans up
    removed.temporaries = paths::removeTemporaryCopiesIn(m_directory);

    QSet<QString> named;
    // Stays true only while everything that could name audio has been understood. One record that
    // is not an object, or one name that is not text, is enough to keep all unnamed audio.
    bool allRead = true;
    for (const QString& path : {indexPath(), asidePath()}) {
        const RawFile file = readRaw(path);
        allRead = allRead && !file.damaged;
        for (const QJsonValue& record : file.records) {
            allRead = allRead && record.isObject();
            for (const QString& key : audioKeys) {
                const QJsonValue name = record.toObject().value(key);
                // An absent key is fine, since such a record names no audio under it; a number or
                // null there leaves the name unknown.
                allRead = allRead && (name.isUndefined() || name.isString());
                named.insert(name.toString());
            }
        }
    }
    const QStringList audio = QDir(m_directory).entryList({u"*.pcm"_s}, QDir::Files | QDir::Hidden);
    for (const QString& name : audio) {
        if (named.contains(name))
            continue;
        if (!allRead)
            removed.unclaimed.append(name);
        else if (QFile::remove(m_directory + u'/' + name))
            ++removed.audio;
    }
    return removed;
}

void VoiceIndexFile::removeMember(const QString& fileName) const
{
    if (const auto path = memberPath(fileName))
        QFile::remove(*path);
}

VoiceIndexFile::RawFile VoiceIndexFile::readRaw() const
{
    return readRaw(indexPath());
}

VoiceIndexFile::RawFile VoiceIndexFile::readRaw(const QString& path)
{
    RawFile raw;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // Missing: an empty index. Present but unreadable: empty too, and moved aside on the
        // next write rather than overwritten.
        raw.damaged = file.exists();
        return raw;
    }
    raw.bytes = file.readAll();
    try {
        raw.records = json::parseArray(raw.bytes);
    } catch (const JsonDecodingError&) {
        // The bytes stay in the result, so that a later write() can store them aside.
        raw.damaged = true;
    }
    return raw;
}

void VoiceIndexFile::write(const QJsonArray& records, bool keepAside,
                           const QByteArray& original) const
{
    // Bytes that were read are written out as the copy. With none, the file itself is renamed,
    // which works even when its content could not be read.
    if (keepAside) {
        if (!original.isEmpty()) {
            paths::writeFileAtomically(asidePath(), original);
        } else if (QFile::exists(indexPath())) {
            // QFile::rename() does not replace an existing file, so an older copy has to go first.
            QFile::remove(asidePath());
            QFile::rename(indexPath(), asidePath());
        }
    }
    paths::writeFileAtomically(indexPath(), recordjson::prettyBytes(records));
}

} // namespace velliper
