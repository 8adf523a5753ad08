#include "platform/ModelContext.h"

#include "foundation/Logging.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Text.h"

#include <QFile>
#include <QVariantMap>

#include <SQLiteCpp/SQLiteCpp.h>
#include <algorithm>
#include <sqlite3.h>
#include <unordered_set>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

int typeRank(const StoredValue& value)
{
    switch (value.index()) {
    case 0:
        return 0;
    case 1:
    case 2:
        return 1;
    case 3:
        return 2;
    default:
        return 3;
    }
}

void bindValue(SQLite::Statement& statement, int index, const StoredValue& value)
{
    if (const auto* i = std::get_if<qint64>(&value))
        statement.bind(index, int64_t(*i));
    else if (const auto* d = std::get_if<double>(&value))
        statement.bind(index, *d);
    else if (const auto* s = std::get_if<QString>(&value))
        statement.bind(index, s->toStdString());
    else if (const auto* b = std::get_if<QByteArray>(&value))
        statement.bind(index, static_cast<const void*>(b->constData()), int(b->size()));
    else
        statement.bind(index);
}

StoredValue columnValue(const SQLite::Column& column)
{
    switch (column.getType()) {
    case SQLITE_INTEGER:
        return qint64(column.getInt64());
    case SQLITE_FLOAT:
        return column.getDouble();
    case SQLITE_TEXT:
        return QString::fromUtf8(column.getText(), column.getBytes());
    case SQLITE_BLOB:
        return QByteArray(static_cast<const char*>(column.getBlob()), column.getBytes());
    default:
        return std::monostate {};
    }
}

const char* sqlOperator(Condition::Op op)
{
    switch (op) {
    case Condition::Op::Equal:
        return "=";
    case Condition::Op::NotEqual:
        return "<>";
    case Condition::Op::Less:
        return "<";
    case Condition::Op::LessOrEqual:
        return "<=";
    case Condition::Op::Greater:
        return ">";
    case Condition::Op::GreaterOrEqual:
        return ">=";
    }
    return "=";
}

// The value a condition compares with, converted as the column would store it.
StoredValue conditionValue(const Condition& condition, ColumnType type)
{
    if (type == ColumnType::Real) {
        if (const auto* i = std::get_if<qint64>(&condition.value))
            return double(*i);
    }
    return condition.value;
}

// "rowid" and the columns the file has, in property order.
QString selectColumns(const EntityDescription& entity, const std::vector<bool>& present)
{
    QStringList columns {u"rowid"_s};
    for (size_t i = 0; i < entity.properties.size(); ++i) {
        if (present[i])
            columns << quotedIdentifier(entity.properties[i].name);
    }
    return columns.join(u", "_s);
}

// The values of one record of a query that selected selectColumns(); a missing column or a null
// reads as the property's default, when it has one.
std::vector<StoredValue> readRow(SQLite::Statement& query, const EntityDescription& entity,
                                 const std::vector<bool>& present)
{
    std::vector<StoredValue> row(entity.properties.size());
    int column = 1;
    for (size_t i = 0; i < entity.properties.size(); ++i) {
        StoredValue value;
        if (present[i])
            value = columnValue(query.getColumn(column++));
        if (std::holds_alternative<std::monostate>(value) && entity.properties[i].defaultValue)
            value = *entity.properties[i].defaultValue;
        row[i] = std::move(value);
    }
    return row;
}

bool isUniquenessFailure(const SQLite::Exception& error)
{
    return error.getExtendedErrorCode() == SQLITE_CONSTRAINT_UNIQUE;
}

bool isConstraintFailure(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const SQLite::Exception& e) {
        return (e.getErrorCode() & 0xff) == SQLITE_CONSTRAINT;
    } catch (...) {
        return false;
    }
}

} // namespace

int compareStoredValues(const StoredValue& a, const StoredValue& b)
{
    const int rankA = typeRank(a);
    const int rankB = typeRank(b);
    if (rankA != rankB)
        return rankA < rankB ? -1 : 1;
    switch (rankA) {
    case 0:
        return 0;
    case 1: {
        const auto* ia = std::get_if<qint64>(&a);
        const auto* ib = std::get_if<qint64>(&b);
        if (ia && ib)
            return *ia == *ib ? 0 : (*ia < *ib ? -1 : 1);
        const double da = ia ? double(*ia) : std::get<double>(a);
        const double db = ib ? double(*ib) : std::get<double>(b);
        return da == db ? 0 : (da < db ? -1 : 1);
    }
    case 2:
        // SQLite's binary collation compares UTF-8, which orders by code point.
        return compareCodePoints(std::get<QString>(a), std::get<QString>(b));
    default: {
        const auto& ba = std::get<QByteArray>(a);
        const auto& bb = std::get<QByteArray>(b);
        return ba == bb ? 0 : (ba < bb ? -1 : 1);
    }
    }
}

