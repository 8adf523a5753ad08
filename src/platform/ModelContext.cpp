/*
 * Tracks the model objects read through one store connection and finds changes by comparing them
 * with the rows they came from. Each entity has a registry whose records are owned by a map keyed
 * by object address; stored records are also found by rowid, and new objects wait in the inserted
 * list with rowid 0. Fetching merges the SQL result with this unsaved state, so edits, inserts and
 * deletions show before they are written. EntityOps supplies the type-specific steps between
 * objects and rows.
 */
#include "platform/ModelContext.h"

#include "foundation/Logging.h"
#include "foundation/Text.h"
#include "platform/ModelSql.h"

#include <QFile>

#include <SQLiteCpp/SQLiteCpp.h>
#include <algorithm>
#include <sqlite3.h>
#include <unordered_set>

using namespace Qt::StringLiterals;

namespace velliper {

using namespace model_sql;

ModelContext::ModelContext(std::shared_ptr<ModelContainer> container, QObject* parent)
    : QObject(parent)
    , m_container(std::move(container))
{
    try {
        m_db = m_container->openConnection();
    } catch (...) {
        throw ModelStoreError(ModelStoreError::OpenFailed, std::current_exception());
    }
}

ModelContext::~ModelContext() = default;

// Creates the entity's registry on first use. The address of `ops` is kept, so it must outlive the
// context.
ModelContext::Registry& ModelContext::registry(const EntityOps& ops)
{
    if (!m_container->schema().entity(ops.entity->name))
        throw ModelSchemaError("model " + ops.entity->name.toStdString() + " is not in this store");
    Registry& registry = m_registries[ops.entity->name];
    registry.ops = &ops;
    return registry;
}

// There are no change flags: the object is turned into a row again and compared with the last
// known one. Setting a property back to its old value therefore counts as unchanged.
bool ModelContext::isChanged(const Registry& registry, const Tracked& tracked)
{
    return registry.ops->row(tracked.object.get()) != tracked.stored;
}

// SQL makes a first selection from stored values, then the conditions are judged again on the
// objects' current values. The result lists stored records by rowid, followed by pending inserts
// in the order they were added.
std::vector<ModelContext::Tracked*>
ModelContext::fetchTracked(Registry& registry, const std::vector<Condition>& conditions)
{
    const EntityOps& ops = *registry.ops;
    const EntityDescription& entity = *ops.entity;
    const std::vector<bool>& present = m_container->presentColumns(entity);

    std::vector<int> conditionIndexes;
    QStringList clauses;
    std::vector<StoredValue> bound;
    for (const auto& condition : conditions) {
        const int index = entity.requireIndex(condition.property);
        conditionIndexes.push_back(index);
        // The file may lack this column when opened read-only. Leaving the clause out only widens
        // the SQL result, which the check in memory narrows again.
        if (!present[size_t(index)])
            continue; // judged in memory only
        clauses << quotedIdentifier(condition.property) + u' '
                + QLatin1String(sqlOperator(condition.op)) + u" ?"_s;
        // Must be pushed together with its clause: bound[i] fills placeholder i + 1.
        bound.push_back(conditionValue(condition, entity.properties[size_t(index)].type));
    }
    QString sql
        = u"SELECT %1 FROM %2"_s.arg(selectColumns(entity, present), quotedIdentifier(entity.name));
    if (!clauses.isEmpty())
        sql += u" WHERE "_s + clauses.join(u" AND "_s);
    sql += u" ORDER BY rowid"_s;

    std::vector<Tracked*> persisted;
    std::unordered_set<qint64> seen; // only needed to find changed objects the SQL missed
    try {
        SQLite::Statement query(*m_db, sql.toStdString());
        for (size_t i = 0; i < bound.size(); ++i)
            bindValue(query, int(i) + 1, bound[i]);
        const int identityIndex = entity.indexOf(entity.uniqueProperty);
        while (query.executeStep()) {
            const qint64 rowId = query.getColumn(0).getInt64();
            const std::vector<StoredValue> row = readRow(query, entity, present);
            // Without clauses the query returns the whole table, so no changed object can be
            // missed.
            if (!clauses.isEmpty())
                seen.insert(rowId);
            if (identityIndex >= 0
                && std::find(registry.removedIdentities.begin(), registry.removedIdentities.end(),
                             row[size_t(identityIndex)])
                    != registry.removedIdentities.end())
                continue; // deleted by identity, not saved yet
            if (auto found = registry.byRowId.find(rowId); found != registry.byRowId.end()) {
                Tracked* tracked = found->second;
                if (tracked->deleted)
                    continue;
                // An object with edits of its own keeps them, and its `stored` row stays as it
                // was. Otherwise the newer row is taken over; if it cannot be assigned, the old
                // values are put back in case some properties were already overwritten. `stored`
                // is read back from the object, so a conversion that normalises a value does not
                // look like a change.
                if (row != tracked->stored && !isChanged(registry, *tracked)) {
                    // Another writer changed the record; this context has no change of its own.
                    if (ops.assign(tracked->object.get(), row))
                        tracked->stored = ops.row(tracked->object.get());
                    else
                        ops.assign(tracked->object.get(), tracked->stored);
                }
                persisted.push_back(tracked);
                continue;
            }
            // A row that cannot be decoded is left out of the result and logged, but stays in the
            // table.
            auto object = ops.make(row);
            if (!object) {
                qCWarning(lcModelStore())
                    << "[ModelStore] fetch.skip_undecodable entity=" << entity.name
                    << "rowid=" << rowId;
                continue;
            }
            auto tracked = std::make_unique<Tracked>();
            tracked->stored = ops.row(object.get());
            tracked->object = std::move(object);
            tracked->rowId = rowId;
            Tracked* raw = tracked.get();
            registry.byRowId[rowId] = raw;
            // This map owns the record, while byRowId holds a bare pointer to it, so both entries
            // must go together.
            registry.byObject[raw->object.get()] = std::move(tracked);
            persisted.push_back(raw);
        }
    } catch (const ModelSchemaError&) {
        throw;
    } catch (...) {
        throw ModelStoreError(ModelStoreError::FetchFailed, std::current_exception());
    }

    // Changed objects whose stored values missed the SQL conditions may meet them now.
    if (!clauses.isEmpty()) {
        // Example: the condition asks for 1, the row holds 0 and the object was edited to 1. The
        // SQL misses it and this loop adds it; `seen` keeps rows the query did return from being
        // added twice.
        for (auto& [rowId, tracked] : registry.byRowId) {
            if (!seen.count(rowId) && !tracked->deleted && isChanged(registry, *tracked))
                persisted.push_back(tracked);
        }
        // The additions came last, so the rowid order of the query has to be restored.
        std::sort(persisted.begin(), persisted.end(),
                  [](const Tracked* a, const Tracked* b) { return a->rowId < b->rowId; });
    }

    std::vector<Tracked*> result;
    result.reserve(persisted.size() + registry.inserted.size());
    // Converts the wanted value to the property's type, then compares it with the object's live
    // value. This also drops records whose stored value matched but was edited away since.
    const auto meetsConditions = [&](const Tracked* tracked) {
        for (size_t i = 0; i < conditions.size(); ++i) {
            const auto& property = entity.properties[size_t(conditionIndexes[i])];
            const Condition normalized {conditions[i].property, conditions[i].op,
                                        conditionValue(conditions[i], property.type)};
            if (!normalized.matches(ops.read(tracked->object.get(), conditionIndexes[i])))
                return false;
        }
        return true;
    };
    for (Tracked* tracked : persisted) {
        if (conditions.empty() || meetsConditions(tracked))
            result.push_back(tracked);
    }
    for (Tracked* tracked : registry.inserted) {
        if (meetsConditions(tracked))
            result.push_back(tracked);
    }
    return result;
}

// Deletes, inside the running transaction, the record holding `identity` when this version cannot
// decode it: no fetch returns such a record, so nothing else could ever delete it, and it would
// fail every later save of its identity. A record that decodes is left alone (a real clash).
bool ModelContext::removeUndecodableHolder(const EntityOps& ops, const StoredValue& identity)
{
    const EntityDescription& entity = *ops.entity;
    const std::vector<bool>& present = m_container->presentColumns(entity);
    SQLite::Statement query(*m_db,
                            u"SELECT %1 FROM %2 WHERE %3 = ?"_s
                                .arg(selectColumns(entity, present), quotedIdentifier(entity.name),
                                     quotedIdentifier(entity.uniqueProperty))
                                .toStdString());
    bindValue(query, 1, identity);
    // The identity is unique, so one step finds the only possible holder.
    if (!query.executeStep())
        return false;
    const qint64 rowId = query.getColumn(0).getInt64();
    if (ops.make(readRow(query, entity, present)))
        return false;
    // Ends the SELECT before the table it reads is changed.
    query.reset();
    SQLite::Statement remove(
        *m_db,
        u"DELETE FROM %1 WHERE rowid = ?"_s.arg(quotedIdentifier(entity.name)).toStdString());
    remove.bind(1, int64_t(rowId));
    remove.exec();
    qCWarning(lcModelStore()) << "[ModelStore] save.replace_undecodable entity=" << entity.name
                              << "rowid=" << rowId;
    return true;
}

// Runs a write and retries it once if it failed on uniqueness and the record in the way was an
// undecodable one, now removed. In other cases the original exception goes on. `row` must be in
// the order of the entity's properties, since the identity is picked from it by index.
int ModelContext::executeWrite(SQLite::Statement& statement, const EntityOps& ops,
                               const std::vector<StoredValue>& row)
{
    try {
        return statement.exec();
    } catch (const SQLite::Exception& e) {
        const int identityIndex = ops.entity->indexOf(ops.entity->uniqueProperty);
        if (identityIndex < 0 || !isUniquenessFailure(e)
            || !removeUndecodableHolder(ops, row[size_t(identityIndex)]))
            throw;
    }
    statement.tryReset(); // reports the failed step again
    // Resetting a statement keeps its bound values, so the same row is written again; a second
    // failure reaches the caller.
    return statement.exec();
}

void ModelContext::sortTracked(const EntityOps& ops, std::vector<Tracked*>& tracked,
                               const std::vector<SortDescriptor>& sortBy)
{
    if (sortBy.empty() || tracked.size() < 2)
        return;
    std::vector<int> indexes;
    for (const auto& sort : sortBy)
        indexes.push_back(ops.entity->requireIndex(sort.property));
    // Keys are read once per object up front instead of at each comparison.
    struct Keyed
    {
        std::vector<StoredValue> keys;
        Tracked* tracked;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(tracked.size());
    for (Tracked* t : tracked) {
        Keyed k {{}, t};
        for (int index : indexes)
            k.keys.push_back(ops.read(t->object.get(), index));
        keyed.push_back(std::move(k));
    }
    // The first differing key decides. With a first key ascending and a second descending, (1, 9)
    // comes before (1, 5). Full ties keep their earlier order, as the sort is stable.
    std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
        for (size_t i = 0; i < indexes.size(); ++i) {
            const int order = compareStoredValues(a.keys[i], b.keys[i]);
            if (order != 0)
                return sortBy[i].order == SortDescriptor::Order::Forward ? order < 0 : order > 0;
        }
        return false;
    });
    for (size_t i = 0; i < keyed.size(); ++i)
        tracked[i] = keyed[i].tracked;
}

