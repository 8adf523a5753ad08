#include "dictionary/InputMethodDictionarySnapshotStore.h"

#include "foundation/Error.h"
#include "foundation/Paths.h"
#include "foundation/Uuid.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace velliper {

std::mutex& InputMethodDictionarySnapshotStore::lock()
{
    static std::mutex mutex;
    return mutex;
}

std::optional<QString> InputMethodDictionarySnapshotStore::snapshotPath(bool createDirectory)
{
    const QString dataHome = paths::dataHome();
    if (dataHome.isEmpty())
        return std::nullopt;
    const QString folder = dataHome + u'/' + QString::fromUtf16(paths::kApplicationFolderName)
        + QStringLiteral("/InputMethod");
    if (createDirectory)
        paths::ensurePrivateDirectory(folder);
    return folder + u'/' + QString::fromUtf16(kFileName);
}

QByteArray InputMethodDictionarySnapshotStore::encode(const std::vector<DictionaryPhrase>& phrases)
{
    QJsonArray array;
    for (const auto& phrase : phrases) {
        QJsonArray aliases;
        for (const auto& alias : phrase.pronunciationAliases)
            aliases.append(QJsonArray::fromStringList(alias));
        array.append(QJsonObject {
            {QStringLiteral("id"), uuidString(phrase.id)},
            {QStringLiteral("trigger"), phrase.trigger},
            {QStringLiteral("text"), phrase.text},
            {QStringLiteral("pronunciationAliases"), aliases},
            {QStringLiteral("priority"), phrase.priority},
            {QStringLiteral("usageCount"), phrase.usageCount},
            {QStringLiteral("disabled"), phrase.disabled},
            {QStringLiteral("source"), phrase.source},
            {QStringLiteral("modifiedAt"), phrase.modifiedAt},
        });
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

void InputMethodDictionarySnapshotStore::save(const std::vector<DictionaryPhrase>& phrases)
{
    std::lock_guard guard(lock());
    const auto path = snapshotPath(true);
    if (!path)
        return;
    try {
        paths::writeFileAtomically(*path, encode(phrases));
    } catch (const Error&) {
        // The reader keeps the previous snapshot.
    }
}

} // namespace velliper
