#pragma once

#include "foundation/Timestamp.h"
#include "foundation/Uuid.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace velliper {

enum class ColumnType { Integer, Real, Text, Blob };

// A value as the store keeps it. Booleans are integers, dates are seconds since 1970 as reals,
// UUIDs are upper-case text.
using StoredValue = std::variant<std::monostate, qint64, double, QString, QByteArray>;

// The store's ordering: null, then numbers (integers and reals by value), then text (by code
// point), then blobs (bytewise). In-memory filters and sorts use it so that they agree with SQL.
int compareStoredValues(const StoredValue& a, const StoredValue& b);

// How a property type maps to a stored value. Specialise it for further property types (an enum
// stored as its raw text, say); fromStored gives nothing for a value the type cannot hold.
template<typename V, typename Enable = void>
struct StoredValueCodec;

template<>
struct StoredValueCodec<bool>
{
    static constexpr ColumnType columnType = ColumnType::Integer;
    static StoredValue toStored(bool value) { return qint64(value ? 1 : 0); }
    static std::optional<bool> fromStored(const StoredValue& value)
    {
        if (const auto* i = std::get_if<qint64>(&value))
            return *i != 0;
        return std::nullopt;
    }
};

template<typename V>
struct StoredValueCodec<V, std::enable_if_t<std::is_integral_v<V> && !std::is_same_v<V, bool>>>
{
    static constexpr ColumnType columnType = ColumnType::Integer;
    static StoredValue toStored(V value) { return qint64(value); }
    static std::optional<V> fromStored(const StoredValue& value)
    {
        if (const auto* i = std::get_if<qint64>(&value)) {
            if (std::in_range<V>(*i))
                return V(*i);
        }
        return std::nullopt;
    }
};

template<>
struct StoredValueCodec<double>
{
    static constexpr ColumnType columnType = ColumnType::Real;
    static StoredValue toStored(double value) { return value; }
    static std::optional<double> fromStored(const StoredValue& value)
    {
        if (const auto* d = std::get_if<double>(&value))
            return *d;
        if (const auto* i = std::get_if<qint64>(&value))
            return double(*i);
        return std::nullopt;
    }
};

template<>
struct StoredValueCodec<QString>
{
    static constexpr ColumnType columnType = ColumnType::Text;
    static StoredValue toStored(const QString& value) { return value; }
    static std::optional<QString> fromStored(const StoredValue& value)
    {
        if (const auto* s = std::get_if<QString>(&value))
            return *s;
        return std::nullopt;
    }
};

template<>
struct StoredValueCodec<QByteArray>
{
    static constexpr ColumnType columnType = ColumnType::Blob;
    static StoredValue toStored(const QByteArray& value) { return value; }
    static std::optional<QByteArray> fromStored(const StoredValue& value)
    {
        if (const auto* b = std::get_if<QByteArray>(&value))
            return *b;
        return std::nullopt;
    }
};

template<>
struct StoredValueCodec<QUuid>
{
    static constexpr ColumnType columnType = ColumnType::Text;
    static StoredValue toStored(const QUuid& value) { return uuidString(value); }
    static std::optional<QUuid> fromStored(const StoredValue& value)
    {
        if (const auto* s = std::get_if<QString>(&value))
            return parseUuid(*s);
        return std::nullopt;
    }
};

template<>
struct StoredValueCodec<Timestamp>
{
    static constexpr ColumnType columnType = ColumnType::Real;
    static StoredValue toStored(Timestamp value) { return value.secondsSince1970(); }
    // A time that is not finite or whose milliseconds do not fit 64 bits is no time: it would
    // fail every encoder that writes the record on (the input method's snapshots, sync).
    static std::optional<Timestamp> fromStored(const StoredValue& value)
    {
        if (const auto seconds = StoredValueCodec<double>::fromStored(value)) {
            const Timestamp time = Timestamp::fromSecondsSince1970(*seconds);
            if (time.isRepresentable())
                return time;
        }
        return std::nullopt;
    }
};

template<typename V>
StoredValue toStoredValue(const V& value)
{
    return StoredValueCodec<V>::toStored(value);
}

// A mistake in a model description or a query (unknown property, bad name): a programming error,
// never caused by stored data.
class ModelSchemaError : public std::logic_error
{
public:
    using std::logic_error::logic_error;
};

// Letters, digits and underscores, not starting with a digit: safe to quote as an SQL identifier.
bool isValidModelName(const QString& name);

