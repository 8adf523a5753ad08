/*
 * Holds the rules, free of any store access, for who wins a merge, how far the sync mark moves and
 * where a pull starts.
 */
#include "sync/SyncMerge.h"

#include <algorithm>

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

SyncMark settleSyncMark(double watermark, const SyncedVersions& known, const SyncedVersions& local,
                        double ceiling)
{
    double top = watermark;
    for (auto version = known.begin(); version != known.end(); ++version) {
        const auto stored = local.constFind(version.key());
        if (stored != local.constEnd() && *stored == *version)
            top = std::max(top, *version);
    }
    SyncMark mark;
    // With watermark 100, ceiling 300 and unchanged rows at 150 and 400, top is 400 and the mark
    // 300; only 400 is then listed by version. A ceiling of 80 leaves the mark at 100, so it does
    // not fall.
    mark.watermark = std::max(watermark, std::min(top, ceiling));
    for (auto version = known.begin(); version != known.end(); ++version) {
        const auto stored = local.constFind(version.key());
        if (*version > mark.watermark && stored != local.constEnd() && *stored == *version)
            mark.versions.insert(version.key(), *version);
    }
    return mark;
}

qint64 pullSince(qint64 remoteCursor, qint64 lastFullPullCursor, bool localStoreEmpty)
{
    // Equal cursors mean the whole list was already pulled at this point, so an empty store does
    // not ask for it again.
    if (localStoreEmpty && remoteCursor > 0 && remoteCursor != lastFullPullCursor)
        return 0;
    return remoteCursor;
}

} // namespace velliper
