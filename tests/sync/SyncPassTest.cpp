#include "SyncTestSupport.h"
#include "dictionary/AccountDataSyncTrigger.h"
#include "foundation/Logging.h"
#include "foundation/RunDetached.h"
#include "support/NamedCases.h"
#include "support/TestEnvironment.h"

#include <QMetaObject>

#include <atomic>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace velliper::test {
namespace {

using Kind = SyncedRowKind;

class SyncPassTest : public SyncFixture
{
};

// A pass without a user counts as a success and leaves no trace, neither a request nor a stored
// key.
TEST_F(SyncPassTest, SignedOutDoesNothing)
{
    session.provider->signOut();
    EXPECT_TRUE(sync());
    EXPECT_TRUE(routes.primary.requests().isEmpty());
    EXPECT_TRUE(syncKeys().isEmpty());
}

TEST_F(SyncPassTest, WithoutAStoreThePassFailsBeforeAnyRequest)
{
    auto withoutStore = configuration();
    // Stands for a store that could not be opened: the coordinator asks for a container and gets
    // none.
    withoutStore.container = [] { return std::shared_ptr<ModelContainer>(); };
    coordinator = std::make_shared<AccountDataSyncCoordinator>(withoutStore);
    // Queued beforehand to show that the failing pass neither sends nor drops it.
    state().recordPendingDelete(Kind::Dictionary, uuidString(QUuid::createUuid()), 100);
    EXPECT_FALSE(sync());
    EXPECT_TRUE(routes.primary.requests().isEmpty());
    // The flag has to be cleared on this early way out too.
    EXPECT_FALSE(coordinator->isSyncing());
    EXPECT_EQ(state().pendingDeletes(Kind::Dictionary).size(), 1);
}

// The remote row is change 1 on the service and the pushed one becomes change 2, so both cursors
// end at 2: the pull started from 0 and was therefore a whole one. The watermark is the later of
// the times 100 and 90.
TEST_F(SyncPassTest, FirstPassPushesPullsMergesAndStoresTheUsersState)
{
    const QUuid local = QUuid::createUuid();
    seed({customPhrase(u"本地词"_s, 100, local)});
    const QUuid remote = QUuid::createUuid();
    service.putDictionary(remotePhrase(remote, u"云端词"_s, 90));

    ASSERT_TRUE(sync());

    // One push with one id in it; the outer list has an entry for each request.
    EXPECT_EQ(service.dictionaryPushes(), QList<QStringList>({{uuidString(local)}}));
    EXPECT_EQ(service.dictionaryPullSinces(), QList<qint64>({0}));
    ASSERT_TRUE(entry(remote));
    EXPECT_EQ(entry(remote)->phraseText, u"云端词"_s);
    EXPECT_EQ(state().remoteCursor(Kind::Dictionary), 2);
    EXPECT_EQ(state().lastFullPullCursor(Kind::Dictionary), 2);
    EXPECT_EQ(state().localWatermark(Kind::Dictionary), 100);
    // Every value sits under the user's own key.
    for (const QString& key : syncKeys())
        EXPECT_TRUE(key.endsWith(u".u-1"_s)) << qPrintable(key);
    EXPECT_EQ(AccountDataSyncState(UserDefaults::appGroupOrStandard(), u"u-2"_s)
                  .remoteCursor(Kind::Dictionary),
              0);
}

// The comparison is strict: 100 equals the watermark and stays, 100.001 goes out. The replacement
// entry stays although its time, 500, is later, because entries of that type are not synced.
TEST_F(SyncPassTest, OnlyRowsLaterThanTheWatermarkArePushed)
{
    const QUuid equal = QUuid::createUuid();
    const QUuid later = QUuid::createUuid();
    DictionaryEntry replacement = customPhrase(QString(), 500);
    replacement.entryType = DictionaryEntry::EntryType::Replacement;
    replacement.pattern = u"a"_s;
    replacement.replacement = u"b"_s;
    seed({customPhrase(u"等于"_s, 100, equal), customPhrase(u"晚一毫秒"_s, 100.001, later),
          replacement});
    state().setLocalWatermark(Kind::Dictionary, 100);

    ASSERT_TRUE(sync());
    EXPECT_EQ(service.dictionaryPushes(), QList<QStringList>({{uuidString(later)}}));

    // Nothing changed since: no push, the pull still runs.
    ASSERT_TRUE(sync());
    // Still the one push of the first pass, against two pulls in all.
    EXPECT_EQ(service.dictionaryPushes().size(), 1);
    EXPECT_EQ(service.dictionaryPullSinces().size(), 2);
}

struct StoredSinceCase : NamedCase
{
    // The cursor of the last whole pull; the stored remote cursor is 42 in both cases.
    qint64 lastFullPull;
    // What the pull must ask from, 0 being the whole list.
    qint64 expectedSince;
};

class StoredSinceTest : public SyncFixture, public ::testing::WithParamInterface<StoredSinceCase>
{
};

// Fifty records put the service at change 50. With a whole pull remembered at 42 the pass goes on
// from 42; with 17 it starts again from 0, as an empty store may lack what came after 17.
TEST_P(StoredSinceTest, AnEmptyStoreIsRefilledOnlyWhenTheServiceMovedOn)
{
    state().setRemoteCursor(Kind::Dictionary, 42);
    state().setLastFullPullCursor(Kind::Dictionary, GetParam().lastFullPull);
    for (int i = 0; i < 50; ++i)
        service.putDictionary(remotePhrase(QUuid::createUuid(), u"词%1"_s.arg(i), 10 + i));

    ASSERT_TRUE(sync());

    EXPECT_EQ(service.dictionaryPullSinces(), QList<qint64>({GetParam().expectedSince}));
    EXPECT_EQ(state().remoteCursor(Kind::Dictionary), 50);
    // Only a pull from 0 moves this cursor. From 42 the remote cursor still goes to 50, but the
    // whole-pull cursor stays at 42.
    EXPECT_EQ(state().lastFullPullCursor(Kind::Dictionary),
              GetParam().expectedSince == 0 ? 50 : GetParam().lastFullPull);
}

INSTANTIATE_TEST_SUITE_P(Table, StoredSinceTest,
                         ::testing::Values(StoredSinceCase {{"already_pulled"}, 42, 42},
                                           StoredSinceCase {{"service_moved_on"}, 17, 0}),
                         CaseName());

// Signs in a second user over the same local store and checks that each account gets a state of
// its own.
TEST_F(SyncPassTest, TwoUsersKeepTheirStateApart)
{
    service.putDictionary(remotePhrase(QUuid::createUuid(), u"一"_s, 10));
    ASSERT_TRUE(sync());
    signIn(u"u-2"_s);
    ASSERT_TRUE(sync());
    // The second user starts from nothing, whatever the first one stored; the local store is
    // not per user, so the row the first pass merged goes to the second account.
    EXPECT_EQ(service.dictionaryPullSinces(), QList<qint64>({0, 0}));
    EXPECT_EQ(service.dictionaryPushes().size(), 1);
    EXPECT_EQ(service.dictionary(u"u-2"_s).size(), 1);
    // Each account's list on the service holds one record, so both cursors are 1, and both
    // watermarks are the time of that one shared row.
    EXPECT_EQ(state(u"u-1"_s).remoteCursor(Kind::Dictionary), 1);
    EXPECT_EQ(state(u"u-1"_s).localWatermark(Kind::Dictionary), 10);
    EXPECT_EQ(state(u"u-2"_s).remoteCursor(Kind::Dictionary), 1);
    EXPECT_EQ(state(u"u-2"_s).localWatermark(Kind::Dictionary), 10);
}

// ---- failures store nothing

struct FailingStepCase : NamedCase
{
    const char* method;
    // The request that is answered with status 500; the steps before it succeed.
    const char* route;
};

class FailingStepTest : public SyncFixture, public ::testing::WithParamInterface<FailingStepCase>
{
};

// Both kinds have a row on each side, so every step has something to send or take in. Whichever
// request fails, nothing of the pass may be kept: a cursor stored without its merged rows would
// skip them for good.
TEST_P(FailingStepTest, StoresNoCursorWatermarkOrMergedRow)
{
    seed({customPhrase(u"本地"_s, 100)});
    seedMemories({memory(u"地址"_s, 100)});
    const QUuid remote = QUuid::createUuid();
    service.putDictionary(remotePhrase(remote, u"云端"_s, 90));
    const QUuid remoteMemoryID = QUuid::createUuid();
    service.putFavorite(remoteMemory(remoteMemoryID, 90));
    routes.primary.setRoute(QString::fromLatin1(GetParam().method),
                            QString::fromLatin1(GetParam().route),
                            ScriptedResponse {500, {}, R"({"detail":"boom"})"});

    EXPECT_FALSE(sync());

    EXPECT_FALSE(entry(remote));
    EXPECT_EQ(memories().size(), 1u);
    // Not a single key, so the next pass starts from the same point as this one.
    EXPECT_TRUE(syncKeys().isEmpty()) << qPrintable(syncKeys().join(u' '));
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailingStepTest,
    ::testing::Values(
        FailingStepCase {{"dictionary_push"}, "POST", "api/account/dictionary/sync"},
        FailingStepCase {{"memory_push"}, "POST", "api/account/favorite-shortcuts/sync"},
        FailingStepCase {{"voice_download"}, "GET", "api/account/voice-assets"},
        FailingStepCase {{"dictionary_pull"}, "GET", "api/account/dictionary/changes"},
        // After the dictionary pull succeeded: its merge is not saved either.
        FailingStepCase {{"memory_pull"}, "GET", "api/account/favorite-shortcuts/changes"}),
    CaseName());

// The back-fill is asked for after the pass has stored its results, so an error there leaves the
// cursor at 1 and the pass a success.
TEST_F(SyncPassTest, ABackfillFailureDoesNotFailThePass)
{
    routes.primary.setRoute(u"POST"_s, SyncServiceStandIn::kDictionaryBackfill,
                            ScriptedResponse {503, {}, "{}"});
    service.putDictionary(remotePhrase(QUuid::createUuid(), u"一"_s, 10));
    EXPECT_TRUE(sync());
    EXPECT_EQ(state().remoteCursor(Kind::Dictionary), 1);
}

TEST_F(SyncPassTest, ABackfillThatDidWorkPullsOnceMoreFromTheNewCursor)
{
    const QUuid id = QUuid::createUuid();
    service.putDictionary(remotePhrase(id, u"一"_s, 10));
    // With nothing reported as back-filled, the pass is content with a single pull.
    service.setBackfill(0, 0);
    ASSERT_TRUE(sync());
    EXPECT_EQ(service.dictionaryPullSinces(), QList<qint64>({0}));

    service.setBackfill(1, 0);
    // The new version appears on the service at the moment of the back-fill request, so the pass's
    // own pull cannot have seen it.
    service.setBeforeAnswer([&](const StandInRequest& request) {
        if (request.path.endsWith(SyncServiceStandIn::kDictionaryBackfill)) {
            AccountDictionaryEntryDTO withAliases = remotePhrase(id, u"一"_s, 20);
            withAliases.pronunciationAliases = {{u"yi"_s}};
            service.putDictionary(withAliases);
        }
    });
    ASSERT_TRUE(sync());
    // No push (the merged row is the service's own); the back-fill pulls from the pass's cursor.
    EXPECT_TRUE(service.dictionaryPushes().isEmpty());
    // The 0 is the first pass. The two 1s belong to the second: its regular pull, and the one
    // after the back-fill, which finds change 2.
    EXPECT_EQ(service.dictionaryPullSinces(), QList<qint64>({0, 1, 1}));
    EXPECT_EQ(state().remoteCursor(Kind::Dictionary), 2);
    EXPECT_FALSE(entry(id)->pronunciationAliasesText.isEmpty());
    // The back-filled row is the service's too: the watermark rises over it, and it stays home.
    EXPECT_EQ(state().localWatermark(Kind::Dictionary), 20);
    service.setBeforeAnswer({});
    service.setBackfill(0, 0);
    ASSERT_TRUE(sync());
    EXPECT_TRUE(service.dictionaryPushes().isEmpty());
}

// ---- rows pulled in stay home

// Where the clock of the device that wrote the pulled rows stood, against this one's.
enum class PulledAt { LongAgo, JustNow, AnHourAhead };

struct PulledCase : NamedCase
{
    PulledAt when;
};

class PulledRowsTest : public SyncFixture, public ::testing::WithParamInterface<PulledCase>
{
protected:
    // Gives row i its own time. For JustNow the hundred rows lie between 1 and about 0.9 seconds
    // in the past, so none is ahead of this clock; for AnHourAhead they run from 3600 to 3699
    // seconds into the future.
    double pulledTime(int i) const
    {
        const double now = Timestamp::now().secondsSince1970();
        switch (GetParam().when) {
        case PulledAt::LongAgo:
            return 1'600'000'000 + i;
        case PulledAt::JustNow:
            return now - 1 + i * 0.001;
        case PulledAt::AnHourAhead:
            return now + 3600 + i;
        }
        // Not reached for the values of the enum; it gives the function a result on every path.
        return 0;
    }

