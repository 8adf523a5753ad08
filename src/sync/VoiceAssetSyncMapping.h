#pragma once

#include "account/AccountSyncRecords.h"
#include "records/VoiceAssetItem.h"

#include <QList>
#include <QString>

#include <optional>

namespace velliper {

class VoiceAssetStore;

// Voice assets as they travel to and from the account service. Pure mapping plus the merge into a
// store (which does its own file work and records its own failures).
class VoiceAssetSyncMapping
{
public:
    static constexpr int kUploadLimit = 200;

    static AccountVoiceAssetDTO record(const VoiceAssetItem& item);
    // The asset a record describes, owned by `accountID`; nothing when one of its four
    // enumeration texts is unknown.
    static std::optional<VoiceAssetItem> asset(const AccountVoiceAssetDTO& record,
                                               const QString& accountID);
    // Hands each usable record that would change the stored asset to the store, in the order
    // received; returns how many it wrote.
    static int merge(const QList<AccountVoiceAssetDTO>& records, VoiceAssetStore& store,
                     const QString& accountID);

    VoiceAssetSyncMapping() = delete;
};

} // namespace velliper
