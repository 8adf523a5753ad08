/*
 * Turns the pending state of a context's registries into one SQLite transaction, or discards it. A
 * save first compares each saved object with its stored row and collects the differences into
 * plans, then runs those plans against the database, and touches the registries only after the
 * commit. A failure before that point therefore leaves the pending changes as they were for
 * another save or a rollback. Per-entity counters shared by the whole process bracket each save
 * that has something to write, from before the transaction until after the notification.
 */
#include "foundation/Logging.h"
#include "foundation/NotificationCenter.h"
#include "platform/ModelContext.h"
#include "platform/ModelSql.h"

#include <QHash>
#include <QVariantMap>

#include <SQLiteCpp/SQLiteCpp.h>
#include <algorithm>
#include <mutex>
#include <unordered_set>

using namespace Qt::StringLiterals;

// Saving a context's changes as one transaction, and dropping them.

namespace velliper {

using namespace model_sql;

namespace {

// Guards the process-wide counts. saveCountsByEntity() does not lock, so its callers must hold
// this mutex for as long as they use the reference.
std::mutex g_saveCountsLock;

// Never destroyed: a save on another thread may still end while the process exits.
QHash<QString, ModelContext::SaveCounts>& saveCountsByEntity()
{
    static auto* counts = new QHash<QString, ModelContext::SaveCounts>;
    return *counts;
}

// `which` selects the counter to raise, begun or ended, so both ends of a save share one locked
// loop. An entity seen for the first time starts from zero because operator[] inserts a default
// SaveCounts.
void countSaves(const QStringList& entities, std::uint64_t ModelContext::SaveCounts::*which)
{
    std::lock_guard lock(g_saveCountsLock);
    for (const QString& entity : entities)
        ++(saveCountsByEntity()[entity].*which);
}

// Counts a save as begun now and as ended when it goes out of scope, whichever way.
class SaveCounting
{
public:
    explicit SaveCounting(const QStringList& entities)
        : m_entities(entities)
    {
        countSaves(m_entities, &ModelContext::SaveCounts::begun);
    }
    ~SaveCounting() { countSaves(m_entities, &ModelContext::SaveCounts::ended); }
    SaveCounting(const SaveCounting&) = delete;
    SaveCounting& operator=(const SaveCounting&) = delete;

private:
    // Held by reference: the list must outlive this object and stay unchanged, or begun and ended
    // would be raised for different entities.
    const QStringList& m_entities;
};

} // namespace

ModelContext::SaveCounts ModelContext::saveCounts(const QString& entity)
{
    std::lock_guard lock(g_saveCountsLock);
    // value() gives zero counts for an entity that no save has changed, without adding an entry.
    return saveCountsByEntity().value(entity);
}

void ModelContext::save()
{
    // `row` is a snapshot of the object's values. It supplies the bound values and, after the
    // commit, becomes the new `stored` baseline.
    struct Update
    {
        Tracked* tracked;
        std::vector<StoredValue> row;
        bool vanished = false;
    };
    struct Insert
    {
        Tracked* tracked;
        std::vector<StoredValue> row;
        // Kept here rather than in Tracked until the commit, so a failed save leaves the object
        // marked as unsaved (rowId 0).
        qint64 rowId = 0;
    };
    // The work for one entity. The pointers stay valid throughout the save: std::map does not move
    // its registries, and each Tracked sits in its own allocation owned by byObject.
    struct Plan
    {
        Registry* registry;
        std::vector<Tracked*> deletes;
        std::vector<Update> updates;
        std::vector<Insert> inserts;
    };

    std::vector<Plan> plans;
    QStringList changedEntities;
    for (auto& [name, reg] : m_registries) {
        Plan plan {&reg, {}, {}, {}};
        for (auto& [object, tracked] : reg.byObject) {
            // Unsaved objects are taken from reg.inserted below, which keeps insertion order;
            // byObject is unordered.
            if (tracked->rowId == 0)
                continue;
            if (tracked->deleted) {
                plan.deletes.push_back(tracked.get());
                continue;
            }
            auto row = reg.ops->row(tracked->object.get());
            if (row != tracked->stored)
                plan.updates.push_back({tracked.get(), std::move(row)});
        }
        for (Tracked* tracked : reg.inserted)
            plan.inserts.push_back({tracked, reg.ops->row(tracked->object.get())});
        if (plan.deletes.empty() && plan.updates.empty() && plan.inserts.empty()
            && reg.removedIdentities.empty())
            continue;
        changedEntities << name;
        plans.push_back(std::move(plan));
    }
    // Nothing pending is a quiet success, even on a read-only container; no counter moves and no
    // notification is posted.
    if (plans.empty())
        return;
    if (m_container->isReadOnly())
        throw ModelStoreError(ModelStoreError::SaveFailed);

    // Declared after changedEntities, so it is destroyed first while its reference is still valid.
    // It lives until save() returns or throws, which puts the ended count after the notification
    // below.
    const SaveCounting counting(changedEntities);
    try {
        // IMMEDIATE takes the write lock up front instead of at the first write. It stands outside
        // the inner try because a failed BEGIN leaves no transaction to roll back.
        m_db->exec("BEGIN IMMEDIATE");
        try {
            for (auto& plan : plans) {
                const EntityOps& ops = *plan.registry->ops;
                const EntityDescription& entity = *ops.entity;
                const QString table = quotedIdentifier(entity.name);
                // Within an entity, deletes run before updates and inserts so that they free their
                // identities first. Deleting a record with identity A and inserting a new object
                // with identity A thus works in one save.
                if (!plan.registry->removedIdentities.empty()) {
                    SQLite::Statement remove(
                        *m_db,
                        u"DELETE FROM %1 WHERE %2 = ?"_s
                            .arg(table, quotedIdentifier(entity.uniqueProperty))
                            .toStdString());
                    for (const StoredValue& identity : plan.registry->removedIdentities) {
                        bindValue(remove, 1, identity);
                        remove.exec();
                        remove.reset();
                    }
                }
                if (!plan.deletes.empty()) {
                    SQLite::Statement remove(
                        *m_db, u"DELETE FROM %1 WHERE rowid = ?"_s.arg(table).toStdString());
                    for (Tracked* tracked : plan.deletes) {
                        remove.bind(1, int64_t(tracked->rowId));
                        remove.exec();
                        remove.reset();
                    }
                }
                // The SET list differs from one update to the next, so each gets its own
                // statement. It cannot be empty, since only rows that differ from `stored` were
                // planned. With three properties and only the second changed, one value binds at
                // index 1 and the rowid at index 2.
                for (auto& update : plan.updates) {
                    QStringList assignments;
                    std::vector<const StoredValue*> values;
                    for (size_t i = 0; i < entity.properties.size(); ++i) {
                        if (update.row[i] == update.tracked->stored[i])
                            continue;
                        assignments << quotedIdentifier(entity.properties[i].name) + u" = ?"_s;
                        values.push_back(&update.row[i]);
                    }
                    SQLite::Statement statement(
                        *m_db,
                        u"UPDATE %1 SET %2 WHERE rowid = ?"_s.arg(table, assignments.join(u", "_s))
                            .toStdString());
                    for (size_t i = 0; i < values.size(); ++i)
                        bindValue(statement, int(i) + 1, *values[i]);
                    statement.bind(int(values.size()) + 1, int64_t(update.tracked->rowId));
                    // No row changed means the rowid is no longer in the table. That is not an
                    // error; the object is dropped from tracking after the commit.
                    update.vanished = executeWrite(statement, ops, update.row) == 0;
                }
                if (!plan.inserts.empty()) {
                    QStringList names;
                    QStringList placeholders;
                    for (const auto& property : entity.properties) {
                        names << quotedIdentifier(property.name);
                        placeholders << u"?"_s;
                    }
                    SQLite::Statement insert(
                        *m_db,
                        u"INSERT INTO %1 (%2) VALUES (%3)"_s
                            .arg(table, names.join(u", "_s), placeholders.join(u", "_s))
                            .toStdString());
                    for (auto& item : plan.inserts) {
                        for (size_t i = 0; i < item.row.size(); ++i)
                            bindValue(insert, int(i) + 1, item.row[i]);
                        executeWrite(insert, ops, item.row);
                        // Must be read before the next insert on this connection replaces it.
                        item.rowId = m_db->getLastInsertRowid();
                        insert.reset();
                    }
                }
            }
            m_db->exec("COMMIT");
        } catch (...) {
            try {
                m_db->exec("ROLLBACK");
            } catch (...) {
                // The transaction may already be gone (SQLite rolls back on some errors).
            }
            // Rethrows the original error; a failure of ROLLBACK was swallowed above so that it
            // cannot hide the cause.
            throw;
        }
    } catch (...) {
        const auto error = std::current_exception();
        qCWarning(lcModelStore()) << "[ModelStore] save.failed" << describeDiagnosticError(error);
        throw ModelStoreError(isConstraintFailure(error) ? ModelStoreError::ConstraintViolation
                                                         : ModelStoreError::SaveFailed,
                              error);
    }

    // Committed: only now does the context's own record of the store change.
    for (auto& plan : plans) {
        Registry& reg = *plan.registry;
        for (Tracked* tracked : plan.deletes) {
            // byRowId goes first: erasing from byObject destroys the Tracked that supplies the
            // rowId, and byRowId would otherwise keep a dangling pointer.
            reg.byRowId.erase(tracked->rowId);
            reg.byObject.erase(tracked->object.get());
        }
        for (auto& update : plan.updates) {
            if (update.vanished) {
                // Deleted by another writer meanwhile: that delete stands.
                reg.byRowId.erase(update.tracked->rowId);
                reg.byObject.erase(update.tracked->object.get());
                continue;
            }
            update.tracked->stored = std::move(update.row);
        }
        reg.removedIdentities.clear();
        for (auto& item : plan.inserts) {
            // From here the object counts as saved: a later save compares it with `stored` and
            // updates it by rowid instead of inserting it again.
            item.tracked->rowId = item.rowId;
            item.tracked->stored = std::move(item.row);
            reg.byRowId[item.rowId] = item.tracked;
        }
        reg.inserted.clear();
    }

    // The registries are already up to date here, so a directly connected slot sees no leftovers
    // of this save.
    Q_EMIT didSave(changedEntities);
    NotificationCenter::shared().post(
        QString::fromUtf16(kModelStoreDidSaveNotification),
        QVariantMap {{u"storePath"_s, m_container->filePath()}, {u"entities"_s, changedEntities}});
}

void ModelContext::rollback()
{
    for (auto& [name, reg] : m_registries) {
        // Erasing destroys each Tracked, so the pointers in reg.inserted dangle until the clear()
        // that follows. The model object itself lives on if someone else still holds it.
        for (Tracked* tracked : reg.inserted)
            reg.byObject.erase(tracked->object.get());
        reg.inserted.clear();
        reg.removedIdentities.clear();
        for (auto& [object, tracked] : reg.byObject) {
            tracked->deleted = false;
            // Restores the values in place from memory, without reading the file, so everyone
            // holding the object sees them. Unchanged objects are not written to.
            if (isChanged(reg, *tracked))
                reg.ops->assign(tracked->object.get(), tracked->stored);
        }
    }
}

} // namespace velliper
