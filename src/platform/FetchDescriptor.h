#pragma once

#include "platform/ModelSchema.h"

#include <functional>
#include <optional>
#include <vector>

namespace velliper {

// One comparison of a stored property with a value. Conditions run in SQL with the value bound
// as a parameter (never spliced into the statement) and again in memory on unsaved objects.
struct Condition
{
    enum class Op { Equal, NotEqual, Less, LessOrEqual, Greater, GreaterOrEqual };
    QString property;
    Op op;
    StoredValue value;

    bool matches(const StoredValue& stored) const;
};

// Builds conditions: StoredProperty(u"id"_s) == entryID.
class StoredProperty
{
public:
    explicit StoredProperty(QString name)
        : m_name(std::move(name))
    { }

    template<typename V>
    Condition operator==(const V& value) const
    {
        return make(Condition::Op::Equal, value);
    }
    template<typename V>
    Condition operator!=(const V& value) const
    {
        return make(Condition::Op::NotEqual, value);
    }
    template<typename V>
    Condition operator<(const V& value) const
    {
        return make(Condition::Op::Less, value);
    }
    template<typename V>
    Condition operator<=(const V& value) const
    {
        return make(Condition::Op::LessOrEqual, value);
    }
    template<typename V>
    Condition operator>(const V& value) const
    {
        return make(Condition::Op::Greater, value);
    }
    template<typename V>
    Condition operator>=(const V& value) const
    {
        return make(Condition::Op::GreaterOrEqual, value);
    }

private:
    template<typename V>
    Condition make(Condition::Op op, const V& value) const
    {
        return {m_name, op, toStoredValue(value)};
    }

    QString m_name;
};

struct SortDescriptor
{
    enum class Order { Forward, Reverse };
    QString property;
    Order order = Order::Forward;
};

// What to fetch: objects that meet every condition and the filter, sorted by the descriptors
// (ties keep the store's order: oldest row first, unsaved inserts last), at most `fetchLimit`.
//   FetchDescriptor<Note>().where(StoredProperty(u"rank"_s) > 2).sortedBy(u"title"_s).limited(10)
template<typename T>
struct FetchDescriptor
{
    std::vector<Condition> conditions;
    std::function<bool(const T&)> filter;
    std::vector<SortDescriptor> sortBy;
    std::optional<qsizetype> fetchLimit;

    FetchDescriptor where(Condition condition) const
    {
        FetchDescriptor copy = *this;
        copy.conditions.push_back(std::move(condition));
        return copy;
    }
    FetchDescriptor filtered(std::function<bool(const T&)> predicate) const
    {
        FetchDescriptor copy = *this;
        copy.filter = std::move(predicate);
        return copy;
    }
    FetchDescriptor sortedBy(QString property,
                             SortDescriptor::Order order = SortDescriptor::Order::Forward) const
    {
        FetchDescriptor copy = *this;
        copy.sortBy.push_back({std::move(property), order});
        return copy;
    }
    FetchDescriptor limited(qsizetype limit) const
    {
        FetchDescriptor copy = *this;
        copy.fetchLimit = limit;
        return copy;
    }
};

} // namespace velliper
