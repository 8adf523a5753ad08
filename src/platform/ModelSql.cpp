/*
 * Converts model values between StoredValue and SQLite statements and supplies the SQL text that
 * depends on the schema. Writing goes through bindValue() and reading through columnValue(), with
 * std::monostate standing for SQL NULL in both directions. selectColumns() and readRow() are a
 * pair: both must get the same entity and the same `present` flags, because a row is decoded
 * purely by column position. The two failure tests classify SQLite errors by result code.
 */
#include "platform/ModelSql.h"

#include "platform/ModelContainer.h"

#include <QStringList>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

using namespace Qt::StringLiterals;

namespace velliper::model_sql {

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

StoredValue conditionValue(const Condition& condition, ColumnType type)
{
    if (type == ColumnType::Real) {
        // An integer compared with a Real column is widened, so 3 is bound as 3.0; every other
        // combination passes through unchanged.
        if (const auto* i = std::get_if<qint64>(&condition.value))
            return double(*i);
    }
    return condition.value;
}

QString selectColumns(const EntityDescription& entity, const std::vector<bool>& present)
{
    QStringList columns {u"rowid"_s};
    // `present` runs parallel to entity.properties and must be at least as long, since it is
    // indexed without a check.
    for (size_t i = 0; i < entity.properties.size(); ++i) {
        if (present[i])
            columns << quotedIdentifier(entity.properties[i].name);
    }
    return columns.join(u", "_s);
}

std::vector<StoredValue> readRow(SQLite::Statement& query, const EntityDescription& entity,
                                 const std::vector<bool>& present)
{
    std::vector<StoredValue> row(entity.properties.size());
    // Column 0 is rowid. The counter advances only for selected properties: with `present` {true,
    // false, true} the third property is read from column 2.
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
        // The low byte holds the primary code, so all kinds of constraint failure match:
        // SQLITE_CONSTRAINT_UNIQUE is 2067, and 2067 & 0xff is 19, SQLITE_CONSTRAINT.
        return (e.getErrorCode() & 0xff) == SQLITE_CONSTRAINT;
    } catch (...) {
        return false;
    }
}

} // namespace velliper::model_sql