void ModelContext::insertErased(const EntityOps& ops, std::shared_ptr<void> object)
{
    if (!object)
        return;
    Registry& reg = registry(ops);
    // Inserting an object that is already tracked adds no second record; it only withdraws a
    // deletion mark.
    if (auto found = reg.byObject.find(object.get()); found != reg.byObject.end()) {
        found->second->deleted = false;
        return;
    }
    auto tracked = std::make_unique<Tracked>();
    tracked->object = std::move(object);
    Tracked* raw = tracked.get();
    reg.inserted.push_back(raw);
    reg.byObject[raw->object.get()] = std::move(tracked);
}

void ModelContext::removeErased(const EntityOps& ops, const void* object)
{
    Registry& reg = registry(ops);
    const auto found = reg.byObject.find(object);
    if (found == reg.byObject.end())
        throw ModelSchemaError("object of " + ops.entity->name.toStdString()
                               + " is not tracked by this context");
    Tracked* tracked = found->second.get();
    // Never saved, so there is no row to delete and the record is simply forgotten. The list entry
    // goes first because erasing from byObject destroys the record it points to.
    if (tracked->rowId == 0) {
        std::erase(reg.inserted, tracked);
        reg.byObject.erase(found);
        return;
    }
    // The record stays, so that fetches skip its row and hasChanges() reports the deletion.
    tracked->deleted = true;
}

