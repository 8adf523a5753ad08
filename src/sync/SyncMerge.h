#pragma once

#include "foundation/Logging.h"
#include "foundation/Uuid.h"
#include "platform/ModelContext.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace velliper {

// What a pulled record says of the row it names.
struct RemoteVersion
{
    double modifiedAt = 0;
    std::optional<double> deletedAt;
};

enum class MergeAction { Keep, Delete, Apply };

struct MergeDecision
{
    MergeAction action = MergeAction::Keep;
    bool localAhead = false; // the local row has something the service has not
    bool operator==(const MergeDecision&) const = default;
};

// The merge of one local row (its modifiedAt in seconds since 1970) with the record of the same id,
// if any: a delete wins a tie with the local edit, an update loses it.
MergeDecision decideMerge(double localModifiedAt, const std::optional<RemoteVersion>& remote);

// Where a pull asks from: the stored cursor, or 0 (the whole list) when the local store has no
// rows and the service has moved on since the last whole-list pull.
qint64 pullSince(qint64 remoteCursor, qint64 lastFullPullCursor, bool localStoreEmpty);

// Versions of rows (modifiedAt in seconds since 1970) by id.
using SyncedVersions = QHash<QUuid, double>;

// What a device knows the service holds of one kind: every row whose modifiedAt is not later than
// the watermark, and the rows above it in exactly the versions listed.
struct SyncMark
{
    double watermark = 0;
    SyncedVersions versions;
    bool operator==(const SyncMark&) const = default;
};

// How far below the time a pass reads the store its watermark stays: a row saved with an earlier
// time but not yet visible to that read (a slow save, a clock set back) is still pushed.
inline constexpr double kSyncMarkMarginSeconds = 60;

// The rows to push, in the given order, as records: those changed since the mark and not in the
// version the service holds. `known` gets every row above the watermark, pushed or not: the
// versions the service holds once the push went through.
template<typename Row, typename ToRecord>
auto pushPayload(const std::vector<std::shared_ptr<Row>>& rows, const SyncMark& mark,
                 ToRecord toRecord, SyncedVersions& known)
{
    QList<decltype(toRecord(*rows.front()))> records;
    for (const auto& row : rows) {
        const double version = row->modifiedAt.secondsSince1970();
        if (version <= mark.watermark)
            continue;
        known.insert(row->id, version);
        const auto held = mark.versions.constFind(row->id);
        if (held == mark.versions.constEnd() || *held != version)
            records.append(toRecord(*row));
    }
    return records;
}

// The mark after a pass: `known` are the versions the service now holds (pushed, skipped as held,
// written by the merge), `local` the rows' versions after it. The watermark rises over the known
// versions still in the store, but never above `ceiling` (kSyncMarkMarginSeconds before the pass
// read the store), so that a row the pass did not see, or one merged from a device whose clock
// runs ahead, cannot hide a local edit made later; known versions above it are kept one by one.
SyncMark settleSyncMark(double watermark, const SyncedVersions& known, const SyncedVersions& local,
                        double ceiling);

struct MergeCounts
{
    int applied = 0;
    int deleted = 0;
    int inserted = 0;
    int skippedCollisions = 0;
    bool localAhead = false;
    SyncedVersions written; // the rows the merge applied or inserted, in their new versions
    SyncedVersions current; // every row considered after the merge
};

// Merges pulled records into the local rows considered, through `ops` (the kind's row mapping and
// the context's insert and delete). Records whose id is not a UUID are dropped; of records naming
// one id twice the later version counts (a delete on a tie). A new record whose id another local
// row already holds (`takenIDs`, rows of the same table that are not considered) is skipped and
// logged, so that ids stay unique. Nothing is saved.
template<typename Row, typename Record, typename Ops>
MergeCounts mergeRecords(const std::vector<std::shared_ptr<Row>>& localRows,
                         const QList<Record>& records, const QSet<QUuid>& takenIDs, Ops& ops)
{
    QHash<QUuid, const Record*> remoteByID;
    QList<QUuid> remoteOrder;
    for (const Record& record : records) {
        const auto id = parseUuid(record.id);
        if (!id)
            continue;
        const auto found = remoteByID.find(*id);
        if (found == remoteByID.end()) {
            remoteByID.insert(*id, &record);
            remoteOrder.append(*id);
            continue;
        }
        const Record& kept = **found;
        if (record.modifiedAt > kept.modifiedAt
            || (record.modifiedAt == kept.modifiedAt && record.deletedAt && !kept.deletedAt))
            *found = &record;
    }

    MergeCounts counts;
    QSet<QUuid> localIDs;
    localIDs.reserve(qsizetype(localRows.size()));
    for (const auto& row : localRows) {
        localIDs.insert(row->id);
        const auto found = remoteByID.constFind(row->id);
        std::optional<RemoteVersion> remote;
        if (found != remoteByID.constEnd())
            remote = RemoteVersion {(*found)->modifiedAt, (*found)->deletedAt};
        const MergeDecision decision = decideMerge(row->modifiedAt.secondsSince1970(), remote);
        counts.localAhead = counts.localAhead || decision.localAhead;
        if (decision.action == MergeAction::Delete) {
            ops.remove(row);
            ++counts.deleted;
            continue;
        }
        if (decision.action == MergeAction::Apply) {
            ops.apply(**found, *row);
            ++counts.applied;
            counts.written.insert(row->id, row->modifiedAt.secondsSince1970());
        }
        counts.current.insert(row->id, row->modifiedAt.secondsSince1970());
    }
    for (const QUuid& id : std::as_const(remoteOrder)) {
        const Record& record = *remoteByID.value(id);
        if (localIDs.contains(id) || record.deletedAt)
            continue;
        if (takenIDs.contains(id)) {
            qCWarning(lcAccount).noquote()
                << "[DataSync] merge.id_collision kind=" << ops.kindName()
                << "id=" << uuidString(id);
            ++counts.skippedCollisions;
            continue;
        }
        const auto row = ops.make(record, id);
        ops.insert(row);
        ++counts.inserted;
        counts.written.insert(id, row->modifiedAt.secondsSince1970());
        counts.current.insert(id, row->modifiedAt.secondsSince1970());
    }
    return counts;
}

// The operations mergeRecords needs, over a context and a kind's row mapping.
template<typename Row, typename Record>
struct ContextMergeOps
{
    ModelContext& context;
    QString kind;
    void (*applyRecord)(const Record&, Row&);
    std::shared_ptr<Row> (*makeRow)(const Record&, const QUuid&);

    const QString& kindName() const { return kind; }
    void apply(const Record& record, Row& row) { applyRecord(record, row); }
    std::shared_ptr<Row> make(const Record& record, const QUuid& id) { return makeRow(record, id); }
    void insert(const std::shared_ptr<Row>& row) { context.insert(row); }
    void remove(const std::shared_ptr<Row>& row) { context.remove(row); }
};

} // namespace velliper