struct PropertyDescription
{
    QString name;
    ColumnType type;
    // Read in place of a missing column or a null (records written before the property existed).
    std::optional<StoredValue> defaultValue;
};

// The storage shape of one model type: its table and columns. `uniqueProperty` names the identity
// property, which the store keeps unique.
struct EntityDescription
{
    QString name;
    std::vector<PropertyDescription> properties;
    QString uniqueProperty;

    int indexOf(QStringView propertyName) const;
    int requireIndex(QStringView propertyName) const; // throws ModelSchemaError
};

// Describes model type T for the store: which members are stored under which names. A model type
// provides it through ModelTraits<T>::description(), which returns one long-lived instance:
//
//   template<> struct ModelTraits<Note> {
//       static const ModelDescription<Note>& description();
//   };
//   ... static const auto d = ModelDescription<Note>(u"Note"_s)
//           .property(u"id"_s, &Note::id).property(u"text"_s, &Note::text).unique(u"id"_s);
template<typename T>
class ModelDescription
{
public:
    using Getter = std::function<StoredValue(const T&)>;
    using Setter = std::function<bool(T&, const StoredValue&)>;

    explicit ModelDescription(QString entityName)
    {
        validateName(entityName);
        m_entity.name = std::move(entityName);
    }

    template<typename V>
    ModelDescription&& property(QString name, V T::*member) &&
    {
        add<V>(std::move(name), member, std::nullopt);
        return std::move(*this);
    }

    template<typename V>
    ModelDescription&& property(QString name, V T::*member, const V& defaultValue) &&
    {
        add<V>(std::move(name), member, StoredValueCodec<V>::toStored(defaultValue));
        return std::move(*this);
    }

    ModelDescription&& unique(QString propertyName) &&
    {
        m_entity.requireIndex(propertyName);
        m_entity.uniqueProperty = std::move(propertyName);
        return std::move(*this);
    }

    const EntityDescription& entity() const { return m_entity; }

    StoredValue read(const T& object, int index) const { return m_getters[size_t(index)](object); }
    bool write(T& object, int index, const StoredValue& value) const
    {
        return m_setters[size_t(index)](object, value);
    }

    std::vector<StoredValue> row(const T& object) const
    {
        std::vector<StoredValue> values;
        values.reserve(m_getters.size());
        for (const auto& get : m_getters)
            values.push_back(get(object));
        return values;
    }

    // Writes every column; false when a value does not fit its property (the object is then
    // partly written and must be dropped).
    bool assign(T& object, const std::vector<StoredValue>& row) const
    {
        for (size_t i = 0; i < m_setters.size(); ++i) {
            if (!m_setters[i](object, row[i]))
                return false;
        }
        return true;
    }

private:
    template<typename V>
    void add(QString name, V T::*member, std::optional<StoredValue> defaultValue)
    {
        validateName(name);
        if (m_entity.indexOf(name) >= 0)
            throw ModelSchemaError("duplicate property " + name.toStdString());
        m_entity.properties.push_back(
            {std::move(name), StoredValueCodec<V>::columnType, std::move(defaultValue)});
        m_getters.push_back(
            [member](const T& object) { return StoredValueCodec<V>::toStored(object.*member); });
        m_setters.push_back([member](T& object, const StoredValue& value) {
            auto decoded = StoredValueCodec<V>::fromStored(value);
            if (!decoded)
                return false;
            object.*member = std::move(*decoded);
            return true;
        });
    }

    static void validateName(const QString& name)
    {
        if (!isValidModelName(name))
            throw ModelSchemaError("invalid property name " + name.toStdString());
    }

    EntityDescription m_entity;
    std::vector<Getter> m_getters;
    std::vector<Setter> m_setters;
};

// Specialised by every model type; see ModelDescription.
template<typename T>
struct ModelTraits;

// The model types of one store and the version of their shape.
class Schema
{
public:
    Schema(QString version, std::vector<const EntityDescription*> entities);

    template<typename... Models>
    static Schema of(QString version)
    {
        return Schema(std::move(version), {&ModelTraits<Models>::description().entity()...});
    }

    const QString& version() const { return m_version; }
    const std::vector<const EntityDescription*>& entities() const { return m_entities; }
    const EntityDescription* entity(QStringView name) const;

private:
    QString m_version;
    std::vector<const EntityDescription*> m_entities;
};

} // namespace velliper
