/*
 * Reads and writes dates, optional numbers and optional strings in JSON records, leaving the type
 * and finiteness checks to the json helpers, and renders finished objects or arrays as indented
 * bytes. The insert functions turn an empty optional into an absent key, not a null, and
 * optionalDate gives an absent key back as nothing, so an optional date survives a round trip.
 */
#include "records/RecordJson.h"

#include "foundation/Json.h"

#include <QJsonDocument>

namespace velliper::recordjson {

ReferenceDate requireDate(const QJsonObject& object, const QString& key)
{
    return ReferenceDate::fromSecondsSinceReferenceDate(json::requireDouble(object, key));
}

std::optional<ReferenceDate> optionalDate(const QJsonObject& object, const QString& key)
{
    if (const auto seconds = json::optionalDouble(object, key))
        return ReferenceDate::fromSecondsSinceReferenceDate(*seconds);
    return std::nullopt;
}

void insertDate(QJsonObject& object, const QString& key, ReferenceDate date)
{
    object.insert(key, json::finiteNumber(date.secondsSinceReferenceDate(), key));
}

void insertOptionalDate(QJsonObject& object, const QString& key,
                        const std::optional<ReferenceDate>& date)
{
    if (date)
        insertDate(object, key, *date);
}

void insertOptionalNumber(QJsonObject& object, const QString& key,
                          const std::optional<double>& value)
{
    // A value of 0 is present and gets written; an empty optional leaves the key out.
    if (value)
        object.insert(key, json::finiteNumber(*value, key));
}

void insertOptionalString(QJsonObject& object, const QString& key,
                          const std::optional<QString>& value)
{
    if (value)
        object.insert(key, *value);
}

QByteArray prettyBytes(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

QByteArray prettyBytes(const QJsonArray& array)
{
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}

} // namespace velliper::recordjson
