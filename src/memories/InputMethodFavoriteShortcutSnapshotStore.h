#pragma once

#include "memories/FavoriteShortcutSnapshot.h"

#include <QByteArray>
#include <QString>

#include <mutex>
#include <optional>
#include <vector>

namespace velliper {

// Writes "InputMethodFavoriteShortcutSnapshot.json", every memory (disabled ones included) for the
// companion input method, beside the dictionary snapshot. Any thread; calls are serialised by
// lock(), which is taken after the shared store's context lock when both are held and never
// together with the memory store's cache lock. Never throws.
class InputMethodFavoriteShortcutSnapshotStore
{
public:
    static constexpr char16_t kFileName[] = u"InputMethodFavoriteShortcutSnapshot.json";

    // Replaces the file atomically with the list in the given order; when there is no place for
    // it, the list cannot be encoded or the write fails, the old file stays, the failure is
    // logged and recorded as the dictionary snapshot's are, and the result is false.
    static bool save(const std::vector<FavoriteShortcutSnapshot>& shortcuts);

    // The file's location, its folders created when asked; nothing when there is no place for it.
    static std::optional<QString> snapshotPath(bool createDirectory);

    // A compact JSON array of the snapshots' JSON objects. Throws JsonEncodingError.
    static QByteArray encode(const std::vector<FavoriteShortcutSnapshot>& shortcuts);

    static std::mutex& lock();
};

} // namespace velliper