void ModelContext::removeIdentityErased(const EntityOps& ops, const StoredValue& identity)
{
    Registry& reg = registry(ops);
    const int index = ops.entity->indexOf(ops.entity->uniqueProperty);
    if (index < 0)
        throw ModelSchemaError("model " + ops.entity->name.toStdString() + " has no identity");
    // Holders are collected first because removeErased() may erase from byObject, which would
    // break this loop. The current identity counts, not the stored one.
    std::vector<const void*> holders;
    for (const auto& [object, tracked] : reg.byObject) {
        if (ops.read(object, index) == identity)
            holders.push_back(object);
    }
    for (const void* object : holders)
        removeErased(ops, object);
    // Recorded even if no tracked object has this identity, so that a row never fetched here is
    // covered too; fetches hide it from now on.
    if (std::find(reg.removedIdentities.begin(), reg.removedIdentities.end(), identity)
        == reg.removedIdentities.end())
        reg.removedIdentities.push_back(identity);
}

// Drops records without pending changes. A later fetch builds new objects for their rows; an old
// object a caller still holds is no longer tracked, so edits to it go unnoticed and removeErased()
// throws for it.
void ModelContext::trimMemory()
{
    for (auto& [name, reg] : m_registries) {
        for (auto it = reg.byObject.begin(); it != reg.byObject.end();) {
            Tracked& tracked = *it->second;
            // Unsaved inserts have no row yet and stay pending.
            if (tracked.rowId == 0 || tracked.deleted || isChanged(reg, tracked)) {
                ++it;
                continue;
            }
            // Must come before the erase below, which destroys the record that `tracked` refers
            // to.
            reg.byRowId.erase(tracked.rowId);
            it = reg.byObject.erase(it);
        }
    }
    sqlite3_db_release_memory(m_db->getHandle());
}

bool ModelContext::hasChanges() const
{
    // The lists are checked first because they cost little; after that objects are compared one by
    // one until a change turns up.
    for (const auto& [name, reg] : m_registries) {
        if (!reg.inserted.empty() || !reg.removedIdentities.empty())
            return true;
        for (const auto& [object, tracked] : reg.byObject) {
            if (tracked->deleted || isChanged(reg, *tracked))
                return true;
        }
    }
    return false;
}

} // namespace velliper
