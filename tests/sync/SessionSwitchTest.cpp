#include "SyncTestSupport.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace velliper::test {
namespace {

using Kind = SyncedRowKind;

// Upper bounds of the reads of the session store that a pass and a single delete make; the
// tables below switch the user after each of them (SessionSwitchTest.TheTablesCoverEveryRead).
constexpr int kPassReadBound = 54;
constexpr int kDeleteReadBound = 8;

// User u-1 works while u-2 signs in right after the k-th read of the session store. Both accounts
// hold the rows u-1 deletes, so a request that went out under u-2's token would show there.
class SessionSwitchTest : public SyncFixture
{
protected:
    // A coordinator whose session store lets u-2 sign in right after read `k` (never for 0).
    void switchAfter(int k)
    {
        switching = std::make_shared<SwitchingSessionProvider>(
            session.provider, [this] { signIn(u"u-2"_s); }, k);
        auto withSwitch = configuration();
        withSwitch.client.sessionProvider = switching;
        coordinator = std::make_shared<AccountDataSyncCoordinator>(withSwitch);
    }

    // The row `id` held by both accounts.
    void putForBoth(Kind kind, const QUuid& id)
    {
        for (const QString& user : {u"u-1"_s, u"u-2"_s}) {
            if (kind == Kind::Dictionary)
                service.putDictionary(remotePhrase(id, u"两人都有"_s, 50), user);
            else
                service.putFavorite(remoteMemory(id, 50), user);
        }
        decisionsBefore = service.decisions().size();
    }

    // When the account holds `id`: whether it is deleted there.
    std::optional<bool> deletedOnService(Kind kind, const QUuid& id, const QString& user) const
    {
        const auto find = [&](const auto& records) -> std::optional<bool> {
            for (const auto& record : records) {
                if (record.id == uuidString(id))
                    return record.deletedAt.has_value();
            }
            return std::nullopt;
        };
        return kind == Kind::Dictionary ? find(service.dictionary(user))
                                        : find(service.favorites(user));
    }

    bool queuedFor(Kind kind, const QUuid& id, const QString& user)
    {
        const auto queue = state(user).pendingDeletes(kind);
        return std::any_of(queue.begin(), queue.end(), [&](const PendingDelete& record) {
            return record.id == uuidString(id);
        });
    }

    // What the service received: every data-sync request with u-1's token, every change made in
    // u-1's account, u-2's rows as they were.
    void expectNothingReachedTheOtherAccount(const QList<QUuid>& deletedRows)
    {
        for (const StandInRequest& request : routes.primary.requests()) {
            if (request.path.contains(u"api/account/"_s)) {
                EXPECT_EQ(request.header("Authorization"), "Bearer access-u-1")
                    << qPrintable(request.method + u' ' + request.path);
            }
        }
        const auto decisions = service.decisions();
        for (qsizetype i = decisionsBefore; i < decisions.size(); ++i)
            EXPECT_EQ(decisions[i].account, u"u-1"_s) << qPrintable(decisions[i].id);
        for (const Kind kind : {Kind::Dictionary, Kind::Favorite}) {
            for (const QUuid& id : deletedRows)
                EXPECT_NE(deletedOnService(kind, id, u"u-2"_s), true) << qPrintable(uuidString(id));
        }
        EXPECT_TRUE(service.voiceAssets(u"u-2"_s).isEmpty());
    }

    // u-1's delete is done in u-1's account or still waits in u-1's queue.
    void expectKeptUntilDone(Kind kind, const QUuid& id)
    {
        EXPECT_TRUE(deletedOnService(kind, id, u"u-1"_s) == true || queuedFor(kind, id, u"u-1"_s))
            << "u-1's delete was dropped unsent";
    }

    // u-1 signs in again: what waited goes out with u-1's token, and nothing of u-2's changes.
    void expectDoneWhenUser1IsBack(const QList<std::pair<Kind, QUuid>>& deletes)
    {
        signIn(u"u-1"_s);
        ASSERT_TRUE(sync());
        for (const auto& [kind, id] : deletes) {
            EXPECT_EQ(deletedOnService(kind, id, u"u-1"_s), true);
            EXPECT_FALSE(queuedFor(kind, id, u"u-1"_s));
            EXPECT_EQ(deletedOnService(kind, id, u"u-2"_s), false);
        }
    }

