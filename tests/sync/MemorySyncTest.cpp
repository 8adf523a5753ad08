#include "SyncTestSupport.h"
#include "sync/FavoriteShortcutSyncMapping.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace velliper::test {
namespace {

using Kind = SyncedRowKind;

class MemorySyncTest : public SyncFixture
{
protected:
    // Searches by id and gives null for a missing row, so the tests also use it to check that a
    // row is gone.
    std::shared_ptr<FavoriteShortcut> stored(const QUuid& id)
    {
        for (auto& candidate : memories()) {
            if (candidate->id == id)
                return candidate;
        }
        return nullptr;
    }
};

TEST_F(MemorySyncTest, PulledFieldsAreCleanedAndAnUnknownKindIsManualText)
{
    const QUuid existing = QUuid::createUuid();
    seedMemories({memory(u"地址"_s, 10, existing)});
    AccountFavoriteShortcutDTO update = remoteMemory(existing, 20);
    update.modifier = u"  我的\n"_s;
    update.subject = u" 手机 "_s;
    // Trimming makes the second entry equal to the first, and the empty one is dropped, which
    // leaves "a\nb".
    update.aliases = {u"a"_s, u" a "_s, QString(), u"b"_s};
    update.content = u"\t138 0000 0000 \n"_s;
    update.kind = u"contactPhone"_s;
    // Unlike the text fields, this one must keep its surrounding spaces.
    update.contactIdentifier = u" contact-1 "_s;
    update.usageCount = -5;
    // The row already exists locally, so this 15 must not replace its creation time of 10. The
    // fresh row below has no earlier time and takes its 25.
    update.createdAt = 15;
    const QUuid fresh = QUuid::createUuid();
    AccountFavoriteShortcutDTO created = remoteMemory(fresh, 30);
    created.kind = QString();
    created.createdAt = 25;

    ModelContext context(store());
    FavoriteShortcutSyncMapping::merge({update, created}, context);
    context.save();

    const auto applied = stored(existing);
    ASSERT_TRUE(applied);
    EXPECT_EQ(applied->modifier, u"我的"_s);
    EXPECT_EQ(applied->subject, u"手机"_s);
    EXPECT_EQ(applied->aliasesText, u"a\nb"_s);
    EXPECT_EQ(applied->content, u"138 0000 0000"_s);
    EXPECT_EQ(applied->kind, FavoriteShortcut::Kind::ContactPhone);
    EXPECT_EQ(applied->contactIdentifier, u" contact-1 "_s);
    EXPECT_EQ(applied->usageCount, 0);
    EXPECT_EQ(applied->createdAt.secondsSince1970(), 10); // kept
    EXPECT_EQ(applied->modifiedAt.secondsSince1970(), 20);
    const auto inserted = stored(fresh);
    ASSERT_TRUE(inserted);
    EXPECT_EQ(inserted->kind, FavoriteShortcut::Kind::ManualText);
    EXPECT_EQ(inserted->createdAt.secondsSince1970(), 25);
}

TEST_F(MemorySyncTest, APassPushesChangedMemoriesAndMergesPulledOnes)
{
    const QUuid local = QUuid::createUuid();
    FavoriteShortcut mine = memory(u"公司"_s, 100, local);
    mine.aliasesText = u"单位\n公司地址"_s;
    seedMemories({mine});
    const QUuid remote = QUuid::createUuid();
    const QUuid deleted = QUuid::createUuid();
    seedMemories({memory(u"旧号码"_s, 50, deleted)});
    // The mark lies between the two local rows: mine at 100 is past it, the old number at 50 is
    // not.
    state().setLocalWatermark(Kind::Favorite, 60);
    service.putFavorite(remoteMemory(remote, 80));
    // The third argument marks the record as deleted at 70, later than the local row's 50, so the
    // pull removes that row.
    service.putFavorite(remoteMemory(deleted, 70, 70.0));

    ASSERT_TRUE(sync());

    const auto pushed = service.favorites();
    const auto mineOnService = std::find_if(pushed.begin(), pushed.end(), [&](const auto& record) {
        return record.id == uuidString(local);
    });
    ASSERT_NE(mineOnService, pushed.end());
    EXPECT_EQ(mineOnService->aliases, (QStringList {u"单位"_s, u"公司地址"_s}));
    EXPECT_EQ(mineOnService->kind, u"manualText"_s);
    EXPECT_EQ(mineOnService->modifiedAt, 100);
    EXPECT_TRUE(stored(remote));
    EXPECT_FALSE(stored(deleted));
    // The mark has moved from 60 to the time of the pushed row.
    EXPECT_EQ(state().localWatermark(Kind::Favorite), 100);
    // Three records have reached the service by now: two put there by the test and one pushed.
    EXPECT_EQ(state().remoteCursor(Kind::Favorite), 3);
    EXPECT_EQ(state().lastFullPullCursor(Kind::Favorite), 3);
}

} // namespace
} // namespace velliper::test
