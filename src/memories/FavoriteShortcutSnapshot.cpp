/*
 * Copies a memory record into a plain value and carries that value to and from a JSON object.
 * toJson() and fromJson() spell the same eleven keys separately, so a key changed in one must
 * change in the other or saved objects no longer read back.
 */
#include "memories/FavoriteShortcutSnapshot.h"

#include "foundation/Json.h"
#include "foundation/Uuid.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace velliper {

FavoriteShortcutSnapshot FavoriteShortcutSnapshot::of(const FavoriteShortcut& record)
{
    // Filled by position: the values must follow the declaration order of the struct's fields.
    // Swapping two neighbouring strings, such as modifier and subject, would still compile.
    return {record.id,         record.modifier,  record.subject,           record.aliases(),
            record.content,    record.kind,      record.contactIdentifier, record.enabled,
            record.usageCount, record.createdAt, record.modifiedAt};
}

QJsonObject FavoriteShortcutSnapshot::toJson() const
{
    QJsonObject object;
    object.insert(u"id"_s, uuidString(id));
    object.insert(u"modifier"_s, modifier);
    object.insert(u"subject"_s, subject);
    object.insert(u"aliases"_s, QJsonArray::fromStringList(aliases));
    object.insert(u"content"_s, content);
    // Qualified because the member toJson() hides the free function of the same name.
    object.insert(u"kind"_s, velliper::toJson(kind));
    object.insert(u"contactIdentifier"_s, contactIdentifier);
    object.insert(u"enabled"_s, enabled);
    object.insert(u"usageCount"_s, usageCount);
    object.insert(u"createdAt"_s,
                  json::finiteNumber(createdAt.secondsSinceReferenceDate(), u"createdAt"_s));
    object.insert(u"modifiedAt"_s,
                  json::finiteNumber(modifiedAt.secondsSinceReferenceDate(), u"modifiedAt"_s));
    return object;
}

FavoriteShortcutSnapshot FavoriteShortcutSnapshot::fromJson(const QJsonObject& object)
{
    FavoriteShortcutSnapshot snapshot;
    const QString idText = json::requireString(object, u"id"_s);
    const auto id = parseUuid(idText);
    // Text that is present but no UUID counts as corrupt data, apart from a missing key.
    if (!id)
        throw JsonDecodingError(JsonDecodingError::DataCorrupted, u"id"_s);
    snapshot.id = *id;
    snapshot.modifier = json::requireString(object, u"modifier"_s);
    snapshot.subject = json::requireString(object, u"subject"_s);
    const QJsonArray aliases = json::requireArray(object, u"aliases"_s);
    for (qsizetype i = 0; i < aliases.size(); ++i)
        snapshot.aliases.append(json::stringAt(aliases, i));
    snapshot.content = json::requireString(object, u"content"_s);
    // value() gives an undefined value for an absent key, so absence is checked first and reported
    // as ValueNotFound.
    if (!object.contains(u"kind"_s))
        throw JsonDecodingError(JsonDecodingError::ValueNotFound, u"kind"_s);
    snapshot.kind = velliper::fromJson<FavoriteShortcut::Kind>(object.value(u"kind"_s), u"kind"_s);
    snapshot.contactIdentifier = json::requireString(object, u"contactIdentifier"_s);
    snapshot.enabled = json::requireBool(object, u"enabled"_s);
    // No range is checked here: a negative count is kept, while
    // FavoriteShortcutStore::updateUsage() raises one to 0.
    snapshot.usageCount = json::requireInt64(object, u"usageCount"_s);
    snapshot.createdAt
        = Timestamp::fromSecondsSinceReferenceDate(json::requireDouble(object, u"createdAt"_s));
    snapshot.modifiedAt
        = Timestamp::fromSecondsSinceReferenceDate(json::requireDouble(object, u"modifiedAt"_s));
    return snapshot;
}

} // namespace velliper
