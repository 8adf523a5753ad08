/*
 * Turns the memories into one JSON array and leaves the folder and the file writing to the
 * dictionary snapshot store.
 */
#include "memories/InputMethodFavoriteShortcutSnapshotStore.h"

#include "dictionary/InputMethodDictionarySnapshotStore.h"
#include "foundation/Json.h"

#include <QJsonArray>

namespace velliper {

std::mutex& InputMethodFavoriteShortcutSnapshotStore::lock()
{
    // Created on first use, which the language makes thread-safe. It is not recursive: code that
    // holds it must not call save().
    static std::mutex mutex;
    return mutex;
}

std::optional<QString> InputMethodFavoriteShortcutSnapshotStore::snapshotPath(bool createDirectory)
{
    const auto folder = InputMethodDictionarySnapshotStore::folderPath(createDirectory);
    if (!folder)
        return std::nullopt;
    return *folder + u'/' + QString::fromUtf16(kFileName);
}

QByteArray InputMethodFavoriteShortcutSnapshotStore::encode(
    const std::vector<FavoriteShortcutSnapshot>& shortcuts)
{
    QJsonArray array;
    for (const auto& shortcut : shortcuts)
        array.append(shortcut.toJson());
    return json::toCompactBytes(array);
}

bool InputMethodFavoriteShortcutSnapshotStore::save(
    const std::vector<FavoriteShortcutSnapshot>& shortcuts)
{
    std::lock_guard guard(lock());
    // The encoding is passed as a callback, so an exception from a non-finite date arises inside
    // the writer, which reports it as false.
    return InputMethodDictionarySnapshotStore::writeSnapshotFile(QString::fromUtf16(kFileName),
                                                                 [&] { return encode(shortcuts); });
}

} // namespace velliper
