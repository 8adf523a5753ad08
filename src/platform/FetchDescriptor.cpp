/*
 * Orders stored values of mixed types and evaluates a condition against one of them in memory.
 * Values are compared by type rank first and by content only within the same rank, so that the
 * result agrees with SQLite's ordering.
 */
#include "platform/FetchDescriptor.h"

#include "foundation/Text.h"
#include "platform/ModelSchema.h"

namespace velliper {

namespace {

// Null sorts before numbers, numbers before text, and text before bytes. Integers and doubles
// share a rank so that they compare by value; the text "10" is still greater than the number 99.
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
        // Two integers are compared without conversion, because doubles cannot tell
        // 9007199254740993 from 9007199254740992.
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

// NotEqual is false for null as well, so it does not select objects whose property is unset.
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

} // namespace velliper
