#include "dictionary/InputMethodDictionarySnapshotStore.h"

#include "foundation/Error.h"
#include "foundation/Json.h"
#include "foundation/Paths.h"
#include "foundation/Uuid.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace velliper {

std::mutex& InputMethodDictionarySnapshotStore::lock()
{
    static std::mutex mutex;
    return mutex;
}

std::optional<QString> InputMethodDictionarySnapshotStore::folderPath(bool createDirectory)
{
    const QString dataHome = paths::dataHome();
    if (dataHome.isEmpty())
        return std::nullopt;
    const QString folder
        = dataHome + u'/' + QString::fromUtf16(paths::kApplicationFolderName) + u"/InputMethod"_s;
    if (createDirectory)
        paths::ensurePrivateDirectory(folder);
    return folder;
}

std::optional<QString> InputMethodDictionarySnapshotStore::snapshotPath(bool createDirectory)
{
    const auto folder = folderPath(createDirectory);
    if (!folder)
        return std::nullopt;
    return *folder + u'/' + QString::fromUtf16(kFileName);
}

// Written by hand: building QJsonDocument trees costs tens of milliseconds for a large dictionary,
// and the file is rewritten on every change.
QByteArray InputMethodDictionarySnapshotStore::encode(const std::vector<DictionaryPhrase>& phrases)
{
    using json::appendString;
    QByteArray out;
    out.reserve(qsizetype(phrases.size()) * 192 + 2);
    out += '[';
    for (size_t index = 0; index < phrases.size(); ++index) {
        const DictionaryPhrase& phrase = phrases[index];
        if (index > 0)
            out += ',';
        out += "{\"id\":";
        appendString(out, uuidString(phrase.id));
        out += ",\"trigger\":";
        appendString(out, phrase.trigger);
        out += ",\"text\":";
        appendString(out, phrase.text);
        out += ",\"pronunciationAliases\":[";
        for (qsizetype i = 0; i < phrase.pronunciationAliases.size(); ++i) {
            if (i > 0)
                out += ',';
            out += '[';
            const auto& alias = phrase.pronunciationAliases[i];
            for (qsizetype j = 0; j < alias.size(); ++j) {
                if (j > 0)
                    out += ',';
                appendString(out, alias[j]);
            }
            out += ']';
        }
        out += "],\"priority\":";
        out += QByteArray::number(phrase.priority);
        out += ",\"usageCount\":";
        out += QByteArray::number(phrase.usageCount);
        out += ",\"disabled\":";
        out += phrase.disabled ? "true" : "false";
        out += ",\"source\":";
        appendString(out, phrase.source);
        out += ",\"modifiedAt\":";
        if (!std::isfinite(phrase.modifiedAt)) // the path is made only for the error
            throw JsonEncodingError(u'[' + QString::number(index) + u"].modifiedAt"_s);
        json::appendNumber(out, phrase.modifiedAt, QString());
        out += '}';
    }
    out += ']';
    return out;
}

void InputMethodDictionarySnapshotStore::writeSnapshotFile(
    const QString& fileName, const std::function<QByteArray()>& encode)
{
    const auto folder = folderPath(true);
    if (!folder)
        return;
    try {
        paths::writeFileAtomically(*folder + u'/' + fileName, encode());
    } catch (const Error&) {
        // The reader keeps the previous snapshot.
    }
}

void InputMethodDictionarySnapshotStore::save(const std::vector<DictionaryPhrase>& phrases)
{
    std::lock_guard guard(lock());
    writeSnapshotFile(QString::fromUtf16(kFileName), [&] { return encode(phrases); });
}

} // namespace velliper
