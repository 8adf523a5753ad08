/*
 * Checks the rules of a sync pass that need no network: where a pull starts, which rows are
 * pushed, how far the watermark then rises, and how pulled records change the local store. The
 * first three are tables over plain functions. The merge tests seed a store through SyncFixture,
 * merge through a ModelContext, save, and read the rows back. Versions are written the same way in
 * all of them, as a modification time in seconds since 1970 for each row id, and it is by these
 * times that the push, the mark and the merge are decided.
 */
#include "sync/SyncMerge.h"

#include "SyncTestSupport.h"
#include "core/DictionaryPronunciationAliasCodec.h"
#include "support/LogCapture.h"
#include "support/NamedCases.h"
#include "sync/DictionarySyncMapping.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace velliper::test {
namespace {

// ---- the "since" rule

struct SinceCase : NamedCase
{
    // Where the last pull ended; a pull from here asks for later changes alone.
    qint64 cursor;
    // The cursor reached by the last pull that started from zero, or 0 when there was none.
    qint64 lastFullPull;
    bool localEmpty;
    // The position to ask from; 0 asks for the whole list.
    qint64 expected;
};

class PullSinceTest : public ::testing::TestWithParam<SinceCase>
{
};

// With local rows the cursor is kept. An empty store keeps it only if the last whole pull ended at
// that same cursor, for then the list is known to hold nothing for it; otherwise it starts again
// from 0.
TEST_P(PullSinceTest, AsksFromTheCursorOrFromZero)
{
    const SinceCase& row = GetParam();
    EXPECT_EQ(pullSince(row.cursor, row.lastFullPull, row.localEmpty), row.expected);
}

// With the cursor at 42 and an empty store, a whole pull that ended at 42 keeps 42, while one that
// ended at 17 gives 0: changes came after it, and the store may lack their rows. With rows present
// the same 42 and 17 keep 42.
INSTANTIATE_TEST_SUITE_P(
    Table, PullSinceTest,
    ::testing::Values(SinceCase {{"first_pass"}, 0, 0, true, 0},
                      SinceCase {{"rows_present_keep_cursor"}, 42, 17, false, 42},
                      SinceCase {{"empty_store_already_pulled_whole_list"}, 42, 42, true, 42},
                      SinceCase {{"empty_store_service_moved_on"}, 42, 17, true, 0},
                      SinceCase {{"empty_store_never_pulled_whole"}, 42, 0, true, 0}),
    CaseName());

// ---- what a pass pushes and what it then knows the service holds

const QUuid kA {u"{00000000-0000-0000-0000-00000000000a}"_s};
const QUuid kB {u"{00000000-0000-0000-0000-00000000000b}"_s};
const QUuid kC {u"{00000000-0000-0000-0000-00000000000c}"_s};

struct PushCase : NamedCase
{
    // The watermark, then versions above it that the service is already known to hold.
    SyncMark mark;
    // Expected ids in the order of the rows.
    QList<QUuid> pushed;
    // What the service is known to hold once the push has gone through: the versions held before
    // and the ones just pushed.
    SyncedVersions known;
};

class PushSelectionTest : public ::testing::TestWithParam<PushCase>
{
};

// A row is pushed when it is later than the watermark and the mark does not list it in exactly its
// present version.
TEST_P(PushSelectionTest, PushesWhatChangedAndIsNotTheHeldVersion)
{
    // A at 100, B at 200, C at 300.
    std::vector<std::shared_ptr<DictionaryEntry>> rows;
    for (const auto& [id, at] : {std::pair {kA, 100.0}, {kB, 200.0}, {kC, 300.0}})
        rows.push_back(std::make_shared<DictionaryEntry>(customPhrase(u"词"_s, at, id)));
    // Filled by pushPayload() alongside the records it returns.
    SyncedVersions known;
    // The function passed in builds the record for a row. Returning just the id makes the payload
    // a plain list of ids to compare.
    const auto records = pushPayload(
        rows, GetParam().mark, [](const DictionaryEntry& row) { return row.id; }, known);
    EXPECT_EQ(records, GetParam().pushed);
    EXPECT_EQ(known, GetParam().known);
}

// In held_version_stays the watermark 100 rules out A, which is equal and not later. B at 200 is
// listed as held at 200 and stays, so C alone is pushed, and known ends up with B and C. In
// edited_after_the_merge B is held at 150 but stands at 200, so it goes out and its known version
// becomes 200.
INSTANTIATE_TEST_SUITE_P(
    Table, PushSelectionTest,
    ::testing::Values(
        PushCase {{"everything_first"}, {0, {}}, {kA, kB, kC}, {{kA, 100}, {kB, 200}, {kC, 300}}},
        PushCase {{"equal_to_the_watermark_stays"}, {200, {}}, {kC}, {{kC, 300}}},
        PushCase {{"held_version_stays"}, {100, {{kB, 200}}}, {kC}, {{kB, 200}, {kC, 300}}},
        // Edited since it was merged in: another version than the one held.
        PushCase {{"edited_after_the_merge"}, {100, {{kB, 150}}}, {kB, kC}, {{kB, 200}, {kC, 300}}},
        PushCase {{"all_held"},
                  {0, {{kA, 100}, {kB, 200}, {kC, 300}}},
                  {},
                  {{kA, 100}, {kB, 200}, {kC, 300}}}),
    CaseName());

struct SettleCase : NamedCase
{
    // The watermark before the pass settles.
    double watermark;
    // Versions the service holds, from the push and the merge.
    SyncedVersions known;
    // Versions in the local store at the time of settling, which may have moved on since the push.
    SyncedVersions local;
    // The highest value the watermark may rise to in this pass; one that is already higher stays.
    double ceiling;
    SyncMark expected;
};

class SettleTest : public ::testing::TestWithParam<SettleCase>
{
};

// A row counts only if its local version equals the known one. Counted rows up to the ceiling lift
// the watermark to their latest time; a later one lifts it to the ceiling and is kept in the mark
// by id.
TEST_P(SettleTest, RisesOverWhatTheServiceHoldsUpToTheCeiling)
{
    const SettleCase& row = GetParam();
    EXPECT_EQ(settleSyncMark(row.watermark, row.known, row.local, row.ceiling), row.expected);
}

// In changed_since, A matches at 100, but B is known at 200 and stands at 250, so the watermark
// stops at 100 and B is still above it for the next push. A watermark of 200 would do as well for
// B, but would claim a version that the store no longer has.
INSTANTIATE_TEST_SUITE_P(
    Table, SettleTest,
    ::testing::Values(
        SettleCase {{"nothing_known"}, 50, {}, {{kA, 10}}, 1000, {50, {}}},
        SettleCase {{"below_the_ceiling"},
                    0,
                    {{kA, 100}, {kB, 200}},
                    {{kA, 100}, {kB, 200}},
                    1000,
                    {200, {}}},
        // Merged rows newer than the ceiling (just changed elsewhere, or from a clock ahead) are
        // kept one by one; the watermark stops at the ceiling.
        SettleCase {{"above_the_ceiling"},
                    0,
                    {{kA, 100}, {kB, 2000}},
                    {{kA, 100}, {kB, 2000}},
                    1000,
                    {1000, {{kB, 2000}}}},
        // Edited again during the pass: the store's version is not the one the service holds.
        SettleCase {
            {"changed_since"}, 0, {{kA, 100}, {kB, 200}}, {{kA, 100}, {kB, 250}}, 1000, {100, {}}},
        SettleCase {
            {"changed_since_above_the_ceiling"}, 0, {{kB, 2000}}, {{kB, 2500}}, 1000, {0, {}}},
        SettleCase {{"deleted_by_the_merge"}, 0, {{kA, 2000}}, {}, 1000, {0, {}}},
        SettleCase {{"never_lowered"}, 1500, {{kA, 100}}, {{kA, 100}}, 1000, {1500, {}}}),
    CaseName());

// ---- the merge table, as data, through a real store

struct MergeCase : NamedCase
{
    double localModifiedAt;
    std::optional<double> remoteModifiedAt; // no record when absent
    // Set when the record is a delete; it then carries the time of the deletion.
    std::optional<double> remoteDeletedAt;
    enum Outcome { Unchanged, Deleted, Applied } outcome;
    // Whether the local row is newer than what the service has, or missing there. It is not the
    // same as Unchanged: on a tie between two updates the row stays as it is without being ahead.
    bool localAhead;
};

// WithParamInterface and not TestWithParam, because the fixture already brings in testing::Test
// and a second copy of that base would be ambiguous.
class MergeTableTest : public SyncFixture, public ::testing::WithParamInterface<MergeCase>
{
};

// Puts each row of the table to the bare decision first and then to a merge into the store, so
// that the two cannot drift apart unnoticed.
TEST_P(MergeTableTest, DecidesByModificationTime)
{
    const MergeCase& row = GetParam();
    const QUuid id = QUuid::createUuid();
    seed({customPhrase(u"本地"_s, row.localModifiedAt, id)});
    // Stays empty when the case has no remote time, which stands for a pull that does not mention
    // the row.
    QList<AccountDictionaryEntryDTO> records;
    if (row.remoteModifiedAt)
        records.append(remotePhrase(id, u"远端"_s, *row.remoteModifiedAt, row.remoteDeletedAt));

    std::optional<RemoteVersion> remote;
    if (row.remoteModifiedAt)
        remote = RemoteVersion {*row.remoteModifiedAt, row.remoteDeletedAt};
    EXPECT_EQ(decideMerge(row.localModifiedAt, remote).localAhead, row.localAhead);

    // The merge works on the caller's context; the changes are kept by the save() after it.
    ModelContext context(store());
    const MergeCounts counts = DictionarySyncMapping::merge(records, context);
    context.save();
    EXPECT_EQ(counts.localAhead, row.localAhead);

    const auto stored = entry(id);
    switch (row.outcome) {
    // Here current names the local version and written is empty, so a caller can tell a row that
    // was left alone from one taken over from the service.
    case MergeCase::Unchanged:
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->phraseText, u"本地"_s);
        EXPECT_EQ(stored->modifiedAt.secondsSince1970(), row.localModifiedAt);
        EXPECT_EQ(counts.current, SyncedVersions({{id, row.localModifiedAt}}));
        EXPECT_TRUE(counts.written.isEmpty());
        break;
    // A deleted row has no version left, so it appears in neither list.
    case MergeCase::Deleted:
        EXPECT_FALSE(stored);
        EXPECT_TRUE(counts.current.isEmpty());
        EXPECT_TRUE(counts.written.isEmpty());
        break;
    // The row takes the remote time and not the time of the merge. A fresh time would make it look
    // like a local edit.
    case MergeCase::Applied:
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->phraseText, u"远端"_s);
        EXPECT_EQ(stored->modifiedAt.secondsSince1970(), *row.remoteModifiedAt);
        EXPECT_EQ(counts.written, SyncedVersions({{id, *row.remoteModifiedAt}}));
        EXPECT_EQ(counts.current, counts.written);
        break;
    }
}

