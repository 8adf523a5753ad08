#include "SyncTestSupport.h"
#include "support/NamedCases.h"
#include "sync/PendingDelete.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace velliper::test {
namespace {

using Kind = SyncedRowKind;

class PendingDeletesTest : public SyncFixture
{
protected:
    void deleteRemotely(const QUuid& id, double modifiedAt)
    {
        QCoro::waitFor(
            coordinator->deleteDictionaryEntry(id, Timestamp::fromSecondsSince1970(modifiedAt)));
    }

    QList<StandInRequest> deletes(const QUuid& id) const
    {
        return routes.primary.requests(u"DELETE"_s,
                                       SyncServiceStandIn::dictionaryDeletePath(uuidString(id)));
    }
};

TEST_F(PendingDeletesTest, ASignedOutDeleteIsNeitherQueuedNorSent)
{
    session.provider->signOut();
    deleteRemotely(QUuid::createUuid(), 100);
    EXPECT_TRUE(routes.primary.requests().isEmpty());
    EXPECT_TRUE(syncKeys().isEmpty());
}

TEST_F(PendingDeletesTest, AnAcceptedDeleteLeavesTheQueueAndCarriesItsTime)
{
    const QUuid id = QUuid::createUuid();
    service.allowDictionaryDelete(uuidString(id));
    deleteRemotely(id, 123.5);
    ASSERT_EQ(deletes(id).size(), 1);
    EXPECT_EQ(QJsonDocument::fromJson(deletes(id).front().body).object().value(u"modifiedAt"_s),
              123.5);
    EXPECT_TRUE(state().pendingDeletes(Kind::Dictionary).isEmpty());
}

TEST_F(PendingDeletesTest, AnOfflineDeleteIsSentByTheNextPass)
{
    const QUuid id = QUuid::createUuid();
    service.allowDictionaryDelete(uuidString(id), 503);
    deleteRemotely(id, 100);
    deleteRemotely(id, 110); // twice while offline: one record, the second time
    EXPECT_EQ(state().pendingDeletes(Kind::Dictionary),
              QList<PendingDelete>({{uuidString(id), 110}}));

    service.allowDictionaryDelete(uuidString(id));
    ASSERT_TRUE(sync());
    ASSERT_EQ(deletes(id).size(), 3);
    EXPECT_EQ(QJsonDocument::fromJson(deletes(id).back().body).object().value(u"modifiedAt"_s),
              110);
    EXPECT_TRUE(state().pendingDeletes(Kind::Dictionary).isEmpty());
}

struct QueuedCase : NamedCase
{
    double queuedAt;
    std::optional<double> localRowModifiedAt; // a row with the id exists locally
    bool sent;
};

class QueuedDeleteTest : public PendingDeletesTest, public ::testing::WithParamInterface<QueuedCase>
{
};

TEST_P(QueuedDeleteTest, IsSentUnlessANewerLocalRowOvertookIt)
{
    const QUuid id = QUuid::createUuid();
    if (GetParam().localRowModifiedAt)
        seed({customPhrase(u"重建"_s, *GetParam().localRowModifiedAt, id)});
    state().recordPendingDelete(Kind::Dictionary, uuidString(id), GetParam().queuedAt);
    service.allowDictionaryDelete(uuidString(id));

    ASSERT_TRUE(sync());

    EXPECT_EQ(deletes(id).size(), GetParam().sent ? 1 : 0);
    EXPECT_TRUE(state().pendingDeletes(Kind::Dictionary).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Table, QueuedDeleteTest,
                         ::testing::Values(QueuedCase {{"no_local_row"}, 100, std::nullopt, true},
                                           QueuedCase {{"recreated_newer"}, 100, 150.0, false},
                                           QueuedCase {{"local_row_same_time"}, 100, 100.0, true},
                                           QueuedCase {{"local_row_older"}, 100, 90.0, true}),
                         CaseName());

TEST_F(PendingDeletesTest, MemoryDeletesGoTheirOwnWayAndYieldToANewerMemory)
{
    const QUuid sent = QUuid::createUuid();
    const QUuid recreated = QUuid::createUuid();
    seedMemories({memory(u"重建"_s, 150, recreated)});
    service.allowFavoriteDelete(uuidString(sent), 503);
    QCoro::waitFor(coordinator->deleteFavoriteShortcut(sent, Timestamp::fromSecondsSince1970(100)));
    state().recordPendingDelete(Kind::Favorite, uuidString(recreated), 100);
    EXPECT_EQ(state().pendingDeletes(Kind::Favorite).size(), 2);
    EXPECT_TRUE(state().pendingDeletes(Kind::Dictionary).isEmpty());

    service.allowFavoriteDelete(uuidString(sent));
    service.allowFavoriteDelete(uuidString(recreated));
    ASSERT_TRUE(sync());

    const auto requests = [&](const QUuid& id) {
        return routes.primary.requests(u"DELETE"_s,
                                       SyncServiceStandIn::favoriteDeletePath(uuidString(id)));
    };
    EXPECT_EQ(requests(sent).size(), 2);
    EXPECT_TRUE(requests(recreated).isEmpty());
    EXPECT_TRUE(state().pendingDeletes(Kind::Favorite).isEmpty());
}

TEST_F(PendingDeletesTest, ARecordWhoseIdIsNoUuidIsDroppedWithoutARequest)
{
    state().recordPendingDelete(Kind::Dictionary, u"not-a-uuid"_s, 100);
    ASSERT_TRUE(sync());
    EXPECT_TRUE(
        routes.primary.requests(u"DELETE"_s, u"api/account/dictionary/not-a-uuid"_s).isEmpty());
    EXPECT_TRUE(state().pendingDeletes(Kind::Dictionary).isEmpty());
}

TEST_F(PendingDeletesTest, AFailedSendStopsTheFlushAndThePass)
{
    const QUuid first = QUuid::createUuid();
    const QUuid second = QUuid::createUuid();
    const QUuid third = QUuid::createUuid();
    const QUuid memory = QUuid::createUuid();
    for (const QUuid& id : {first, second, third})
        state().recordPendingDelete(Kind::Dictionary, uuidString(id), 100);
    state().recordPendingDelete(Kind::Favorite, uuidString(memory), 100);
    // Which one the flush meets first is the queue's order: make that one fail.
    const QString failing = state().pendingDeletes(Kind::Dictionary).front().id;
    for (const QUuid& id : {first, second, third})
        service.allowDictionaryDelete(uuidString(id), uuidString(id) == failing ? 500 : 200);

    EXPECT_FALSE(sync());

    EXPECT_EQ(
        routes.primary.requests(u"DELETE"_s, SyncServiceStandIn::dictionaryDeletePath(failing))
            .size(),
        1);
    // Nothing after it, no push, no pull (a telemetry upload or route probe may come meanwhile).
    QStringList sent;
    for (const auto& request : routes.primary.requests())
        if (!request.path.contains(u"telemetry"_s) && !request.path.contains(u"healthz"_s))
            sent << request.method + u' ' + request.path;
    EXPECT_EQ(sent.size(), 1) << sent.join(u", "_s).toStdString();
    EXPECT_EQ(state().pendingDeletes(Kind::Dictionary).size(), 3);
    EXPECT_EQ(state().pendingDeletes(Kind::Favorite).size(), 1);
}

TEST_F(PendingDeletesTest, AQueueLeftUnderTheBaseKeyIsReadAndClearedWithTheUsersOwn)
{
    UserDefaults& settings = UserDefaults::appGroupOrStandard();
    const QUuid legacy = QUuid::createUuid();
    const QUuid own = QUuid::createUuid();
    settings.set(u"account.sync.pending.dictionaryDeletes"_s,
                 PendingDelete::encode({{uuidString(legacy), 50}}));
    state().recordPendingDelete(Kind::Dictionary, uuidString(own), 60);
    EXPECT_EQ(state().pendingDeletes(Kind::Dictionary).size(), 2);

    state().removePendingDelete(Kind::Dictionary, uuidString(legacy));

    EXPECT_EQ(state().pendingDeletes(Kind::Dictionary),
              QList<PendingDelete>({{uuidString(own), 60}}));
    EXPECT_EQ(PendingDelete::decode(*settings.data(u"account.sync.pending.dictionaryDeletes"_s)),
              QList<PendingDelete>({{uuidString(own), 60}}));
}

TEST(PendingDeleteCodecTest, AValueThatIsNotSuchAnArrayReadsAsNothing)
{
    for (const char* bytes : {"", "{}", "[1]", R"([{"id":"A"}])", R"([{"id":1,"modifiedAt":2}])",
                              R"([{"modifiedAt":2}])"})
        EXPECT_FALSE(PendingDelete::decode(bytes)) << bytes;
    EXPECT_EQ(PendingDelete::decode(R"([{"id":"A","modifiedAt":2.5,"extra":true}])"),
              QList<PendingDelete>({{u"A"_s, 2.5}}));
}

} // namespace
} // namespace velliper::test
