/*
 * Follows a delete from the moment it is requested until the account service has taken it. A
 * delete is sent at once; if that fails, it waits as a record in the queue of the user who made
 * it, and a later sync pass sends it or drops it. The tests script the service's answers, run
 * single deletes or passes through the coordinator, then compare the requests received with what
 * is left in the queue. Later tests change users between passes, since a record may only go out
 * under its owner's token.
 */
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
    // Blocks until the coroutine has finished, so a test can check the request and the queue right
    // after the call.
    void deleteRemotely(const QUuid& id, double modifiedAt)
    {
        QCoro::waitFor(
            coordinator->deleteDictionaryEntry(id, Timestamp::fromSecondsSince1970(modifiedAt)));
    }

    // Counts attempts, not successes: a request answered with 503 is in the list too.
    QList<StandInRequest> deletes(const QUuid& id) const
    {
        return routes.primary.requests(u"DELETE"_s,
                                       SyncServiceStandIn::dictionaryDeletePath(uuidString(id)));
    }

    // The sync keys that belong to neither user.
    QStringList syncKeysWithout(const QString& first, const QString& second)
    {
        // The dot ties the match to the whole last part of the key: ".u-1" matches a key ending in
        // ".u-1" but not one ending in ".xu-1".
        QStringList keys = syncKeys();
        keys.removeIf([&](const QString& key) {
            return key.endsWith(u'.' + first) || key.endsWith(u'.' + second);
        });
        return keys;
    }
};

TEST_F(PendingDeletesTest, ASignedOutDeleteIsNeitherQueuedNorSent)
{
    // With no user signed in there is no queue the delete could belong to, so no sync key may
    // appear either.
    session.provider->signOut();
    deleteRemotely(QUuid::createUuid(), 100);
    EXPECT_TRUE(routes.primary.requests().isEmpty());
    EXPECT_TRUE(syncKeys().isEmpty());
}

TEST_F(PendingDeletesTest, AnAcceptedDeleteLeavesTheQueueAndCarriesItsTime)
{
    const QUuid id = QUuid::createUuid();
    service.putDictionary(remotePhrase(id, u"词"_s, 100));
    // The half second shows that the time reaches the request body and the service without
    // rounding.
    deleteRemotely(id, 123.5);
    ASSERT_EQ(deletes(id).size(), 1);
    EXPECT_EQ(QJsonDocument::fromJson(deletes(id).front().body).object().value(u"modifiedAt"_s),
              123.5);
    EXPECT_TRUE(state().pendingDeletes(Kind::Dictionary).isEmpty());
    EXPECT_EQ(service.dictionary().front().deletedAt, 123.5);
}

TEST_F(PendingDeletesTest, AnOfflineDeleteIsSentByTheNextPass)
{
    const QUuid id = QUuid::createUuid();
    service.putDictionary(remotePhrase(id, u"词"_s, 90));
    // The scripted 503 stands for being offline: the request is made but the delete is not
    // accepted, so it has to be queued.
    service.scriptDictionaryDelete(uuidString(id), 503);
    deleteRemotely(id, 100);
    deleteRemotely(id, 110); // twice while offline: one record, the second time
    EXPECT_EQ(state().pendingDeletes(Kind::Dictionary),
              QList<PendingDelete>({{uuidString(id), 110}}));

    service.scriptDictionaryDelete(uuidString(id), std::nullopt);
    ASSERT_TRUE(sync());
    // Two failed attempts from the direct calls and one from the pass.
    ASSERT_EQ(deletes(id).size(), 3);
    EXPECT_EQ(QJsonDocument::fromJson(deletes(id).back().body).object().value(u"modifiedAt"_s),
              110);
    EXPECT_TRUE(state().pendingDeletes(Kind::Dictionary).isEmpty());
    EXPECT_EQ(service.dictionary().front().deletedAt, 110);
}

// One queued delete against a local row of the same id. The delete loses only to a row modified
// later than queuedAt.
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
    service.putDictionary(remotePhrase(id, u"云端"_s, 50));
    // Written straight into the queue, without a first attempt, so that every DELETE counted below
    // comes from the pass.
    state().recordPendingDelete(Kind::Dictionary, uuidString(id), GetParam().queuedAt);

    ASSERT_TRUE(sync());

    EXPECT_EQ(deletes(id).size(), GetParam().sent ? 1 : 0);
    // Holds for unsent records too: a delete that was overtaken is discarded, not kept for a later
    // pass.
    EXPECT_TRUE(state().pendingDeletes(Kind::Dictionary).isEmpty());
}