// At equal times a delete wins and an update does not: 100 against a delete at 100 removes the
// row, 200 against an update at 200 leaves it. An edit at 101 outlives a delete at 100 and is
// ahead, so the service still has to get it.
INSTANTIATE_TEST_SUITE_P(
    Table, MergeTableTest,
    ::testing::Values(
        MergeCase {{"no_record"}, 100, std::nullopt, std::nullopt, MergeCase::Unchanged, true},
        MergeCase {{"delete_wins_tie"}, 100, 100, 100.0, MergeCase::Deleted, false},
        MergeCase {{"delete_later"}, 100, 120, 120.0, MergeCase::Deleted, false},
        MergeCase {{"delete_earlier_than_edit"}, 101, 100, 100.0, MergeCase::Unchanged, true},
        MergeCase {{"update_later"}, 100, 200, std::nullopt, MergeCase::Applied, false},
        MergeCase {{"update_earlier"}, 200, 100, std::nullopt, MergeCase::Unchanged, true},
        MergeCase {{"update_loses_tie"}, 200, 200, std::nullopt, MergeCase::Unchanged, false}),
    CaseName());

class DictionaryMergeTest : public SyncFixture
{
};

// Of three records one is new, one is a delete for a row that was never here, and one has an id
// that does not parse. The last two must neither create a row nor stop the first from being
// inserted.
TEST_F(DictionaryMergeTest, InsertsNewRecordsAndSkipsDeletedOrUnparsableOnes)
{
    const QUuid fresh = QUuid::createUuid();
    const QUuid gone = QUuid::createUuid();
    AccountDictionaryEntryDTO bad = remotePhrase(QUuid::createUuid(), u"坏"_s, 10);
    bad.id = u"not-a-uuid"_s;

    ModelContext context(store());
    const MergeCounts counts = DictionarySyncMapping::merge(
        {remotePhrase(fresh, u"新词"_s, 10), remotePhrase(gone, u"删掉"_s, 10, 10.0), bad},
        context);
    context.save();

    EXPECT_EQ(counts.inserted, 1);
    EXPECT_EQ(counts.written, SyncedVersions({{fresh, 10}}));
    ASSERT_EQ(entries().size(), 1u);
    EXPECT_EQ(entries().front()->id, fresh);
    EXPECT_EQ(entries().front()->phraseText, u"新词"_s);
}

