// The stand-in keeps what a real service keeps, so that sync tests can see stale pushes and
// deletes: checked through the account client itself.

#include "SyncTestSupport.h"
#include "account/AccountAPIError.h"
#include "support/NamedCases.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace velliper::test {
namespace {

using Outcome = SyncServiceStandIn::Outcome;

// What decides a conflict for a phrase: its time, and whether it is a tombstone. In the tables
// below {100} is a live row and {100, true} a deleted one.
struct Version
{
    double modifiedAt;
    bool deleted = false;
};

// A deleted version carries the same time in modifiedAt and deletedAt, so {100, true} ties exactly
// with a live {100} and the tables can show which side wins a tie. A live version puts its time in
// the text: 100 gives 第100版.
AccountDictionaryEntryDTO record(const QUuid& id, const Version& version)
{
    return remotePhrase(id, version.deleted ? u"已删"_s : u"第%1版"_s.arg(version.modifiedAt),
                        version.modifiedAt,
                        version.deleted ? std::optional(version.modifiedAt) : std::nullopt);
}

class SyncServiceStandInTest : public SyncFixture
{
protected:
    // Built anew for each call over the fixture's session provider, so a call after signIn() goes
    // out as the user signed in by then.
    AccountAPIClient client() { return AccountAPIClient(configuration().client); }
};

struct PushCase : NamedCase
{
    // Empty means the service starts without the row. Such a case has to expect Accepted, because
    // the test reads *held for the other outcomes.
    std::optional<Version> held;
    Version pushed;
    Outcome outcome;
};

class StandInPushTest : public SyncServiceStandInTest,
                        public ::testing::WithParamInterface<PushCase>
{
};

TEST_P(StandInPushTest, KeepsTheNewerVersionAndAnswersWithWhatItHolds)
{
    const PushCase& row = GetParam();
    const QUuid id = QUuid::createUuid();
    if (row.held) {
        ASSERT_EQ(service.putDictionary(record(id, *row.held)), Outcome::Accepted);
    }
    // Read after the seeding, which may move the cursor itself, so that the comparison at the end
    // counts the tested push alone.
    const qint64 cursor = service.dictionaryCursor();

    const auto answer = client().syncDictionaryEntries({record(id, row.pushed)});

    // A refused or unchanged push leaves the earlier version in place. With 100 held and 50
    // pushed, the row must still say 100.
    const Version kept = row.outcome == Outcome::Accepted ? row.pushed : *row.held;
    ASSERT_EQ(service.dictionary().size(), 1);
    const AccountDictionaryEntryDTO held = service.dictionary().front();
    EXPECT_EQ(held.modifiedAt, kept.modifiedAt);
    EXPECT_EQ(held.deletedAt.has_value(), kept.deleted);
    // The answer reports what the service holds now, for a refused push too.
    ASSERT_EQ(answer.size(), 1);
    EXPECT_EQ(answer.front().modifiedAt, held.modifiedAt);
    EXPECT_EQ(answer.front().deletedAt, held.deletedAt);
    // An accepted push moves the change feed on by one; a refused or unchanged one must give other
    // devices nothing new to pull.
    EXPECT_EQ(service.dictionaryCursor(), cursor + (row.outcome == Outcome::Accepted ? 1 : 0));
    EXPECT_EQ(service.decisions().back().outcome, row.outcome);
}

// At equal times a delete beats an edit, whichever arrives first: a delete at 100 replaces a live
// 100, and a live 100 is refused after a delete at 100. An edit needs a strictly later time, such
// as 150, to bring the row back.
INSTANTIATE_TEST_SUITE_P(
    Table, StandInPushTest,
    ::testing::Values(
        PushCase {{"new"}, std::nullopt, {100}, Outcome::Accepted},
        PushCase {{"newer"}, Version {100}, {150}, Outcome::Accepted},
        PushCase {{"the_same_version"}, Version {100}, {100}, Outcome::Unchanged},
        PushCase {{"older"}, Version {100}, {50}, Outcome::Refused},
        PushCase {{"after_a_delete"}, Version {100, true}, {150}, Outcome::Accepted},
        PushCase {{"tying_a_delete"}, Version {100, true}, {100}, Outcome::Refused},
        PushCase {{"older_than_a_delete"}, Version {100, true}, {50}, Outcome::Refused},
        PushCase {{"a_delete_tying_an_edit"}, Version {100}, {100, true}, Outcome::Accepted}),
    CaseName());

struct DeleteCase : NamedCase
{
    std::optional<Version> held;
    double deletedAt;
    Outcome outcome;
};

class StandInDeleteTest : public SyncServiceStandInTest,
                          public ::testing::WithParamInterface<DeleteCase>
{
};

TEST_P(StandInDeleteTest, LeavesATombstoneUnlessTheRowChangedLater)
{
    const DeleteCase& row = GetParam();
    const QUuid id = QUuid::createUuid();
    if (row.held)
        service.putDictionary(record(id, *row.held));

    // Stays empty unless the client throws, so it tells a failed request from one that was
    // answered.
    std::optional<int> status;
    QList<AccountDictionaryEntryDTO> answer;
    try {
        answer = client().deleteDictionaryEntry(id, row.deletedAt);
    } catch (const std::exception& error) {
        status = accountAPIStatusCode(error);
    }

    EXPECT_EQ(service.decisions().back().outcome, row.outcome);
    // Has to return here: nothing is held, so the front() calls further down would read an empty
    // list.
    if (row.outcome == Outcome::NotFound) {
        EXPECT_EQ(status, 404);
        EXPECT_TRUE(service.dictionary().isEmpty());
        return;
    }
    ASSERT_FALSE(status);
    ASSERT_EQ(answer.size(), 1);
    const AccountDictionaryEntryDTO held = service.dictionary().front();
    EXPECT_EQ(answer.front().deletedAt, held.deletedAt);
    // An accepted delete takes the requested time. Otherwise the row keeps its own: one changed at
    // 200 stays at 200 against a delete at 150, and one deleted at 100 is not moved to 150.
    if (row.outcome == Outcome::Accepted)
        EXPECT_EQ(held.deletedAt, row.deletedAt);
    else
        EXPECT_EQ(held.modifiedAt, row.held->modifiedAt);
}

// The tie rule matches the one for pushes: a delete at 100 is accepted over a row changed at 100.
INSTANTIATE_TEST_SUITE_P(
    Table, StandInDeleteTest,
    ::testing::Values(
        DeleteCase {{"never_held"}, std::nullopt, 100, Outcome::NotFound},
        DeleteCase {{"live"}, Version {100}, 150, Outcome::Accepted},
        DeleteCase {{"live_same_time"}, Version {100}, 100, Outcome::Accepted},
        DeleteCase {{"changed_after_the_delete"}, Version {200}, 150, Outcome::Refused},
        DeleteCase {{"already_deleted"}, Version {100, true}, 150, Outcome::Unchanged}),
    CaseName());

TEST_F(SyncServiceStandInTest, EachAccountHoldsItsOwnRecordsAndFeed)
{
    const QUuid id = QUuid::createUuid();
    client().syncDictionaryEntries({record(id, {100})});
    // The same id is now used under another account, so a service that looked rows up by id alone
    // would fail the checks that follow.
    signIn(u"u-2"_s);
    EXPECT_TRUE(client().fetchDictionaryChanges(0).entries.isEmpty());
    EXPECT_THROW(client().deleteDictionaryEntry(id, 150), Error);

    EXPECT_EQ(service.dictionary(u"u-1"_s).size(), 1);
    EXPECT_TRUE(service.dictionary(u"u-2"_s).isEmpty());
    // The failed delete is recorded too, under the account that asked for it and not the one
    // holding the row.
    EXPECT_EQ(service.decisions().back().account, u"u-2"_s);
}

} // namespace
} // namespace velliper::test