// With a delete queued at 100, a row from 150 stops it, while rows from 100 and 90 do not. Equal
// times therefore go to the delete.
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
    service.putFavorite(remoteMemory(sent, 50));
    service.putFavorite(remoteMemory(recreated, 50));
    service.scriptFavoriteDelete(uuidString(sent), 503);
    QCoro::waitFor(coordinator->deleteFavoriteShortcut(sent, Timestamp::fromSecondsSince1970(100)));
    // Queued at 100 while the local memory is from 150, so the pass has to drop it. The other
    // record got into the queue through a failed send.
    state().recordPendingDelete(Kind::Favorite, uuidString(recreated), 100);
    EXPECT_EQ(state().pendingDeletes(Kind::Favorite).size(), 2);
    EXPECT_TRUE(state().pendingDeletes(Kind::Dictionary).isEmpty());

    service.scriptFavoriteDelete(uuidString(sent), std::nullopt);
    ASSERT_TRUE(sync());

    const auto requests = [&](const QUuid& id) {
        return routes.primary.requests(u"DELETE"_s,
                                       SyncServiceStandIn::favoriteDeletePath(uuidString(id)));
    };
    // The failed direct attempt plus the one made by the pass.
    EXPECT_EQ(requests(sent).size(), 2);
    EXPECT_TRUE(requests(recreated).isEmpty());
    EXPECT_TRUE(state().pendingDeletes(Kind::Favorite).isEmpty());
}

TEST_F(PendingDeletesTest, ARecordWhoseIdIsNoUuidIsDroppedWithoutARequest)
{
    // Recorded directly because deleteRemotely() only accepts a QUuid. The pass must still
    // succeed, so one unusable record cannot block syncing.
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
        service.putDictionary(remotePhrase(id, u"词"_s, 50));
    // Failing the first record leaves two phrases and a memory behind it, which shows whether the
    // flush goes on after an error.
    service.scriptDictionaryDelete(failing, 500);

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
    // The one request left is the failed delete itself.
    EXPECT_EQ(sent.size(), 1) << sent.join(u", "_s).toStdString();
    // The failed record stays queued along with the ones that were never tried, so a later pass
    // can send them all.
    EXPECT_EQ(state().pendingDeletes(Kind::Dictionary).size(), 3);
    EXPECT_EQ(state().pendingDeletes(Kind::Favorite).size(), 1);
}

// ---- one user's deletes never go out with another user's token

TEST_F(PendingDeletesTest, AnOfflineDeleteWaitsForItsOwnUserAcrossAnAccountSwitch)
{
    const QUuid offline = QUuid::createUuid();
    const QUuid online = QUuid::createUuid();
    service.putDictionary(remotePhrase(offline, u"离线删"_s, 50));
    service.putDictionary(remotePhrase(online, u"在线删"_s, 50));
    service.scriptDictionaryDelete(uuidString(offline), 503);
    deleteRemotely(offline, 100);
    // A delete that goes through takes its record out of a queue that still holds another one.
    deleteRemotely(online, 110);
    // Compares the whole queue: the successful delete must neither remove the waiting record nor
    // leave one of its own.
    ASSERT_EQ(state().pendingDeletes(Kind::Dictionary),
              QList<PendingDelete>({{uuidString(offline), 100}}));
    service.scriptDictionaryDelete(uuidString(offline), std::nullopt);

    // The service would accept the delete again from here on, so only the change of user can hold
    // it back.
    signIn(u"u-2"_s);
    EXPECT_TRUE(sync());
    EXPECT_TRUE(sync()); // and every pass after it
    EXPECT_TRUE(state(u"u-2"_s).pendingDeletes(Kind::Dictionary).isEmpty());
    for (const StandInRequest& request : deletes(offline))
        EXPECT_EQ(SyncServiceStandIn::accountOf(request), u"u-1"_s);
    EXPECT_EQ(deletes(offline).size(), 1); // the failed one, of u-1
    // Nor may the record be parked under a sync key that names neither user, where its owner would
    // be lost.
    EXPECT_TRUE(syncKeysWithout(u"u-1"_s, u"u-2"_s).isEmpty())
        << qPrintable(syncKeysWithout(u"u-1"_s, u"u-2"_s).join(u' '));

    signIn(u"u-1"_s);
    ASSERT_TRUE(sync());
    // The failed attempt and the retry, both made for u-1.
    ASSERT_EQ(deletes(offline).size(), 2);
    EXPECT_EQ(SyncServiceStandIn::accountOf(deletes(offline).back()), u"u-1"_s);
    EXPECT_TRUE(state().pendingDeletes(Kind::Dictionary).isEmpty());
    const auto held = service.dictionary();
    EXPECT_TRUE(std::all_of(held.begin(), held.end(),
                            [](const auto& record) { return record.deletedAt.has_value(); }));
}

