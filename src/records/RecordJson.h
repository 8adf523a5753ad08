#pragma once

#include "core/RawValueEnum.h"
#include "foundation/Json.h"
#include "records/ReferenceDate.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <optional>

// JSON helpers shared by the record files of this area (asset files, voice indexes, the history
// mirror): dates as numbers of seconds since 2001, pretty-printed output with sorted keys.
namespace velliper::recordjson {

// Throws JsonDecodingError like json::requireDouble / optionalDouble.
ReferenceDate requireDate(const QJsonObject& object, const QString& key);
std::optional<ReferenceDate> optionalDate(const QJsonObject& object, const QString& key);

// A required enumeration text: missing or null is 4865, another type or an unknown text 4864.
template<RawValueEnum E>
E requireEnum(const QJsonObject& object, const QString& key)
{
    const auto found = object.constFind(key);
    if (found == object.constEnd() || found->isNull())
        throw JsonDecodingError(JsonDecodingError::ValueNotFound, key);
    return fromJson<E>(*found, key);
}

// Throws JsonEncodingError for a value that is not finite.
void insertDate(QJsonObject& object, const QString& key, ReferenceDate date);
void insertOptionalDate(QJsonObject& object, const QString& key,
                        const std::optional<ReferenceDate>& date);
void insertOptionalNumber(QJsonObject& object, const QString& key,
                          const std::optional<double>& value);
void insertOptionalString(QJsonObject& object, const QString& key,
                          const std::optional<QString>& value);

// Indented, one key per line; QJsonObject keeps its keys sorted.
QByteArray prettyBytes(const QJsonObject& object);
QByteArray prettyBytes(const QJsonArray& array);

} // namespace velliper::recordjson
