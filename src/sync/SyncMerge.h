#pragma once

#include "foundation/Logging.h"
#include "foundation/Uuid.h"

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

// The rows whose modifiedAt is later than the watermark (seconds since 1970), in the given order,
// as records.
template<typename Row, typename ToRecord>
auto pushPayload(const std::vector<std::shared_ptr<Row>>& rows, double watermark, ToRecord toRecord)
{
    QList<decltype(toRecord(*rows.front()))> records;
    for (const auto& row : rows) {
        if (row->modifiedAt.secondsSince1970() > watermark)
            records.append(toRecord(*row));
    }
    return records;
}

// The largest modifiedAt of the rows in seconds since 1970, and at least `floor`.
template<typename Row>
double maxModifiedAt(const std::vector<std::shared_ptr<Row>>& rows, double floor = 0)
{
    double result = floor;
    for (const auto& row : rows)
        result = std::max(result, row->modifiedAt.secondsSince1970());
    return result;
}

struct MergeCounts
{
    int applied = 0;
    int deleted = 0;
    int inserted = 0;
    int skippedCollisions = 0;
    bool localAhead = false;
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
        } else if (decision.action == MergeAction::Apply) {
            ops.apply(**found, *row);
            ++counts.applied;
        }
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
        ops.insert(ops.make(record, id));
        ++counts.inserted;
    }
    return counts;
}

} // namespace velliper
