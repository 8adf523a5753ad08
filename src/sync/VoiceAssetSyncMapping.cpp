#include "sync/VoiceAssetSyncMapping.h"

#include "records/VoiceAssetStore.h"

namespace velliper {

namespace {

double wireTime(const ReferenceDate& date)
{
    return date.secondsSince1970();
}

ReferenceDate storedTime(double secondsSince1970)
{
    return ReferenceDate::fromTimestamp(Timestamp::fromSecondsSince1970(secondsSince1970));
}

} // namespace

AccountVoiceAssetDTO VoiceAssetSyncMapping::record(const VoiceAssetItem& item)
{
    AccountVoiceAssetDTO record;
    record.id = item.id;
    record.platform = rawValue(item.platform);
    record.source = item.source;
    record.captureSessionId = item.captureSessionID;
    record.mode = item.mode;
    record.targetLanguage = item.targetLanguage;
    record.rawTranscript = item.rawTranscript;
    record.processedText = item.processedText;
    record.displayText = item.displayText;
    record.assetStatus = rawValue(item.assetStatus);
    record.recoveryTaskId = item.recoveryTaskID;
    record.hasRecoverableAudio = item.hasRecoverableAudio;
    record.audioSeconds = item.audioSeconds;
    record.audioRetention = rawValue(item.audioRetention);
    record.ingestionStatus = rawValue(item.ingestionStatus);
    record.generatedAt = wireTime(item.generatedAt);
    record.modifiedAt = wireTime(item.modifiedAt);
    if (item.deletedAt)
        record.deletedAt = wireTime(*item.deletedAt);
    return record;
}

std::optional<VoiceAssetItem> VoiceAssetSyncMapping::asset(const AccountVoiceAssetDTO& record,
                                                           const QString& accountID)
{
    const auto platform = fromRawValue<VoiceAssetPlatform>(record.platform);
    const auto status = fromRawValue<VoiceAssetStatus>(record.assetStatus);
    const auto retention = fromRawValue<VoiceAssetAudioRetention>(record.audioRetention);
    const auto ingestion = fromRawValue<VoiceAssetIngestionStatus>(record.ingestionStatus);
    if (!platform || !status || !retention || !ingestion)
        return std::nullopt;
    VoiceAssetItem item;
    item.id = record.id;
    item.accountID = accountID;
    item.platform = *platform;
    item.source = record.source;
    item.captureSessionID = record.captureSessionId;
    item.mode = record.mode;
    item.targetLanguage = record.targetLanguage;
    item.rawTranscript = record.rawTranscript;
    item.processedText = record.processedText;
    item.displayText = record.displayText;
    item.assetStatus = *status;
    item.recoveryTaskID = record.recoveryTaskId;
    item.hasRecoverableAudio = record.hasRecoverableAudio;
    item.audioSeconds = record.audioSeconds;
    item.audioRetention = *retention;
    item.ingestionStatus = *ingestion;
    item.generatedAt = storedTime(record.generatedAt);
    item.modifiedAt = storedTime(record.modifiedAt);
    if (record.deletedAt)
        item.deletedAt = storedTime(*record.deletedAt);
    item.syncedAt = item.modifiedAt;
    return item;
}

int VoiceAssetSyncMapping::merge(const QList<AccountVoiceAssetDTO>& records, VoiceAssetStore& store,
                                 const QString& accountID)
{
    int written = 0;
    for (const AccountVoiceAssetDTO& record : records) {
        const auto item = asset(record, accountID);
        // Every download names every asset: one already stored as it would be written is left
        // alone rather than rewritten on every pass.
        if (!item || store.item(item->id) == item)
            continue;
        if (store.mergeRemote(*item))
            ++written;
    }
    return written;
}

} // namespace velliper