TEST_F(DictionaryMergeTest, ARecordNamingAnotherEntrysIdIsSkippedAndLogged)
{
    // A replacement entry never syncs, but its id is taken: a second row with it would break
    // every later save.
    const QUuid taken = QUuid::createUuid();
    // The entry is older than the record that names its id, 50 against 100, so by time alone the
    // record would win. The type of the entry is what has to keep it out.
    DictionaryEntry replacement = customPhrase(QString(), 50, taken);
    replacement.entryType = DictionaryEntry::EntryType::Replacement;
    replacement.pattern = u"abc"_s;
    replacement.replacement = u"ABC"_s;
    seed({replacement});
    const QUuid other = QUuid::createUuid();

    // Has to exist before the merge to catch the line it logs.
    LogCapture log;
    ModelContext context(store());
    const MergeCounts counts = DictionarySyncMapping::merge(
        {remotePhrase(taken, u"撞号"_s, 100), remotePhrase(other, u"正常"_s, 100)}, context);
    // A second row with the taken id would show here. The record after the colliding one is
    // inserted all the same.
    ASSERT_NO_THROW(context.save());

    EXPECT_EQ(counts.skippedCollisions, 1);
    EXPECT_EQ(counts.inserted, 1);
    EXPECT_TRUE(log.contains(u"merge.id_collision"_s));
    EXPECT_TRUE(log.contains(uuidString(taken)));
    const auto kept = entry(taken);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->entryType, DictionaryEntry::EntryType::Replacement);
    EXPECT_EQ(kept->replacement, u"ABC"_s);
    EXPECT_TRUE(entry(other));
}

