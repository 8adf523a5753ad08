/*
 * Turns contact snapshots into JSON objects and back, with requireStrings reading the two lists
 * element by element.
 */
#include "memories/FavoriteShortcutContactSnapshot.h"

#include "foundation/Json.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

QStringList requireStrings(const QJsonObject& object, const QString& key)
{
    const QJsonArray array = json::requireArray(object, key);
    QStringList strings;
    strings.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i)
        strings.append(json::stringAt(array, i));
    return strings;
}

} // namespace

QJsonObject FavoriteShortcutContactSnapshot::toJson() const
{
    return {{u"id"_s, id},
            {u"name"_s, name},
            {u"phoneNumbers"_s, QJsonArray::fromStringList(phoneNumbers)},
            {u"emailAddresses"_s, QJsonArray::fromStringList(emailAddresses)}};
}

FavoriteShortcutContactSnapshot FavoriteShortcutContactSnapshot::fromJson(const QJsonObject& object)
{
    // Values are assigned by position, so their order must follow the field declarations. Swapping
    // the two lists would still compile and would exchange phone numbers and e-mail addresses.
    return {json::requireString(object, u"id"_s), json::requireString(object, u"name"_s),
            requireStrings(object, u"phoneNumbers"_s), requireStrings(object, u"emailAddresses"_s)};
}

} // namespace velliper