    // Something for every request of a pass: two queued deletes, a phrase and a memory to push, a
    // recording to upload, rows to pull and an alias back-fill.
    void arrangePass()
    {
        putForBoth(Kind::Dictionary, phrase);
        putForBoth(Kind::Favorite, memoryID);
        service.putDictionary(remotePhrase(QUuid::createUuid(), u"甲的云端词"_s, 90), u"u-1"_s);
        service.setBackfill(1, 0);
        decisionsBefore = service.decisions().size();
        state().recordPendingDelete(Kind::Dictionary, uuidString(phrase), 100);
        state().recordPendingDelete(Kind::Favorite, uuidString(memoryID), 100);
        seed({customPhrase(u"甲的词"_s, 100)});
        seedMemories({memory(u"甲的地址"_s, 100)});
        addAsset(u"甲的录音"_s);
    }

    const QUuid phrase = QUuid::createUuid();
    const QUuid memoryID = QUuid::createUuid();
    std::shared_ptr<SwitchingSessionProvider> switching;
    qsizetype decisionsBefore = 0;
};

// ---- a pass

class PassSwitchTest : public SessionSwitchTest, public ::testing::WithParamInterface<int>
{
};

TEST_P(PassSwitchTest, EveryRequestCarriesTheTokenOfThePassUser)
{
    arrangePass();
    switchAfter(GetParam());

    sync();

    expectNothingReachedTheOtherAccount({phrase, memoryID});
    expectKeptUntilDone(Kind::Dictionary, phrase);
    expectKeptUntilDone(Kind::Favorite, memoryID);
    for (const QString& key : syncKeys())
        EXPECT_FALSE(key.endsWith(u".u-2"_s)) << qPrintable(key);
}

INSTANTIATE_TEST_SUITE_P(AfterRead, PassSwitchTest, ::testing::Range(1, kPassReadBound + 1));

// ---- a single delete

class DeleteSwitchTest : public SessionSwitchTest,
                         public ::testing::WithParamInterface<std::tuple<Kind, int>>
{
protected:
    void deleteRemotely(Kind kind, const QUuid& id)
    {
        const Timestamp at = Timestamp::fromSecondsSince1970(100);
        QCoro::waitFor(kind == Kind::Dictionary ? coordinator->deleteDictionaryEntry(id, at)
                                                : coordinator->deleteFavoriteShortcut(id, at));
    }
};

TEST_P(DeleteSwitchTest, GoesOutWithItsUsersTokenOrWaitsInItsUsersQueue)
{
    const auto [kind, k] = GetParam();
    const QUuid id = QUuid::createUuid();
    putForBoth(kind, id);
    switchAfter(k);

    deleteRemotely(kind, id);

    expectNothingReachedTheOtherAccount({id});
    expectKeptUntilDone(kind, id);
    EXPECT_FALSE(queuedFor(kind, id, u"u-2"_s));
    if (switching->hasSwitched())
        expectDoneWhenUser1IsBack({{kind, id}});
}

INSTANTIATE_TEST_SUITE_P(AfterRead, DeleteSwitchTest,
                         ::testing::Combine(::testing::Values(Kind::Dictionary, Kind::Favorite),
                                            ::testing::Range(1, kDeleteReadBound + 1)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) == Kind::Dictionary
                                                    ? "phrase_"
                                                    : "memory_")
                                 + std::to_string(std::get<1>(info.param));
                         });

TEST_F(SessionSwitchTest, TheTablesCoverEveryRead)
{
    switchAfter(0);
    const QUuid id = QUuid::createUuid();
    putForBoth(Kind::Dictionary, id);
    QCoro::waitFor(coordinator->deleteDictionaryEntry(id, Timestamp::fromSecondsSince1970(100)));
    EXPECT_EQ(deletedOnService(Kind::Dictionary, id, u"u-1"_s), true);
    EXPECT_LE(switching->reads(), kDeleteReadBound) << "the table misses reads: raise the bound";

    switchAfter(0);
    arrangePass();
    ASSERT_TRUE(sync());
    EXPECT_EQ(deletedOnService(Kind::Dictionary, phrase, u"u-1"_s), true);
    EXPECT_EQ(deletedOnService(Kind::Favorite, memoryID, u"u-1"_s), true);
    EXPECT_EQ(service.voiceAssets().size(), 1);
    EXPECT_EQ(service.dictionaryPullSinces().size(), 2) << "the back-fill pulled";
    EXPECT_LE(switching->reads(), kPassReadBound) << "the table misses reads: raise the bound";
}

} // namespace
} // namespace velliper::test