// The later version of the first id comes first in the list, so taking the last one named would
// fail. For the second id an update and a delete share the time 40, both later than the local 10,
// and the delete must win.
TEST_F(DictionaryMergeTest, OfOneIdNamedTwiceTheLaterVersionCountsAndADeleteWinsATie)
{
    const QUuid id = QUuid::createUuid();
    const QUuid tie = QUuid::createUuid();
    seed({customPhrase(u"旧"_s, 10, tie)});
    ModelContext context(store());
    DictionarySyncMapping::merge({remotePhrase(id, u"第二版"_s, 30),
                                  remotePhrase(id, u"第一版"_s, 20), remotePhrase(tie, u"改"_s, 40),
                                  remotePhrase(tie, u"删"_s, 40, 40.0)},
                                 context);
    context.save();
    ASSERT_TRUE(entry(id));
    EXPECT_EQ(entry(id)->phraseText, u"第二版"_s);
    EXPECT_FALSE(entry(tie));
}

// One row is pulled with the same term and one with a new term. The first keeps its trigger, while
// the second loses it, as the trigger belonged to the old term.
TEST_F(DictionaryMergeTest, PulledFieldsAreCleanedAndTheTriggerStaysWhileTheTermDoes)
{
    const QUuid sameTerm = QUuid::createUuid();
    const QUuid newTerm = QUuid::createUuid();
    DictionaryEntry typed = customPhrase(u"你好"_s, 10, sameTerm);
    typed.trigger = u"nihao"_s;
    DictionaryEntry renamed = customPhrase(u"旧词"_s, 10, newTerm);
    renamed.trigger = u"jiuci"_s;
    seed({typed, renamed});

    // The term differs from the stored one only in white space around it, so the comparison that
    // saves the trigger has to come after the cleaning.
    AccountDictionaryEntryDTO record = remotePhrase(sameTerm, u" \n你好\t\n"_s, 20);
    record.priority = -3;
    record.usageCount = -1;
    record.isDisabled = true;
    record.source = u"typing_memory"_s;
    record.isAutoHotword = true;
    // The second alias repeats the first in capitals and the third has a single part; just the
    // first is expected to remain.
    record.pronunciationAliases = {{u"ni"_s, u"hao"_s}, {u"NI"_s, u"hao"_s}, {u"xx"_s}};
    record.pronunciationAliasAttemptCount = 2;
    record.pronunciationAliasLastFailureKind = u"timeout"_s;
    ModelContext context(store());
    DictionarySyncMapping::merge({record, remotePhrase(newTerm, u"新词"_s, 20)}, context);
    context.save();

    const auto applied = entry(sameTerm);
    ASSERT_TRUE(applied);
    EXPECT_EQ(applied->phraseText, u"你好"_s);
    EXPECT_EQ(applied->trigger, u"nihao"_s);
    EXPECT_TRUE(applied->pattern.isEmpty());
    EXPECT_TRUE(applied->replacement.isEmpty());
    // Counts below zero are raised to 0: the priority came as -3 and the usage count as -1.
    EXPECT_EQ(applied->priority, 0);
    EXPECT_EQ(applied->usageCount, 0);
    EXPECT_TRUE(applied->isDisabled);
    EXPECT_TRUE(applied->isAutoHotword);
    EXPECT_EQ(applied->source, u"typing_memory"_s);
    EXPECT_EQ(applied->pronunciationAliasesText,
              DictionaryPronunciationAliasCodec::encode({{u"ni"_s, u"hao"_s}}));
    EXPECT_EQ(applied->pronunciationAliasAttemptCount, 2);
    EXPECT_EQ(applied->pronunciationAliasLastFailureKind, u"timeout"_s);
    EXPECT_EQ(applied->createdAt.secondsSince1970(), 10);
    EXPECT_TRUE(entry(newTerm)->trigger.isEmpty());
}