bool Condition::matches(const StoredValue& stored) const
{
    // As in SQL, a comparison with null is never true.
    if (std::holds_alternative<std::monostate>(stored)
        || std::holds_alternative<std::monostate>(value))
        return false;
    const int order = compareStoredValues(stored, value);
    switch (op) {
    case Op::Equal:
        return order == 0;
    case Op::NotEqual:
        return order != 0;
    case Op::Less:
        return order < 0;
    case Op::LessOrEqual:
        return order <= 0;
    case Op::Greater:
        return order > 0;
    case Op::GreaterOrEqual:
        return order >= 0;
    }
    return false;
}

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

ModelContext::Registry& ModelContext::registry(const EntityOps& ops)
{
    if (!m_container->schema().entity(ops.entity->name))
        throw ModelSchemaError("model " + ops.entity->name.toStdString() + " is not in this store");
    Registry& registry = m_registries[ops.entity->name];
    registry.ops = &ops;
    return registry;
}

bool ModelContext::isChanged(const Registry& registry, const Tracked& tracked)
{
    return registry.ops->row(tracked.object.get()) != tracked.stored;
}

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
        if (!present[size_t(index)])
            continue; // judged in memory only
        clauses << quotedIdentifier(condition.property) + u' '
                + QLatin1String(sqlOperator(condition.op)) + u" ?"_s;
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
        for (auto& [rowId, tracked] : registry.byRowId) {
            if (!seen.count(rowId) && !tracked->deleted && isChanged(registry, *tracked))
                persisted.push_back(tracked);
        }
        std::sort(persisted.begin(), persisted.end(),
                  [](const Tracked* a, const Tracked* b) { return a->rowId < b->rowId; });
    }

    std::vector<Tracked*> result;
    result.reserve(persisted.size() + registry.inserted.size());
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
    if (!query.executeStep())
        return false;
    const qint64 rowId = query.getColumn(0).getInt64();
    if (ops.make(readRow(query, entity, present)))
        return false;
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
    if (tracked->rowId == 0) {
        std::erase(reg.inserted, tracked);
        reg.byObject.erase(found);
        return;
    }
    tracked->deleted = true;
}

void ModelContext::removeIdentityErased(const EntityOps& ops, const StoredValue& identity)
{
    Registry& reg = registry(ops);
    const int index = ops.entity->indexOf(ops.entity->uniqueProperty);
    if (index < 0)
        throw ModelSchemaError("model " + ops.entity->name.toStdString() + " has no identity");
    std::vector<const void*> holders;
    for (const auto& [object, tracked] : reg.byObject) {
        if (ops.read(object, index) == identity)
            holders.push_back(object);
    }
    for (const void* object : holders)
        removeErased(ops, object);
    if (std::find(reg.removedIdentities.begin(), reg.removedIdentities.end(), identity)
        == reg.removedIdentities.end())
        reg.removedIdentities.push_back(identity);
}

bool ModelContext::hasChanges() const
{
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

void ModelContext::save()
{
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
        qint64 rowId = 0;
    };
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
    if (plans.empty())
        return;
    if (m_container->isReadOnly())
        throw ModelStoreError(ModelStoreError::SaveFailed);

    try {
        m_db->exec("BEGIN IMMEDIATE");
        try {
            for (auto& plan : plans) {
                const EntityOps& ops = *plan.registry->ops;
                const EntityDescription& entity = *ops.entity;
                const QString table = quotedIdentifier(entity.name);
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
            item.tracked->rowId = item.rowId;
            item.tracked->stored = std::move(item.row);
            reg.byRowId[item.rowId] = item.tracked;
        }
        reg.inserted.clear();
    }

    Q_EMIT didSave(changedEntities);
    NotificationCenter::shared().post(
        QString::fromUtf16(kModelStoreDidSaveNotification),
        QVariantMap {{u"storePath"_s, m_container->filePath()}, {u"entities"_s, changedEntities}});
}

void ModelContext::rollback()
{
    for (auto& [name, reg] : m_registries) {
        for (Tracked* tracked : reg.inserted)
            reg.byObject.erase(tracked->object.get());
        reg.inserted.clear();
        reg.removedIdentities.clear();
        for (auto& [object, tracked] : reg.byObject) {
            tracked->deleted = false;
            if (isChanged(reg, *tracked))
                reg.ops->assign(tracked->object.get(), tracked->stored);
        }
    }
}

} // namespace velliper
