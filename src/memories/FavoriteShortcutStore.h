#pragma once

#include "memories/FavoriteShortcutSnapshot.h"

#include <QUuid>

#include <vector>

namespace velliper {

class ModelContext;

// The read path to memories for everything but the memory page and sync: snapshots in preferred
// order from a process-wide cache, loaded from the shared object store on a miss, and the usage
// count update after the user picks a memory.
//
// Any thread. Locks: the shared store's context lock is taken before the cache lock, which is
// released before the input-method snapshot lock; the cache lock is never held while the context
// lock is taken. Nothing is thrown and nothing is logged: an unavailable store reads as empty.
//
// The cache follows every save to the store: any save that touches memories (the memory page,
// sync, this store) empties it on the saving thread, and a load that began before such a save does
// not keep its list.
class FavoriteShortcutStore
{
public:
    // All memories (enabled before disabled) or only the enabled ones.
    static std::vector<FavoriteShortcutSnapshot> shortcuts(bool includeDisabled);

    // Sets the usage count of the memory with this id (negative counts store 0) without touching
    // its modification time, saves, refreshes the cache and rewrites the input-method snapshot.
    // An unknown id or a failing save changes nothing.
    static void updateUsage(const QUuid& id, qint64 usageCount);

    // The order of snapshots: enabled first, later latest activity, later creation, smaller title.
    static bool preferredOrder(const FavoriteShortcutSnapshot& a,
                               const FavoriteShortcutSnapshot& b);

    // Forgets both cached lists; the next read loads again.
    static void invalidateCache();

    FavoriteShortcutStore() = delete;
};

} // namespace velliper
