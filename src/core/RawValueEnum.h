#pragma once

#include "foundation/Json.h"

#include <QHashFunctions>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringView>

#include <array>
#include <concepts>
#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>

namespace velliper {

// Enumerations whose cases travel as fixed strings (wire, settings, snapshot files). Each such
// enumeration specialises RawValueTable with `entries`, one per case in declaration order:
//
//     template<> struct RawValueTable<Mode> {
//         static constexpr std::array entries { RawValueEntry<Mode> { Mode::A, u"a" }, ... };
//     };
template<typename E>
struct RawValueEntry
{
    E value;
    std::u16string_view raw;
};

template<typename E>
struct RawValueTable;

template<typename E>
concept RawValueEnum = std::is_enum_v<E> && requires
{
    {
        RawValueTable<E>::entries.size()
        } -> std::convertible_to<std::size_t>;
};

// The raw value without a copy (static storage).
template<RawValueEnum E>
QStringView rawValueView(E value)
{
    for (const auto& entry : RawValueTable<E>::entries) {
        if (entry.value == value)
            return QStringView(entry.raw);
    }
    return {};
}

template<RawValueEnum E>
QString rawValue(E value)
{
    return rawValueView(value).toString();
}

// Exactly the raw values, case-sensitive and untrimmed; anything else is no case.
template<RawValueEnum E>
std::optional<E> fromRawValue(QStringView raw)
{
    for (const auto& entry : RawValueTable<E>::entries) {
        if (QStringView(entry.raw) == raw)
            return entry.value;
    }
    return std::nullopt;
}

template<RawValueEnum E>
QList<E> allCases()
{
    QList<E> cases;
    cases.reserve(qsizetype(RawValueTable<E>::entries.size()));
    for (const auto& entry : RawValueTable<E>::entries)
        cases.append(entry.value);
    return cases;
}

// JSON form: the raw string itself, never an object.
template<RawValueEnum E>
QJsonValue toJson(E value)
{
    return QJsonValue(rawValue(value));
}

// Throws JsonDecodingError (corrupt) for a value that is not a string or not a raw value.
template<RawValueEnum E>
E fromJson(const QJsonValue& value, const QString& path = {})
{
    if (auto decoded = fromRawValue<E>(json::toString(value, path)))
        return *decoded;
    throw JsonDecodingError(JsonDecodingError::DataCorrupted, path);
}

// Equal cases have equal raw values, so the case itself is as good a hash as its text.
template<RawValueEnum E>
size_t qHash(E value, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<std::underlying_type_t<E>>(value), seed);
}

} // namespace velliper