struct UnscopedQueueCase : NamedCase
{
    // The users whose own queues also hold the record (copies an earlier version left).
    QStringList holders;
    // Who sends the delete once both users had a pass: only an owner that can be told.
    std::optional<QString> sender;
};

class UnscopedQueueTest : public PendingDeletesTest,
                          public ::testing::WithParamInterface<UnscopedQueueCase>
{
};

// Starts from a queue stored under a key without a user, plus copies under the keys of the listed
// holders. Each user then has one pass, u-2 first, and at most one DELETE may result.
TEST_P(UnscopedQueueTest, IsRemovedAndOnlyAnOwnerThatCanBeToldSendsIt)
{
    UserDefaults& settings = UserDefaults::appGroupOrStandard();
    const QUuid id = QUuid::createUuid();
    // Both accounts hold the row, so a delete sent for the wrong user would show up as a deletion
    // there.
    service.putDictionary(remotePhrase(id, u"词"_s, 50), u"u-1"_s);
    service.putDictionary(remotePhrase(id, u"词"_s, 50), u"u-2"_s);
    const QByteArray queue = PendingDelete::encode({{uuidString(id), 100}});
    settings.set(u"account.sync.pending.dictionaryDeletes"_s, queue);
    for (const QString& holder : GetParam().holders)
        settings.set(u"account.sync.pending.dictionaryDeletes."_s + holder, queue);

    // Whoever has the first pass, the other user's copy does not go out with its token.
    signIn(u"u-2"_s);
    ASSERT_TRUE(sync());
    // Already gone after the first pass, even when the record turns out to belong to the user who
    // has not synced yet.
    EXPECT_FALSE(settings.data(u"account.sync.pending.dictionaryDeletes"_s));
    signIn(u"u-1"_s);
    ASSERT_TRUE(sync());

    const auto sent = deletes(id);
    ASSERT_EQ(sent.size(), GetParam().sender ? 1 : 0);
    if (GetParam().sender) {
        EXPECT_EQ(SyncServiceStandIn::accountOf(sent.front()), *GetParam().sender);
    }
    for (const QString& user : {u"u-1"_s, u"u-2"_s}) {
        EXPECT_TRUE(state(user).pendingDeletes(Kind::Dictionary).isEmpty()) << qPrintable(user);
        // An empty sender equals neither user, so in those cases the row must remain undeleted in
        // both accounts.
        EXPECT_EQ(service.dictionary(user).front().deletedAt.has_value(), GetParam().sender == user)
            << qPrintable(user);
    }
}

// A copy in exactly one user's queue identifies the owner. With no copy, or a copy in both, the
// owner cannot be told, and the record disappears from every queue without being sent.
INSTANTIATE_TEST_SUITE_P(
    Table, UnscopedQueueTest,
    ::testing::Values(UnscopedQueueCase {{"owned_by_nobody"}, {}, std::nullopt},
                      UnscopedQueueCase {{"one_users_copy"}, {u"u-1"_s}, u"u-1"_s},
                      UnscopedQueueCase {{"the_other_users_copy"}, {u"u-2"_s}, u"u-2"_s},
                      UnscopedQueueCase {
                          {"copied_to_both_users"}, {u"u-1"_s, u"u-2"_s}, std::nullopt}),
    CaseName());

// A 404 means the row is not there to delete, so it counts as success: the record leaves the queue
// and the second pass does not send it again.
TEST_F(PendingDeletesTest, ADeleteTheServiceAnswers404ForIsDone)
{
    const QUuid queued = QUuid::createUuid();
    const QUuid direct = QUuid::createUuid();
    state().recordPendingDelete(Kind::Dictionary, uuidString(queued), 100);

    // Neither row is held by the account: the pass and the single delete both end cleanly.
    EXPECT_TRUE(sync());
    deleteRemotely(direct, 110);

    EXPECT_EQ(deletes(queued).size(), 1);
    EXPECT_EQ(deletes(direct).size(), 1);
    EXPECT_TRUE(state().pendingDeletes(Kind::Dictionary).isEmpty());
    EXPECT_TRUE(sync());
    EXPECT_EQ(deletes(queued).size(), 1);
}

// Both fields are required with the right type: a string id and a numeric modifiedAt. A missing
// time, a missing id or a numeric id makes the whole value unreadable, whereas an unknown extra
// field is ignored.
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
