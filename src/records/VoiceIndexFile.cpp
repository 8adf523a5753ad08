#include "records/VoiceIndexFile.h"

#include "foundation/Json.h"
#include "foundation/Paths.h"
#include "records/RecordJson.h"

#include <QFile>
#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace velliper {

VoiceIndexFile::VoiceIndexFile(QString directory)
    : m_directory(std::move(directory))
{ }

QString VoiceIndexFile::indexPath() const
{
    return m_directory + u"/index.json"_s;
}

QString VoiceIndexFile::asidePath() const
{
    return m_directory + u"/index.json.bad"_s;
}

std::optional<QString> VoiceIndexFile::memberPath(const QString& fileName) const
{
    if (!paths::isSafePathComponent(fileName))
        return std::nullopt;
    return m_directory + u'/' + fileName;
}

void VoiceIndexFile::removeMember(const QString& fileName) const
{
    if (const auto path = memberPath(fileName))
        QFile::remove(*path);
}

VoiceIndexFile::RawFile VoiceIndexFile::readRaw() const
{
    RawFile raw;
    QFile file(indexPath());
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
        raw.damaged = true;
    }
    return raw;
}

void VoiceIndexFile::write(const QJsonArray& records, bool keepAside,
                           const QByteArray& original) const
{
    if (keepAside) {
        if (!original.isEmpty()) {
            paths::writeFileAtomically(asidePath(), original);
        } else if (QFile::exists(indexPath())) {
            QFile::remove(asidePath());
            QFile::rename(indexPath(), asidePath());
        }
    }
    paths::writeFileAtomically(indexPath(), recordjson::prettyBytes(records));
}

} // namespace velliper
