/*
 * Writes and reads the result of a shortcut lookup as JSON. The resolution handles its status and
 * texts itself and passes each array entry to the option's own conversion, keeping the order of
 * the options.
 */
#include "memories/FavoriteShortcutResolution.h"

#include "foundation/Json.h"
#include "foundation/Uuid.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace velliper {

QJsonObject FavoriteShortcutResolutionOption::toJson() const
{
    return {{u"id"_s, uuidString(id)}, {u"title"_s, title}, {u"content"_s, content}};
}

FavoriteShortcutResolutionOption
FavoriteShortcutResolutionOption::fromJson(const QJsonObject& object)
{
    const auto id = parseUuid(json::requireString(object, u"id"_s));
    // A string that is present but is not a UUID is reported as corrupt data under "id".
    if (!id)
        throw JsonDecodingError(JsonDecodingError::DataCorrupted, u"id"_s);
    // The last, empty value is requestWordings, which is not part of the JSON.
    return {*id,
            json::requireString(object, u"title"_s),
            json::requireString(object, u"content"_s),
            {}};
}

QJsonObject FavoriteShortcutResolution::toJson() const
{
    QJsonArray optionArray;
    for (const auto& option : options)
        optionArray.append(option.toJson());
    // The qualification is needed: inside this member, a plain toJson would find the class's own
    // method instead of the enum conversion.
    return {{u"status"_s, velliper::toJson(status)},
            {u"rawText"_s, rawText},
            {u"outputText"_s, outputText},
            {u"options"_s, optionArray}};
}

FavoriteShortcutResolution FavoriteShortcutResolution::fromJson(const QJsonObject& object)
{
    FavoriteShortcutResolution resolution;
    // Tested first so that a missing key is reported as ValueNotFound and does not reach the enum
    // conversion as an undefined value.
    if (!object.contains(u"status"_s))
        throw JsonDecodingError(JsonDecodingError::ValueNotFound, u"status"_s);
    resolution.status = velliper::fromJson<Status>(object.value(u"status"_s), u"status"_s);
    resolution.rawText = json::requireString(object, u"rawText"_s);
    resolution.outputText = json::requireString(object, u"outputText"_s);
    const QJsonArray optionArray = json::requireArray(object, u"options"_s);
    for (qsizetype i = 0; i < optionArray.size(); ++i)
        resolution.options.push_back(
            FavoriteShortcutResolutionOption::fromJson(json::objectAt(optionArray, i)));
    return resolution;
}

} // namespace velliper
