#pragma once

#include "platform/FetchDescriptor.h"
#include "platform/ModelSchema.h"

#include <QString>

#include <exception>
#include <vector>

namespace SQLite {
class Column;
class Exception;
class Statement;
} // namespace SQLite

// How model values travel to and from SQLite statements.
namespace velliper::model_sql {

void bindValue(SQLite::Statement& statement, int index, const StoredValue& value);
StoredValue columnValue(const SQLite::Column& column);
const char* sqlOperator(Condition::Op op);

// The value a condition compares with, converted as the column would store it.
StoredValue conditionValue(const Condition& condition, ColumnType type);

// "rowid" and the columns the file has, in property order.
QString selectColumns(const EntityDescription& entity, const std::vector<bool>& present);

// The values of one record of a query that selected selectColumns(); a missing column or a null
// reads as the property's default, when it has one.
std::vector<StoredValue> readRow(SQLite::Statement& query, const EntityDescription& entity,
                                 const std::vector<bool>& present);

bool isUniquenessFailure(const SQLite::Exception& error);
bool isConstraintFailure(std::exception_ptr error);

} // namespace velliper::model_sql
