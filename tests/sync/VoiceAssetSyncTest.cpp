/*
 * Checks how voice assets move between the shared store and the service: the size and order of
 * uploads, edits made while a request is under way, the merging of downloads and the mapping
 * between the two forms. The store tests add assets, run whole passes and compare what is still
 * pending with the uploads the service recorded. A hook that runs before the service answers
 * places an edit inside a pass; it stays installed until it is replaced, so tests clear it before
 * a pass that should settle.
 */
#include "SyncTestSupport.h"
#include "support/NamedCases.h"
#include "sync/VoiceAssetSyncMapping.h"

#include <QThread>

#include <atomic>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace velliper::test {
namespace {

class VoiceAssetSyncTest : public SyncFixture
{
protected:
    // The same shared store that addAsset() writes to, so the tests see what the pass saw.
    std::shared_ptr<VoiceAssetStore> assets() { return VoiceAssetStore::shared(); }
};

TEST_F(VoiceAssetSyncTest, UploadsAtMost200OldestFirstAndTheRestNextPass)
{
    // Kept in the order of creation, which is the order the uploads have to follow.
    QStringList ids;
    for (int i = 0; i < 250; ++i)
        ids.append(addAsset(u"第%1条"_s.arg(i)).id);

    ASSERT_TRUE(sync());
    ASSERT_EQ(service.voiceAssetUploads().size(), 1);
    EXPECT_EQ(service.voiceAssetUploads()[0], ids.mid(0, 200));
    // The limit of 1000 is far above the 250 assets, so the count shows all that is left: 250 -
    // 200 = 50.
    EXPECT_EQ(assets()->pendingForSync(1000).size(), 50);

    ASSERT_TRUE(sync());
    ASSERT_EQ(service.voiceAssetUploads().size(), 2);
    // The second batch is exactly the last 50; none of the first 200 may be sent again.
    EXPECT_EQ(service.voiceAssetUploads()[1], ids.mid(200));
    EXPECT_TRUE(assets()->pendingForSync(1000).isEmpty());

    // Nothing pending: no upload, the download still runs.
    ASSERT_TRUE(sync());
    EXPECT_EQ(service.voiceAssetUploads().size(), 2);
    // One download for each of the three passes, against two uploads.
    EXPECT_EQ(routes.primary.requests(u"GET"_s, SyncServiceStandIn::kVoiceAssets).size(), 3);
}

TEST_F(VoiceAssetSyncTest, AnAssetEditedDuringItsUploadStaysPending)
{
    const VoiceAssetItem asset = addAsset(u"原话"_s);
    service.setBeforeAnswer([&](const StandInRequest& request) {
        // The same path also serves the download, so the method is checked too; otherwise the edit
        // would be made again later in the pass.
        if (request.method != u"POST"_s || !request.path.endsWith(SyncServiceStandIn::kVoiceAssets))
            return;
        QThread::msleep(2); // a later modification time
        // Starting from the stored asset keeps its id, so the upsert changes that asset instead of
        // adding another.
        VoiceAssetUpsertInput edited = VoiceAssetUpsertInput::from(asset);
        edited.displayText = u"改过"_s;
        assets()->upsert(edited);
    });

    ASSERT_TRUE(sync());

    const auto pending = assets()->pendingForSync(10);
    // The answer to the upload confirms the old text only. If it marked the asset as synced
    // regardless, the edit would never be sent.
    ASSERT_EQ(pending.size(), 1);
    EXPECT_EQ(pending.front().displayText, u"改过"_s);
    // Neither the upload's echo nor the download brought the older text back.
    EXPECT_EQ(assets()->item(asset.id)->displayText, u"改过"_s);

    // Left in place, the hook would edit the asset again during this upload and it would stay
    // pending.
    service.setBeforeAnswer({});
    ASSERT_TRUE(sync());
    EXPECT_TRUE(assets()->pendingForSync(10).isEmpty());
}

TEST_F(VoiceAssetSyncTest, DownloadedAssetsBelongToThePassesUserAndUnknownTextsAreSkipped)
{
    // The quarter of a second shows that fractions of a time survive the download.
    service.putVoiceAsset(remoteAsset(u"REMOTE-1"_s, 1'700'000'000.25));
    // This record and the next each differ from a good one in a single field, so that field alone
    // explains why it is skipped.
    AccountVoiceAssetDTO unknownStatus = remoteAsset(u"REMOTE-2"_s, 1'700'000'000);
    unknownStatus.assetStatus = u"archived"_s;
    service.putVoiceAsset(unknownStatus);
    AccountVoiceAssetDTO noPlatform = remoteAsset(u"REMOTE-3"_s, 1'700'000'000);
    noPlatform.platform = QString();
    service.putVoiceAsset(noPlatform);

    // The pass still succeeds: records that cannot be mapped must not keep the good one from being
    // stored.
    ASSERT_TRUE(sync());

    const auto merged = assets()->item(u"REMOTE-1"_s);
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->accountID, u"u-1"_s);
    EXPECT_EQ(merged->platform, VoiceAssetPlatform::IOS);
    // A downloaded asset counts as synced at its own modification time, so it is not pending and
    // does not go straight back up.
    EXPECT_EQ(merged->syncedAt, merged->modifiedAt);
    EXPECT_DOUBLE_EQ(merged->modifiedAt.secondsSince1970(), 1'700'000'000.25);
    EXPECT_FALSE(assets()->item(u"REMOTE-2"_s));
    EXPECT_FALSE(assets()->item(u"REMOTE-3"_s));
    EXPECT_TRUE(assets()->pendingForSync(10).isEmpty());
}

// How the stored asset came to be newer than the copy the download brings.
enum class NewerLocally {
    SyncedCopy, // an asset already synced, whose service copy another device set back
    EditedDuringDownload, // an edit saved while the download was on its way
};

struct OlderDownloadCase : NamedCase
{
    NewerLocally how;
};

class OlderDownloadTest : public VoiceAssetSyncTest,
                          public ::testing::WithParamInterface<OlderDownloadCase>
{
};

TEST_P(OlderDownloadTest, LeavesTheStoredAssetAlone)
{
    const VoiceAssetItem asset = addAsset(u"原话"_s);
    // Taken before the pass, so that the checks can tell an untouched asset from a rewritten one.
    const double original = asset.modifiedAt.secondsSince1970();
    if (GetParam().how == NewerLocally::SyncedCopy) {
        // Nothing to upload; the service holds an older copy under another text.
        assets()->markSynced(assets()->pendingForSync(10));
        // Made from the asset itself, so the id matches and just the time and the text set below
        // differ.
        AccountVoiceAssetDTO older = VoiceAssetSyncMapping::record(asset);
        // A minute older than the stored copy, so the merge has to prefer the stored one.
        older.modifiedAt = original - 60;
        older.displayText = u"旧的"_s;
        service.putVoiceAsset(older);
    } else {
        service.setBeforeAnswer([&](const StandInRequest& request) {
            // Waits for the download request, so the edit lands after the pass has begun and
            // before its answer is merged.
            if (request.method != u"GET"_s
                || !request.path.endsWith(SyncServiceStandIn::kVoiceAssets))
                return;
            QThread::msleep(2); // a later modification time
            VoiceAssetUpsertInput edited = VoiceAssetUpsertInput::from(asset);
            edited.displayText = u"改过"_s;
            assets()->upsert(edited);
        });
    }

    ASSERT_TRUE(sync());

    const auto stored = assets()->item(asset.id);
    ASSERT_TRUE(stored);
    if (GetParam().how == NewerLocally::SyncedCopy) {
        EXPECT_EQ(stored->displayText, u"原话"_s);
        // The time must be unchanged as well: a merge that rewrote the asset with its own text
        // would show here.
        EXPECT_EQ(stored->modifiedAt.secondsSince1970(), original);
        EXPECT_TRUE(assets()->pendingForSync(10).isEmpty());
        // The stored asset was already marked as synced, so finding an older copy on the service
        // does not trigger an upload.
        EXPECT_TRUE(service.voiceAssetUploads().isEmpty());
    } else {
        EXPECT_EQ(stored->displayText, u"改过"_s);
        EXPECT_GT(stored->modifiedAt.secondsSince1970(), original);
        // The edit still goes out with the next pass.
        EXPECT_EQ(assets()->pendingForSync(10).size(), 1);
        // Cleared first, or the next download would edit the asset once more.
        service.setBeforeAnswer({});
        ASSERT_TRUE(sync());
        EXPECT_EQ(service.voiceAssets().front().displayText, u"改过"_s);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, OlderDownloadTest,
                         ::testing::Values(OlderDownloadCase {{"synced_copy"},
                                                              NewerLocally::SyncedCopy},
                                           OlderDownloadCase {{"edited_during_download"},
                                                              NewerLocally::EditedDuringDownload}),
                         CaseName());

TEST(VoiceAssetMappingTest, UploadsEveryFieldButTheAccountAndSyncTime)
{
    // The four times are all different (100, 200, 300 and 150), so a mapping that mixed up two of
    // them would fail.
    VoiceAssetItem item;
    item.id = u"ASSET-1"_s;
    item.accountID = u"u-9"_s;
    item.platform = VoiceAssetPlatform::MacOS;
    item.captureSessionID = u"capture"_s;
    item.recoveryTaskID = u"task"_s;
    item.assetStatus = VoiceAssetStatus::InsertFailed;
    item.audioRetention = VoiceAssetAudioRetention::DiagnosticRecent;
    item.ingestionStatus = VoiceAssetIngestionStatus::SkippedByUser;
    item.generatedAt = ReferenceDate::fromSecondsSinceReferenceDate(100);
    item.modifiedAt = ReferenceDate::fromSecondsSinceReferenceDate(200);
    item.deletedAt = ReferenceDate::fromSecondsSinceReferenceDate(300);
    item.syncedAt = ReferenceDate::fromSecondsSinceReferenceDate(150);

    const AccountVoiceAssetDTO record = VoiceAssetSyncMapping::record(item);
    const QJsonObject json = record.toJson();
    // The account and the sync time are the device's own bookkeeping and must stay out of the
    // upload.
    EXPECT_FALSE(json.contains(u"accountID"_s));
    EXPECT_FALSE(json.contains(u"syncedAt"_s));
    EXPECT_EQ(record.platform, u"macos"_s);
    EXPECT_EQ(record.captureSessionId, u"capture"_s);
    EXPECT_EQ(record.recoveryTaskId, u"task"_s);
    EXPECT_EQ(record.assetStatus, u"insert_failed"_s);
    EXPECT_EQ(record.audioRetention, u"diagnostic_recent"_s);
    EXPECT_EQ(record.ingestionStatus, u"skipped_by_user"_s);
    // The item counts from the reference date and the record from 1970, so each time grows by the
    // offset between the two.
    EXPECT_EQ(record.generatedAt, 100 + Timestamp::kReferenceDateOffset);
    EXPECT_EQ(record.modifiedAt, 200 + Timestamp::kReferenceDateOffset);
    EXPECT_EQ(record.deletedAt, 300 + Timestamp::kReferenceDateOffset);

    // The account comes from the argument, since the record carries none: the asset went out under
    // u-9 and comes back under u-1.
    const auto back = VoiceAssetSyncMapping::asset(record, u"u-1"_s);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->accountID, u"u-1"_s);
    EXPECT_EQ(back->deletedAt, item.deletedAt);
    // The sync time is set from the modification time, 200, and the 150 the item had before is not
    // restored.
    EXPECT_EQ(back->syncedAt, item.modifiedAt);
}

} // namespace
} // namespace velliper::test
