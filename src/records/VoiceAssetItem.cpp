/*
 * Maps the asset record to and from its JSON object and copies it into an upsert input. toJson and
 * fromJson must use the same key and kind of value for each field, since a required key missing on
 * one side makes reading fail. A new field therefore needs a line in both, and in the upsert copy
 * if callers may set it.
 */
#include "records/VoiceAssetItem.h"

#include "foundation/Json.h"
#include "records/RecordJson.h"

namespace velliper {

namespace {

QString k(const char* key)
{
    return QString::fromLatin1(key);
}

} // namespace

QJsonObject VoiceAssetItem::toJson() const
{
    QJsonObject o;
    o.insert(k("id"), id);
    o.insert(k("accountID"), accountID);
    // The qualification is needed: inside the class, plain toJson would find the member function
    // and hide the namespace's overloads for enumerations.
    o.insert(k("platform"), velliper::toJson(platform));
    o.insert(k("source"), source);
    o.insert(k("captureSessionID"), captureSessionID);
    o.insert(k("mode"), mode);
    o.insert(k("targetLanguage"), targetLanguage);
    o.insert(k("rawTranscript"), rawTranscript);
    o.insert(k("processedText"), processedText);
    o.insert(k("displayText"), displayText);
    o.insert(k("assetStatus"), velliper::toJson(assetStatus));
    recordjson::insertOptionalString(o, k("recoveryTaskID"), recoveryTaskID);
    o.insert(k("hasRecoverableAudio"), hasRecoverableAudio);
    recordjson::insertOptionalNumber(o, k("audioSeconds"), audioSeconds);
    o.insert(k("audioRetention"), velliper::toJson(audioRetention));
    o.insert(k("ingestionStatus"), velliper::toJson(ingestionStatus));
    recordjson::insertDate(o, k("generatedAt"), generatedAt);
    recordjson::insertDate(o, k("modifiedAt"), modifiedAt);
    recordjson::insertOptionalDate(o, k("deletedAt"), deletedAt);
    recordjson::insertOptionalDate(o, k("syncedAt"), syncedAt);
    return o;
}

VoiceAssetItem VoiceAssetItem::fromJson(const QJsonObject& o)
{
    // The record is filled locally and returned only at the end, so a key that fails to decode
    // throws before the caller receives a half-read item.
    VoiceAssetItem item;
    item.id = json::requireString(o, k("id"));
    item.accountID = json::requireString(o, k("accountID"));
    item.platform = recordjson::requireEnum<VoiceAssetPlatform>(o, k("platform"));
    item.source = json::requireString(o, k("source"));
    item.captureSessionID = json::requireString(o, k("captureSessionID"));
    // Read as plain text, not as an enumeration, so a record with a mode unknown to this program
    // still loads; the row texts have a wording for that case.
    item.mode = json::requireString(o, k("mode"));
    item.targetLanguage = json::requireString(o, k("targetLanguage"));
    item.rawTranscript = json::requireString(o, k("rawTranscript"));
    item.processedText = json::requireString(o, k("processedText"));
    item.displayText = json::requireString(o, k("displayText"));
    item.assetStatus = recordjson::requireEnum<VoiceAssetStatus>(o, k("assetStatus"));
    item.recoveryTaskID = json::optionalString(o, k("recoveryTaskID"));
    item.hasRecoverableAudio = json::requireBool(o, k("hasRecoverableAudio"));
    item.audioSeconds = json::optionalDouble(o, k("audioSeconds"));
    item.audioRetention = recordjson::requireEnum<VoiceAssetAudioRetention>(o, k("audioRetention"));
    item.ingestionStatus
        = recordjson::requireEnum<VoiceAssetIngestionStatus>(o, k("ingestionStatus"));
    item.generatedAt = recordjson::requireDate(o, k("generatedAt"));
    item.modifiedAt = recordjson::requireDate(o, k("modifiedAt"));
    item.deletedAt = recordjson::optionalDate(o, k("deletedAt"));
    item.syncedAt = recordjson::optionalDate(o, k("syncedAt"));
    return item;
}

VoiceAssetUpsertInput VoiceAssetUpsertInput::from(const VoiceAssetItem& item)
{
    // The values are matched to the members by position, so this order must follow the declaration
    // of VoiceAssetUpsertInput. Neighbours such as rawTranscript, processedText and displayText
    // share a type, and swapping them would still compile. The id is set even when its text is
    // empty, and modifiedAt, deletedAt and syncedAt are not carried over.
    return {item.id,
            item.accountID,
            item.platform,
            item.source,
            item.captureSessionID,
            item.mode,
            item.targetLanguage,
            item.rawTranscript,
            item.processedText,
            item.displayText,
            item.assetStatus,
            item.recoveryTaskID,
            item.hasRecoverableAudio,
            item.audioSeconds,
            item.audioRetention,
            item.ingestionStatus,
            item.generatedAt};
}

} // namespace velliper
