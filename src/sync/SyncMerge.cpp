#include "sync/SyncMerge.h"

namespace velliper {

MergeDecision decideMerge(double localModifiedAt, const std::optional<RemoteVersion>& remote)
{
    if (!remote)
        return {MergeAction::Keep, true};
    if (remote->deletedAt) {
        if (*remote->deletedAt >= localModifiedAt)
            return {MergeAction::Delete, false};
        return {MergeAction::Keep, true};
    }
    if (remote->modifiedAt > localModifiedAt)
        return {MergeAction::Apply, false};
    if (remote->modifiedAt < localModifiedAt)
        return {MergeAction::Keep, true};
    return {MergeAction::Keep, false};
}

qint64 pullSince(qint64 remoteCursor, qint64 lastFullPullCursor, bool localStoreEmpty)
{
    if (localStoreEmpty && remoteCursor > 0 && remoteCursor != lastFullPullCursor)
        return 0;
    return remoteCursor;
}

} // namespace velliper