// The phrase text is empty here, so the term is taken from the replacement field and trimmed. The
// priority goes out as stored even when negative, unlike on the way in, while an attempt count of
// -2 is sent as 0.
TEST(DictionaryPushMappingTest, SendsTheTermAndTheStoredValues)
{
    DictionaryEntry entry = customPhrase(QString(), 1'700'000'000.123456);
    entry.replacement = u"  术语 "_s;
    entry.priority = -4;
    entry.usageCount = 7;
    entry.pronunciationAliasesText
        = DictionaryPronunciationAliasCodec::encode({{u"shu"_s, u"yu"_s}});
    entry.pronunciationAliasAttemptCount = -2;
    const AccountDictionaryEntryDTO record = DictionarySyncMapping::record(entry);
    EXPECT_EQ(record.id, uuidString(entry.id));
    EXPECT_EQ(record.id, record.id.toUpper());
    EXPECT_EQ(record.entryType, u"customPhrase"_s);
    EXPECT_EQ(record.text, u"术语"_s);
    EXPECT_EQ(record.priority, -4);
    EXPECT_EQ(record.weight, 7);
    EXPECT_EQ(record.pronunciationAliases, (PronunciationAliasList {{u"shu"_s, u"yu"_s}}));
    EXPECT_EQ(record.pronunciationAliasAttemptCount, 0);
    // Compared exactly: the fraction must survive, since versions are matched by equality and a
    // rounded time would look like another version.
    EXPECT_EQ(record.modifiedAt, 1'700'000'000.123456);
    EXPECT_FALSE(record.deletedAt);
}

} // namespace
} // namespace velliper::test
