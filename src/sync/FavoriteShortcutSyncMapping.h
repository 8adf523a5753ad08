#pragma once

#include "account/AccountSyncRecords.h"
#include "dictionary/FavoriteShortcut.h"
#include "sync/SyncMerge.h"

#include <memory>
#include <vector>

namespace velliper {

class ModelContext;

// Memories as they travel to and from the account service: every row travels. Pure mapping plus
// the merge into a context, which it does not save. Used on one thread with its context.
class FavoriteShortcutSyncMapping
{
public:
    // Every memory of the context; throws ModelStoreError when the store cannot be read.
    static std::vector<std::shared_ptr<FavoriteShortcut>> fetch(ModelContext& context);

    static AccountFavoriteShortcutDTO record(const FavoriteShortcut& shortcut);
    // Writes the record onto an existing memory; its createdAt stays.
    static void apply(const AccountFavoriteShortcutDTO& record, FavoriteShortcut& shortcut);
    static std::shared_ptr<FavoriteShortcut> makeShortcut(const AccountFavoriteShortcutDTO& record,
                                                          const QUuid& id);

    static MergeCounts merge(const QList<AccountFavoriteShortcutDTO>& records,
                             ModelContext& context);

    FavoriteShortcutSyncMapping() = delete;
};

} // namespace velliper