    // Pushes the service did not need: records it already held in that version.
    int echoes() const
    {
        // Deletes are left out, and so are pushes that the service accepted. A correct run gives
        // 0.
        int count = 0;
        for (const auto& decision : service.decisions())
            count
                += !decision.isDelete && decision.outcome == SyncServiceStandIn::Outcome::Unchanged;
        return count;
    }
};

// Fills an empty store from the service, then checks that the next pass sends nothing back,
// whatever the clock of the writing device said. New local rows must still go out afterwards, each
// exactly once.
TEST_P(PulledRowsTest, AreNotPushedBackWhileLocalEditsStillGoOut)
{
    QList<QUuid> pulled;
    for (int i = 0; i < 100; ++i) {
        pulled.append(QUuid::createUuid());
        service.putDictionary(remotePhrase(pulled.back(), u"词%1"_s.arg(i), pulledTime(i)));
        service.putFavorite(remoteMemory(pulled.back(), pulledTime(i)));
    }
    ASSERT_TRUE(sync());
    ASSERT_EQ(entries().size(), 100u);
    ASSERT_EQ(memories().size(), 100u);

    // Rows from an hour ahead lie above any watermark this pass may set, so they stay home only
    // because their versions are remembered one by one.
    ASSERT_TRUE(sync());
    EXPECT_TRUE(service.dictionaryPushes().isEmpty());
    EXPECT_TRUE(service.favoritePushes().isEmpty());

    // Edits made here afterwards still reach the service, and only they.
    const QUuid phrase = QUuid::createUuid();
    const QUuid memoryID = QUuid::createUuid();
    // In the AnHourAhead case these edits are older than the pulled rows. A watermark raised to
    // the latest pulled time would hide them.
    const double now = Timestamp::now().secondsSince1970();
    seed({customPhrase(u"本机新词"_s, now, phrase)});
    seedMemories({memory(u"本机"_s, now, memoryID)});
    ASSERT_TRUE(sync());
    EXPECT_EQ(service.dictionaryPushes(), QList<QStringList>({{uuidString(phrase)}}));
    EXPECT_EQ(service.favoritePushes(), QList<QStringList>({{uuidString(memoryID)}}));
    // A further pass checks that the edits, once sent, are not sent again.
    ASSERT_TRUE(sync());
    EXPECT_EQ(service.dictionaryPushes().size(), 1);
    EXPECT_EQ(echoes(), 0);
}

// The middle case is the delicate one: the rows are recent, yet not in the future.
INSTANTIATE_TEST_SUITE_P(Table, PulledRowsTest,
                         ::testing::Values(PulledCase {{"long_ago"}, PulledAt::LongAgo},
                                           PulledCase {{"just_now"}, PulledAt::JustNow},
                                           PulledCase {{"an_hour_ahead"}, PulledAt::AnHourAhead}),
                         CaseName());

// The row was pulled here with a time of one second ago and is deleted elsewhere before the next
// pass. This device must take the delete and not push its own copy back.
TEST_F(SyncPassTest, ARowDeletedElsewhereBetweenTwoPassesStaysDeleted)
{
    const QUuid id = QUuid::createUuid();
    const double now = Timestamp::now().secondsSince1970();
    service.putDictionary(remotePhrase(id, u"别处删"_s, now - 1));
    ASSERT_TRUE(sync());
    ASSERT_TRUE(entry(id));
    // Another device deletes it.
    ASSERT_EQ(service.putDictionary(remotePhrase(id, u"别处删"_s, now, now)),
              SyncServiceStandIn::Outcome::Accepted);

    // The first of these passes takes in the delete; the second would show a row that came back.
    ASSERT_TRUE(sync());
    ASSERT_TRUE(sync());

    EXPECT_FALSE(entry(id));
    EXPECT_TRUE(service.dictionaryPushes().isEmpty());
    // The service keeps the record and marks it deleted, so the list still has one entry, with the
    // time the other device set.
    ASSERT_EQ(service.dictionary().size(), 1);
    EXPECT_EQ(service.dictionary().front().deletedAt, now);
}

// ---- changes while a pass awaits

TEST_F(SyncPassTest, ARequestDuringAPassRunsItOnceMore)
{
    seed({customPhrase(u"一"_s, 100)});
    // Atomic, as the hook and the code on the coordinator's thread both touch these values.
    std::atomic<int> pushes = 0;
    std::atomic<bool> secondResult = false;
    service.setBeforeAnswer([&](const StandInRequest& request) {
        // Lets just the first push through. The counter is raised only when the path matches,
        // since the left side is tested first, so other requests do not use it up.
        if (!request.path.endsWith(SyncServiceStandIn::kDictionarySync) || pushes++ > 0)
            return;
        // A change saved while the pass awaits, and the request it makes.
        seed({customPhrase(u"二"_s, 200)});
        // Runs on the coordinator's thread, where the first pass is suspended. The second call has
        // to wait for the repeat and report its result.
        QMetaObject::invokeMethod(coordinator.get(), [&] {
            secondResult = QCoro::waitFor(coordinator->syncAll(u"second"_s));
        });
    });

    EXPECT_TRUE(sync());

    EXPECT_TRUE(secondResult);
    ASSERT_EQ(service.dictionaryPushes().size(), 2);
    // The repeat sends the new row alone; the one at 100 went out with the first push.
    EXPECT_EQ(service.dictionaryPushes()[1].size(), 1);
    // Two pulls: the request led to one more pass, not to one for each caller.
    EXPECT_EQ(service.dictionaryPullSinces().size(), 2);
    EXPECT_FALSE(coordinator->isSyncing());
}

TEST_F(SyncPassTest, TheTriggerStartsAPassOnTheCoordinatorsThread)
{
    AccountDataSyncCoordinator::setShared(coordinator);
    AccountDataSyncCoordinator::installAsSyncTrigger();
    // Called from a thread of its own, as the trigger may be. The thread ends at once, and the
    // pass goes on without it.
    std::thread([] { AccountDataSyncTrigger::shared()->syncAll(u"records"_s); }).join();
    // The trigger hands back no result, so the test watches the service for the pull.
    EXPECT_TRUE(waitUntil([&] { return service.dictionaryPullSinces().size() == 1; }, 20000));
    // Waits for the end as well, so that no pass is still running when the fixture is taken down.
    EXPECT_TRUE(waitUntil([&] { return !coordinator->isSyncing(); }, 20000));
}

TEST_F(SyncPassTest, AnEditSavedBetweenPushAndPullReachesTheServiceNextPass)
{
    const QUuid id = QUuid::createUuid();
    seed({customPhrase(u"原文"_s, 100, id)});
    // The pull comes after the push, so the service has the old text by now while the store gets
    // the new one.
    service.setBeforeAnswer([&](const StandInRequest& request) {
        if (!request.path.endsWith(SyncServiceStandIn::kDictionaryChanges))
            return;
        ModelContext context(store());
        for (auto& row : context.fetch<DictionaryEntry>()) {
            // The text is compared too, so that the edit is made once even if the route is asked
            // again.
            if (row->id == id && row->phraseText == u"原文"_s) {
                row->phraseText = u"改过"_s;
                row->modifiedAt = Timestamp::fromSecondsSince1970(150);
            }
        }
        context.save();
    });

    ASSERT_TRUE(sync());
    // The pull's echo of the pushed row is older than the edit and leaves it alone.
    EXPECT_EQ(entry(id)->phraseText, u"改过"_s);
    // The pass pushed the version of 100. A watermark of 150 would claim that the edit had been
    // sent, and the next pass would leave it out.
    EXPECT_LT(state().localWatermark(Kind::Dictionary), 150);

    service.setBeforeAnswer({});
    ASSERT_TRUE(sync());
    ASSERT_EQ(service.dictionaryPushes().size(), 2);
    EXPECT_EQ(service.dictionaryPushes()[1], QStringList {uuidString(id)});
    EXPECT_EQ(service.dictionary().front().text, u"改过"_s);
    EXPECT_EQ(state().localWatermark(Kind::Dictionary), 150);
}

// The pull brings a row five seconds later than an edit that has not been sent yet. The watermark
// must not rise over the edit on the strength of that row.
TEST_F(SyncPassTest, AnEditSavedDuringAPassGoesOutEvenWhenThePullBringsLaterRows)
{
    const QUuid mine = QUuid::createUuid();
    const QUuid theirs = QUuid::createUuid();
    seed({customPhrase(u"原文"_s, Timestamp::now().secondsSince1970() - 10, mine)});
    // Holds the time of the edit and, being 0 until then, also tells the hook whether it has run.
    double editedAt = 0;
    service.setBeforeAnswer([&](const StandInRequest& request) {
        if (editedAt || !request.path.endsWith(SyncServiceStandIn::kDictionaryChanges))
            return;
        ModelContext context(store());
        for (auto& row : context.fetch<DictionaryEntry>()) {
            if (row->id == mine) {
                editedAt = Timestamp::now().secondsSince1970();
                row->phraseText = u"改过"_s;
                row->modifiedAt = Timestamp::fromSecondsSince1970(editedAt);
            }
        }
        context.save();
        // Another device's row, changed after the edit (or on a clock that runs ahead).
        service.putDictionary(remotePhrase(theirs, u"别处"_s, editedAt + 5));
    });

    ASSERT_TRUE(sync());
    ASSERT_TRUE(entry(theirs));
    service.setBeforeAnswer({});
    ASSERT_TRUE(sync());

    // The second push has the edit alone: the row from the other device is remembered as held and
    // stays home.
    ASSERT_EQ(service.dictionaryPushes().size(), 2);
    EXPECT_EQ(service.dictionaryPushes()[1], QStringList {uuidString(mine)});
    const auto held = service.dictionary();
    // The service now holds two records, so this one is looked up by id.
    const auto onService = std::find_if(held.begin(), held.end(), [&](const auto& record) {
        return record.id == uuidString(mine);
    });
    ASSERT_NE(onService, held.end());
    EXPECT_EQ(onService->text, u"改过"_s);
    // The time passes through the store and JSON unchanged, which comparing versions by equality
    // depends on.
    EXPECT_EQ(onService->modifiedAt, editedAt);
}

// A row that turns up after the pass has read the store, with a time below that of a row already
// pushed, must not be lost under the watermark.
TEST_F(SyncPassTest, ARowSavedLateWithAnEarlierTimeGoesOutNextPass)
{
    // A row pushed in this pass, changed a second before it started.
    const double startedAt = Timestamp::now().secondsSince1970();
    seed({customPhrase(u"刚改"_s, startedAt - 1)});
    // Another one stamped a few seconds earlier, but whose save becomes visible only once the
    // pass has read the store (a slow save, or a clock set back a little).
    const QUuid late = QUuid::createUuid();
    std::atomic<bool> saved = false;
    service.setBeforeAnswer([&](const StandInRequest& request) {
        if (saved || !request.path.endsWith(SyncServiceStandIn::kDictionarySync))
            return;
        saved = true;
        // Saved while the push is being answered, so the rows for that push have been chosen
        // already.
        seed({customPhrase(u"晚到"_s, startedAt - 5, late)});
    });

    ASSERT_TRUE(sync());
    ASSERT_TRUE(saved);
    EXPECT_EQ(service.dictionaryPushes().size(), 1);
    service.setBeforeAnswer({});
    ASSERT_TRUE(sync());

    ASSERT_EQ(service.dictionaryPushes().size(), 2);
    EXPECT_EQ(service.dictionaryPushes()[1], QStringList {uuidString(late)});
    // Even after both rows have gone out the watermark stays more than five seconds behind the
    // start. That margin is what leaves room for such late rows; the rows inside it are kept from
    // going out again by their remembered versions.
    EXPECT_LT(state().localWatermark(Kind::Dictionary), startedAt - 5);
}

struct SwitchCase : NamedCase
{
    const char* route; // the request during which the user changes
    // True signs out; false signs in u-2 in place of u-1.
    bool signOut;
    bool assetsSyncedBefore; // the voice-asset step had ended (what it confirmed stays)
};

class UserSwitchTest : public SyncFixture, public ::testing::WithParamInterface<SwitchCase>
{
};

// The user changes while a request of the old user's pass is under way. Whatever that request
// brings back belongs to the old account, so the pass has to stop without storing it.
TEST_P(UserSwitchTest, EndsThePassWithoutWritesOrFollowUp)
{
    seed({customPhrase(u"甲的词"_s, 100)});
    addAsset(u"甲的录音"_s);
    const QUuid remote = QUuid::createUuid();
    service.putDictionary(remotePhrase(remote, u"云端"_s, 90));
    service.putVoiceAsset(remoteAsset(u"REMOTE-1"_s, 1'700'000'000));
    std::atomic<bool> switched = false;
    service.setBeforeAnswer([&](const StandInRequest& request) {
        // The change happens at the first request to the route; later ones are answered as usual.
        if (switched || !request.path.endsWith(QString::fromLatin1(GetParam().route)))
            return;
        switched = true;
        if (GetParam().signOut)
            session.provider->signOut();
        else
            signIn(u"u-2"_s);
    });

    EXPECT_FALSE(sync());

    EXPECT_TRUE(switched);
    // Covers both users: neither the old account nor the new one got a cursor or watermark out of
    // this pass.
    EXPECT_TRUE(syncKeys().isEmpty()) << qPrintable(syncKeys().join(u' '));
    EXPECT_FALSE(entry(remote));
    const auto downloaded = VoiceAssetStore::shared()->item(u"REMOTE-1"_s);
    if (GetParam().assetsSyncedBefore) {
        // An asset taken in before the change stays and belongs to the account it was downloaded
        // for.
        ASSERT_TRUE(downloaded);
        EXPECT_EQ(downloaded->accountID, u"u-1"_s);
    } else {
        // No asset was confirmed or taken in under either account.
        EXPECT_FALSE(downloaded);
        // The local recording still waits for its upload, so a later pass can send it.
        EXPECT_EQ(VoiceAssetStore::shared()->pendingForSync(10).size(), 1);
    }
    // The back-fill would be sent after the pass and so under the wrong user, or none.
    EXPECT_TRUE(
        routes.primary.requests(u"POST"_s, SyncServiceStandIn::kDictionaryBackfill).isEmpty());
    EXPECT_FALSE(coordinator->isSyncing());
}

// The first two cases switch users before the voice-asset step is over. The third signs out during
// the pull that follows it, so the downloaded asset is expected to be there while the pulled
// phrase is not.
INSTANTIATE_TEST_SUITE_P(
    Table, UserSwitchTest,
    ::testing::Values(
        SwitchCase {{"during_push_to_other_user"}, "api/account/dictionary/sync", false, false},
        SwitchCase {{"during_voice_upload"}, "api/account/voice-assets", false, false},
        SwitchCase {{"during_pull_sign_out"}, "api/account/dictionary/changes", true, true}),
    CaseName());

// u-2 signs in during the pull of u-1 and asks for a pass while the old one is still running. The
// request must not be answered by the old pass, which ends without a result for u-2.
TEST_F(SyncPassTest, ARequestOfTheNewUserDuringTheOldUsersPassGetsAPassOfItsOwn)
{
    service.putDictionary(remotePhrase(QUuid::createUuid(), u"一"_s, 10));
    service.putDictionary(remotePhrase(QUuid::createUuid(), u"二"_s, 10), u"u-2"_s);
    std::atomic<bool> switched = false;
    service.setBeforeAnswer([&](const StandInRequest& request) {
        if (switched || !request.path.endsWith(SyncServiceStandIn::kDictionaryChanges))
            return;
        switched = true;
        signIn(u"u-2"_s);
        // Started on the coordinator's thread without waiting for it, as the running pass has to
        // go on before the new one can be served.
        QMetaObject::invokeMethod(coordinator.get(), [&] {
            runDetached(coordinator->syncAll(u"signed_in"_s), lcAccount());
        });
    });

    // The result is left unchecked; the states below show which pass did what.
    sync();

    // The interrupted pass stored nothing, so the old user reads 0. The new user's own pass pulled
    // the single record of u-2 and stands at 1.
    EXPECT_EQ(state(u"u-1"_s).remoteCursor(Kind::Dictionary), 0);
    EXPECT_EQ(state(u"u-2"_s).remoteCursor(Kind::Dictionary), 1);
}

} // namespace
} // namespace velliper::test
