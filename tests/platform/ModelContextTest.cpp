/*
 * Drives ModelContext against a store file on disk. A test edits objects in one context, then
 * reads through a second one, so that what is pending in memory can be told apart from what a save
 * has written. Several tests also go around the object layer with plain SQL, to plant records or
 * to count them. The fixture opens the store before a test runs, and the expected lists need that
 * store to start empty. The last test adds threads and processes that write the same file at once.
 */
#include "StoreTestModels.h"
#include "foundation/NotificationCenter.h"
#include "support/LogCapture.h"
#include "support/StoreTestSupport.h"
#include "support/TestEnvironment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>
#include <set>
#include <thread>

using namespace velliper;
using namespace Qt::StringLiterals;
using velliper::test::Note;
using velliper::test::openNoteStore;

namespace {

class ModelContextTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        path = test::currentHome() + QStringLiteral("/store/Notes.sqlite");
        container = openNoteStore(path);
    }

    // Sorting by title lets the tests address notes by index whatever the order of insertion:
    // after inserting "keep" and then "edit", index 0 is "edit" and index 1 is "keep". A new title
    // in a test can shift those indexes.
    std::vector<std::shared_ptr<Note>> fetchAll(ModelContext& context)
    {
        return context.fetch<Note>(FetchDescriptor<Note>().sortedBy(QStringLiteral("title")));
    }

    static QStringList titles(const std::vector<std::shared_ptr<Note>>& notes)
    {
        QStringList result;
        for (const auto& note : notes)
            result << note->title;
        return result;
    }

    // What another connection sees in the file.
    QStringList storedTitles()
    {
        // A new context has no pending changes or objects of its own, so the titles can only come
        // from the store.
        ModelContext reader(container);
        return titles(fetchAll(reader));
    }

    // Fingerprint for showing that a failed save left the bytes alone. The write-ahead log is
    // hashed along with the main file, because in SQLite's WAL mode a commit can sit in the log
    // while the main file stays as it was.
    QByteArray fileDigest()
    {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        for (const QString& suffix : {QString(), QStringLiteral("-wal")}) {
            QFile file(path + suffix);
            // A file that does not open adds nothing, so a missing log gives the same digest as an
            // empty one.
            if (file.open(QIODevice::ReadOnly))
                hash.addData(file.readAll());
        }
        return hash.result();
    }

    QString path;
    std::shared_ptr<ModelContainer> container;
};

TEST_F(ModelContextTest, SavedValuesReadBackExactlyInAnotherConnection)
{
    // The title mixes both kinds of quotes, Chinese text and an emoji outside the 16-bit range, so
    // broken quoting or a lossy text encoding would show in the comparison below.
    auto note = Note::make(QStringLiteral("含'引号\"的 title 🎉"), -42);
    note->archived = true;
    // Fractions a millisecond clock would lose, and a date before 1970.
    note->modifiedAt = Timestamp::fromSecondsSince1970(1700000000.123456789);
    // The largest 64-bit integer has no exact double: a detour through floating point would turn
    // 9223372036854775807 into 9223372036854775808.
    auto early = Note::make(QStringLiteral("early"), std::numeric_limits<qint64>::max());
    early->modifiedAt = Timestamp::fromSecondsSinceReferenceDate(-1234567890.000001);
    {
        ModelContext writer(container);
        writer.insert(note);
        writer.insert(early);
        writer.save();
    }

    // A second container on the same path reads the values from the file; the writer's context and
    // its objects play no part in it.
    auto reopened = openNoteStore(path);
    ModelContext reader(reopened);
    auto notes = reader.fetch<Note>(
        FetchDescriptor<Note>().where(StoredProperty(QStringLiteral("id")) == note->id));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0]->title, note->title);
    EXPECT_EQ(notes[0]->rank, -42);
    EXPECT_TRUE(notes[0]->archived);
    EXPECT_EQ(notes[0]->modifiedAt, note->modifiedAt);
    EXPECT_EQ(notes[0]->tag, QStringLiteral("none"));

    notes = reader.fetch<Note>(
        FetchDescriptor<Note>().where(StoredProperty(QStringLiteral("id")) == early->id));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0]->rank, std::numeric_limits<qint64>::max());
    EXPECT_EQ(notes[0]->modifiedAt, early->modifiedAt);
}

// Fetches have to merge the stored records with the context's unsaved work. The store holds a, b
// and c, all with rank 1; the context then deletes a, moves b to rank 5 and inserts d with rank 1,
// and each fetch below is checked against that mixed state before anything is saved.
TEST_F(ModelContextTest, FetchSeesUnsavedInsertsDeletesAndChanges)
{
    ModelContext setup(container);
    for (const char* title : {"a", "b", "c"})
        setup.insert(Note::make(QString::fromLatin1(title), 1));
    setup.save();

    ModelContext context(container);
    auto all = fetchAll(context);
    ASSERT_EQ(titles(all), QStringList({"a", "b", "c"}));
    context.remove(all[0]); // a: deleted, unsaved
    all[1]->rank = 5; // b: now outside rank == 1
    context.insert(Note::make(QStringLiteral("d"), 1)); // d: inserted, unsaved

    // In the file a, b and c still match rank 1. The pending delete takes out a, the pending
    // change takes out b, and the pending insert adds d, which leaves c and d.
    const auto rankOne = context.fetch<Note>(
        FetchDescriptor<Note>().where(StoredProperty(QStringLiteral("rank")) == 1));
    EXPECT_EQ(titles(rankOne), QStringList({"c", "d"}));
    // The stored rank of b is still 1, so a query of the file alone would find nothing here.
    const auto rankFive = context.fetch<Note>(
        FetchDescriptor<Note>().where(StoredProperty(QStringLiteral("rank")) == 5));
    ASSERT_EQ(rankFive.size(), 1u);
    EXPECT_EQ(rankFive[0], all[1]) << "one record is one object within a context";

    // Sorting and the limit apply to the pending state too.
    const auto top
        = context.fetch<Note>(FetchDescriptor<Note>()
                                  .sortedBy(QStringLiteral("rank"), SortDescriptor::Order::Reverse)
                                  .limited(2));
    // The pending ranks are b = 5, c = 1 and d = 1. Two places go to b and then c: the tie between
    // c and d has to fall to c.
    EXPECT_EQ(titles(top), QStringList({"b", "c"}));
    const auto filtered = context.fetch<Note>(
        FetchDescriptor<Note>().filtered([](const Note& n) { return n.title != u"c"; }));
    EXPECT_EQ(titles(filtered), QStringList({"b", "d"}));

    EXPECT_EQ(storedTitles(), QStringList({"a", "b", "c"})) << "nothing reached the file yet";
    EXPECT_TRUE(context.hasChanges());
    context.save();
    EXPECT_FALSE(context.hasChanges());
    EXPECT_EQ(storedTitles(), QStringList({"b", "c", "d"}));
}

// A delete cancels an unsaved insert instead of adding a second pending change, so the context
// counts as unchanged again and the save has nothing to write.
TEST_F(ModelContextTest, InsertThenDeleteBeforeSaveNeverReachesTheFile)
{
    ModelContext context(container);
    auto note = Note::make(QStringLiteral("ghost"));
    context.insert(note);
    context.remove(note);
    EXPECT_FALSE(context.hasChanges());
    context.save();
    EXPECT_TRUE(storedTitles().isEmpty());
}

// One save carries a delete, an edit and two inserts, and only the last insert breaks the unique
// id. The others are valid by themselves, so the test shows that they are undone with it and that
// the context still holds all of them for another try.
TEST_F(ModelContextTest, FailedSaveLeavesTheFileAsItWasAndKeepsChangesPending)
{
    ModelContext setup(container);
    setup.insert(Note::make(QStringLiteral("keep"), 1));
    setup.insert(Note::make(QStringLiteral("edit"), 1));
    setup.save();
    // Taken after the set-up save, so that only the failing save lies between the two digests.
    const QByteArray before = fileDigest();

    ModelContext context(container);
    auto all = fetchAll(context);
    context.remove(all[1]); // "keep"
    all[0]->title = QStringLiteral("edited");
    auto first = Note::make(QStringLiteral("new"));
    auto clash = Note::make(QStringLiteral("clash"));
    // Both new notes now share one id, which the model declares unique.
    clash->id = first->id;
    context.insert(first);
    context.insert(clash);

    try {
        context.save();
        FAIL() << "a duplicate id must fail the save";
    } catch (const ModelStoreError& e) {
        EXPECT_EQ(e.code(), ModelStoreError::ConstraintViolation);
    }
    EXPECT_EQ(storedTitles(), QStringList({"edit", "keep"}));
    EXPECT_EQ(fileDigest(), before);
    EXPECT_TRUE(context.hasChanges());

    // The same context can recover: drop the clash and save the rest.
    context.remove(clash);
    // With the clash gone, the delete of "keep", the rename of "edit" and the insert of "new" are
    // still pending from the first try and land together.
    context.save();
    EXPECT_EQ(storedTitles(), QStringList({"edited", "new"}));
}

// Covers the three kinds of pending work at once: an edit and a delete of the same stored note,
// and an insert. Rollback has to undo the edit in the object the caller already holds, since the
// test reads the title through its old pointer and does not fetch again.
TEST_F(ModelContextTest, RollbackRestoresStoredValues)
{
    ModelContext context(container);
    auto note = Note::make(QStringLiteral("original"), 3);
    context.insert(note);
    context.save();
    note->title = QStringLiteral("changed");
    context.remove(note);
    context.insert(Note::make(QStringLiteral("pending")));
    context.rollback();
    EXPECT_FALSE(context.hasChanges());
    EXPECT_EQ(note->title, QStringLiteral("original"));
    EXPECT_EQ(titles(fetchAll(context)), QStringList({"original"}));
}

TEST_F(ModelContextTest, ForgettingUnchangedObjectsKeepsEveryPendingChange)
{
    ModelContext context(container);
    for (const char* title : {"kept", "changed", "deleted"})
        context.insert(Note::make(QString::fromLatin1(title)));
    context.save();
    const auto notes = fetchAll(context); // changed, deleted, kept
    notes[0]->rank = 7;
    context.remove(notes[1]);
    context.insert(Note::make(QStringLiteral("inserted")));

    // Only "kept" has no pending work at this point, so it is the one object the context may let
    // go. Forgetting the changed, deleted or inserted note would lose that work at the next save.
    context.trimMemory();
    EXPECT_TRUE(context.hasChanges());
    const auto again = fetchAll(context);
    EXPECT_EQ(titles(again), QStringList({"changed", "inserted", "kept"}));
    EXPECT_EQ(again[0], notes[0]) << "a changed object stays the context's own";
    // The vector from the first fetch still owns the old object, so its address cannot have been
    // reused and different pointers really mean different objects.
    EXPECT_NE(again[2], notes[2]) << "an unchanged one is read afresh";
    EXPECT_EQ(again[2]->title, notes[2]->title);

    context.save();
    const auto stored = fetchAll(context);
    EXPECT_EQ(titles(stored), QStringList({"changed", "inserted", "kept"}));
    EXPECT_EQ(stored[0]->rank, 7);
    EXPECT_EQ(storedTitles(), QStringList({"changed", "inserted", "kept"}));
}

// Neither context knows of the other's insert, so the clash can only come up when the second one
// saves. That save also carries "other", whose id is free; it must be missing afterwards, because
// a save is stored whole or not at all.
TEST_F(ModelContextTest, IdsStayUniqueAcrossConnections)
{
    auto id = QUuid::createUuid();
    ModelContext first(container);
    ModelContext second(container);
    auto a = Note::make(QStringLiteral("first"));
    a->id = id;
    auto b = Note::make(QStringLiteral("second"));
    b->id = id;
    auto other = Note::make(QStringLiteral("other"));
    first.insert(a);
    second.insert(b);
    second.insert(other);
    first.save();
    EXPECT_THROW(second.save(), ModelStoreError);
    EXPECT_EQ(storedTitles(), QStringList({"first"})) << "the whole second save was rolled back";
}

// Both contexts load the same two notes before either saves, so the right one works from old
// values when its turn comes. Its save must write only the properties it changed: writing the
// whole note would put the title "shared" back over "renamed". Its edit of "doomed" finds no
// record any more, and must neither fail the save nor bring the note back.
TEST_F(ModelContextTest, TwoContextsKeepEachOthersChangesToDifferentProperties)
{
    ModelContext setup(container);
    auto shared = Note::make(QStringLiteral("shared"), 1);
    auto doomed = Note::make(QStringLiteral("doomed"), 1);
    setup.insert(shared);
    setup.insert(doomed);
    setup.save();

    ModelContext left(container);
    ModelContext right(container);
    auto leftNotes = fetchAll(left);
    auto rightNotes = fetchAll(right);
    // Sorted by title, "doomed" is index 0 and "shared" is index 1 in both lists.
    leftNotes[1]->title = QStringLiteral("renamed"); // "shared"
    rightNotes[1]->rank = 9;
    rightNotes[0]->title = QStringLiteral("edited while deleted"); // "doomed"
    left.remove(leftNotes[0]);
    left.save();
    right.save();

    ModelContext reader(container);
    const auto notes = fetchAll(reader);
    ASSERT_EQ(notes.size(), 1u) << "a record deleted by another writer stays deleted";
    EXPECT_EQ(notes[0]->title, QStringLiteral("renamed"));
    EXPECT_EQ(notes[0]->rank, 9);

    // A context without changes of its own sees the other's save at its next fetch.
    EXPECT_EQ(titles(fetchAll(left)), QStringList({"renamed"}));
    EXPECT_EQ(fetchAll(left)[0]->rank, 9);
}

TEST_F(ModelContextTest, InMemoryOrderMatchesTheStoresOrder)
{
    // Code point order, which differs from UTF-16 order beyond U+FFFF.
    const QStringList written {u"\uFF21"_s, u"😀"_s, u"a"_s, u"B"_s, u"\u00e9"_s, QString()};
    ModelContext context(container);
    for (const auto& title : written)
        context.insert(Note::make(title));
    context.save();
    ModelContext reader(container);
    // The file's own ORDER BY serves as the reference, so the two sort orders cannot drift apart
    // unnoticed. U+FF21 and the emoji U+1F600 tell them apart: by code point the letter comes
    // first, but in UTF-16 the emoji starts with the surrogate 0xD83D, which is below 0xFF21 and
    // would put it first.
    EXPECT_EQ(titles(fetchAll(reader)),
              test::queryStoreTexts(path, u"SELECT title FROM Note ORDER BY title"_s));
}

TEST_F(ModelContextTest, ConditionValuesAreBoundNotSpliced)
{
    ModelContext context(container);
    context.insert(Note::make(QStringLiteral("plain")));
    context.insert(Note::make(QStringLiteral("x' OR '1'='1")));
    context.save();
    ModelContext reader(container);
    // Pasted between quotes, this value would read title = '' OR '1'='1', which is true for every
    // record. Bound as a value it is only an odd title that no note has.
    const auto hostile = reader.fetch<Note>(FetchDescriptor<Note>().where(
        StoredProperty(QStringLiteral("title")) == QStringLiteral("' OR '1'='1")));
    EXPECT_TRUE(hostile.empty());
    // The same kind of text is ordinary data when a note really has it as its title.
    const auto exact = reader.fetch<Note>(FetchDescriptor<Note>().where(
        StoredProperty(QStringLiteral("title")) == QStringLiteral("x' OR '1'='1")));
    EXPECT_EQ(exact.size(), 1u);
    // SQL parameters can stand for values but not for column names, so a property name has to be
    // checked against the model instead; one the model does not have raises a schema error.
    EXPECT_THROW(reader.fetch<Note>(FetchDescriptor<Note>().where(
                     StoredProperty(QStringLiteral("title; DROP")) == 1)),
                 ModelSchemaError);
}

// The planted row has usable values in its other columns, so the id alone makes it undecodable.
// The fetch must leave it out and still return the good note, not fail as a whole.
TEST_F(ModelContextTest, UndecodableRecordsAreSkipped)
{
    ModelContext context(container);
    context.insert(Note::make(QStringLiteral("good")));
    context.save();
    test::executeOnStoreFile(path,
                             u"INSERT INTO Note (id, title, rank, archived, modifiedAt, tag) "
                             u"VALUES ('not-a-uuid', 'bad', 0, 0, 0, 'none')"_s);
    ModelContext reader(container);
    EXPECT_EQ(titles(fetchAll(reader)), QStringList({"good"}));
}

// A record this version cannot decode: no fetch returns it, yet it holds its identity in the file.
struct Damage
{
    // Becomes the first part of the test case name, so it may hold only letters, digits and
    // underscores, as GoogleTest requires.
    const char* name;
    const char* sql; // applied to the record whose id is bound to "?"
};

// How a save comes to touch the damaged record's id. The values index the name table in
// undecodableRecordCaseName, so adding or reordering one means changing that table too.
enum class Rewrite { Insert, Update, RemoveByIdentity };

class UndecodableRecord : public ModelContextTest,
                          public ::testing::WithParamInterface<std::tuple<Damage, Rewrite>>
{
protected:
    // Saves two good notes and then spoils one of them with the case's SQL, since a damaged record
    // cannot be made through the model. If the final assertion fails, GoogleTest does not run the
    // test body.
    void SetUp() override
    {
        ModelContextTest::SetUp();
        damaged = Note::make(u"damaged"_s);
        ModelContext setup(container);
        setup.insert(damaged);
        setup.insert(Note::make(u"bystander"_s));
        setup.save();
        ASSERT_EQ(test::executeOnStoreFile(path, QString::fromLatin1(std::get<0>(GetParam()).sql),
                                           {uuidString(damaged->id)}),
                  1);
    }

    // Counts rows with plain SQL, past the decoder, so it also sees a record that no fetch
    // returns. That is how the test can tell a replaced record from one left beside its successor.
    qint64 recordsWithDamagedId()
    {
        return test::queryStoreFile(path, u"SELECT COUNT(*) FROM Note WHERE id = ?"_s,
                                    {uuidString(damaged->id)});
    }

    // The object as it was before the damage; the tests need only its id, to reach the spoiled
    // row.
    std::shared_ptr<Note> damaged;
};

// A record that cannot be read must not make its id unusable for good. Whether a new note, an
// existing note or a delete claims that id, the save has to succeed, the old row has to go, and
// unrelated work in the same save has to be stored.
TEST_P(UndecodableRecord, NeitherBlocksASaveNorOutlivesItsIdentity)
{
    const Rewrite rewrite = std::get<1>(GetParam());
    test::LogCapture log;
    ModelContext context(container);
    ASSERT_EQ(titles(fetchAll(context)), QStringList({"bystander"})) << "no fetch returns it";
    // Unrelated work in the same transaction must land with it.
    context.insert(Note::make(u"neighbour"_s));
    switch (rewrite) {
    case Rewrite::Insert: {
        auto replacement = Note::make(u"replacement"_s);
        replacement->id = damaged->id;
        context.insert(replacement);
        break;
    }
    case Rewrite::Update:
        // Index 0 is "bystander", which sorts before the pending "neighbour". The returned vector
        // is gone after this statement, so the context itself has to keep track of the changed
        // note until the save.
        fetchAll(context)[0]->id = damaged->id; // "bystander" takes the identity
        break;
    case Rewrite::RemoveByIdentity:
        context.removeByIdentity<Note>(damaged->id);
        break;
    }
    ASSERT_TRUE(context.hasChanges());
    ASSERT_NO_THROW(context.save());

    switch (rewrite) {
    case Rewrite::Insert:
        EXPECT_EQ(storedTitles(), QStringList({"bystander", "neighbour", "replacement"}));
        EXPECT_EQ(recordsWithDamagedId(), 1);
        EXPECT_TRUE(log.contains(u"save.replace_undecodable"_s));
        break;
    // Two notes remain, not three: "bystander" moved to the damaged id, and the row that held it
    // is gone, so one row has that id.
    case Rewrite::Update:
        EXPECT_EQ(storedTitles(), QStringList({"bystander", "neighbour"}));
        EXPECT_EQ(recordsWithDamagedId(), 1);
        EXPECT_TRUE(log.contains(u"save.replace_undecodable"_s));
        break;
    case Rewrite::RemoveByIdentity:
        EXPECT_EQ(storedTitles(), QStringList({"bystander", "neighbour"}));
        EXPECT_EQ(recordsWithDamagedId(), 0);
        break;
    }
    // A last look through a new context: the id now leads to the readable note that took it over,
    // or to nothing after the delete.
    ModelContext reader(container);
    const auto byId = reader.fetch<Note>(
        FetchDescriptor<Note>().where(StoredProperty(u"id"_s) == uuidString(damaged->id)));
    EXPECT_EQ(byId.size(), rewrite == Rewrite::RemoveByIdentity ? 0u : 1u);
}

// Joins the damage and the rewrite into a readable name: NullText with Rewrite::Update, whose
// value is 1, picks rewrites[1] and gives "NullText_Update".
std::string
undecodableRecordCaseName(const ::testing::TestParamInfo<UndecodableRecord::ParamType>& info)
{
    static const char* const rewrites[] = {"Insert", "Update", "RemoveByIdentity"};
    return std::string(std::get<0>(info.param).name) + "_" + rewrites[int(std::get<1>(info.param))];
}

// Seven kinds of damage times three rewrites give 21 cases. SQLite ties a type to the value and
// not strictly to the column, so text, a fraction or a blob can end up where the model expects
// something else. The literal 9e999 is too large for a double and becomes infinity, while 1e300 is
// finite but far too many seconds for a 64-bit count of milliseconds.
INSTANTIATE_TEST_SUITE_P(
    Damages, UndecodableRecord,
    ::testing::Combine(
        ::testing::Values(
            Damage {"NullText", "UPDATE Note SET title = NULL WHERE id = ?"},
            Damage {"TextInAnInteger", "UPDATE Note SET rank = 'high' WHERE id = ?"},
            Damage {"FractionalFlag", "UPDATE Note SET archived = 0.5 WHERE id = ?"},
            Damage {"BlobDate", "UPDATE Note SET modifiedAt = x'00' WHERE id = ?"},
            // No time: what no encoder can write on (a snapshot, sync).
            Damage {"InfiniteDate", "UPDATE Note SET modifiedAt = 9e999 WHERE id = ?"},
            Damage {"NegativeInfiniteDate", "UPDATE Note SET modifiedAt = -9e999 WHERE id = ?"},
            Damage {"DateBeyondMilliseconds", "UPDATE Note SET modifiedAt = 1e300 WHERE id = ?"}),
        ::testing::Values(Rewrite::Insert, Rewrite::Update, Rewrite::RemoveByIdentity)),
    undecodableRecordCaseName);

// The counterpart to the undecodable cases: a record that can be read keeps its id, so taking over
// an id must stay limited to records that cannot. "other" is valid, but it shares the failed save
// and is not stored either.
TEST_F(ModelContextTest, ADecodableHolderOfAnIdentityStillRefusesAnotherRecord)
{
    auto kept = Note::make(u"kept"_s);
    ModelContext setup(container);
    setup.insert(kept);
    setup.save();

    ModelContext context(container);
    auto clash = Note::make(u"clash"_s);
    clash->id = kept->id;
    context.insert(clash);
    context.insert(Note::make(u"other"_s));
    try {
        context.save();
        FAIL() << "an identity held by a readable record is taken";
    } catch (const ModelStoreError& e) {
        EXPECT_EQ(e.code(), ModelStoreError::ConstraintViolation);
    }
    EXPECT_EQ(storedTitles(), QStringList({"kept"}));
}

// A save that fails has ended too: a reader that compares the counts around its read would
// otherwise take every later read as overlapping that save.
TEST_F(ModelContextTest, AFailedSaveCountsAsEnded)
{
    auto kept = Note::make(u"kept"_s);
    ModelContext setup(container);
    setup.insert(kept);
    setup.save();
    // The counts are asked for by entity name and not from a context, so the set-up save may
    // already be in them. Reading them here and comparing differences keeps the check to the one
    // failing save.
    const ModelContext::SaveCounts before = ModelContext::saveCounts(u"Note"_s);

    ModelContext context(container);
    auto clash = Note::make(u"clash"_s);
    clash->id = kept->id;
    context.insert(clash);
    EXPECT_THROW(context.save(), ModelStoreError);
    const ModelContext::SaveCounts after = ModelContext::saveCounts(u"Note"_s);
    EXPECT_EQ(after.begun, before.begun + 1);
    EXPECT_EQ(after.ended, before.ended + 1);
}

// A delete by id needs no fetched object, yet it has to behave like any other pending change:
// later fetches in the context hide the note, the file keeps it until the save, and a rollback
// brings it back.
TEST_F(ModelContextTest, RemoveByIdentityIsPendingUntilSaveAndRollsBack)
{
    auto a = Note::make(u"a"_s);
    auto b = Note::make(u"b"_s);
    ModelContext setup(container);
    setup.insert(a);
    setup.insert(b);
    setup.save();

    ModelContext context(container);
    context.removeByIdentity<Note>(a->id); // not fetched in this context yet
    EXPECT_TRUE(context.hasChanges());
    EXPECT_EQ(titles(fetchAll(context)), QStringList({"b"})) << "fetches see the pending delete";
    EXPECT_EQ(storedTitles(), QStringList({"a", "b"}));
    context.rollback();
    EXPECT_FALSE(context.hasChanges());
    EXPECT_EQ(titles(fetchAll(context)), QStringList({"a", "b"}));

    auto unsaved = Note::make(u"unsaved"_s);
    context.insert(unsaved);
    // The id belongs to a note that exists only as a pending insert, so this cancels the insert.
    // The next line deletes a stored note the same way, and one save settles both.
    context.removeByIdentity<Note>(unsaved->id);
    context.removeByIdentity<Note>(b->id);
    context.save();
    EXPECT_EQ(storedTitles(), QStringList({"a"}));
    EXPECT_FALSE(context.hasChanges());
}

TEST_F(ModelContextTest, SaveSignalsOnlyWhenSomethingWasWritten)
{
    ModelContext context(container);
    std::vector<QStringList> signalled;
    QObject::connect(&context, &ModelContext::didSave,
                     [&](const QStringList& entities) { signalled.push_back(entities); });
    QStringList posted;
    QObject receiver;
    NotificationCenter::shared().observe(
        QString::fromUtf16(kModelStoreDidSaveNotification), &receiver, [&](const Notification& n) {
            EXPECT_EQ(n.userInfo.value(QStringLiteral("storePath")).toString(), path);
            posted << n.userInfo.value(QStringLiteral("entities")).toStringList();
        });
    // Nothing is pending yet, so this save must stay silent; the check for exactly one signal
    // further down relies on that too.
    context.save();
    EXPECT_TRUE(signalled.empty());
    context.insert(Note::make(QStringLiteral("n")));
    auto label
        = std::make_shared<test::Label>(test::Label {QUuid::createUuid(), QStringLiteral("l")});
    context.insert(label);
    context.save();
    ASSERT_EQ(signalled.size(), 1u);
    // One signal covers the whole save, with each entity named once in alphabetical order: the
    // note was inserted first, but "Label" leads the list.
    EXPECT_EQ(signalled[0], QStringList({"Label", "Note"}));
    // The notification may arrive only after save() has returned, so the test waits for it, while
    // the signal above is checked straight away.
    EXPECT_TRUE(test::waitUntil([&] { return !posted.isEmpty(); }));
    EXPECT_EQ(posted, QStringList({"Label", "Note"}));
}

TEST_F(ModelContextTest, OpeningAddsNewPropertiesWithTheirDefaults)
{
    const QString oldPath = test::currentHome() + QStringLiteral("/old.sqlite");
    // Builds a store by hand as an earlier model would have left it: the Note table has no tag
    // column.
    for (const QString& sql :
         {u"CREATE TABLE Note (pk INTEGER PRIMARY KEY, id TEXT NOT NULL UNIQUE, title TEXT, "
          u"rank INTEGER, archived INTEGER, modifiedAt REAL)"_s,
          u"INSERT INTO Note (id, title, rank, archived, modifiedAt) VALUES "
          u"('6F9619FF-8B86-D011-B42D-00C04FC964FF', 'old', 2, 0, 12.5)"_s,
          u"CREATE TABLE Label (pk INTEGER PRIMARY KEY, id TEXT NOT NULL UNIQUE, name TEXT)"_s})
        test::executeOnStoreFile(oldPath, sql);
    // The copy has to be made before the read-write opening below adds the column to the original.
    QFile::copy(oldPath, oldPath + QStringLiteral(".copy"));
    const QString copyPath = oldPath + QStringLiteral(".copy");

    // Read-only: the default is read in, the file is not touched.
    {
        QFile file(copyPath);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        file.close();
        auto readOnly = openNoteStore(copyPath, true);
        ModelContext reader(readOnly);
        auto notes = fetchAll(reader);
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0]->tag, QStringLiteral("none"));
        EXPECT_EQ(notes[0]->modifiedAt, Timestamp::fromSecondsSince1970(12.5));
        notes[0]->title = QStringLiteral("changed");
        // The edit is allowed in memory, but a read-only store refuses to save it. Comparing all
        // the bytes afterwards shows that neither the opening nor the failed save changed the
        // file.
        EXPECT_THROW(reader.save(), ModelStoreError);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), before);
    }

    // Read-write: the column is added and the old record reads its default.
    auto upgraded = openNoteStore(oldPath);
    ModelContext context(upgraded);
    auto notes = fetchAll(context);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0]->tag, QStringLiteral("none"));
    notes[0]->tag = QStringLiteral("set");
    context.save();
    ModelContext reader(upgraded);
    // Read through another context, to show that the new column stores a value and does not merely
    // supply its default.
    EXPECT_EQ(fetchAll(reader)[0]->tag, QStringLiteral("set"));
}

// Three things that cannot be opened as a store: a file of 4096 "x" bytes, which lacks SQLite's
// header, a folder, and a missing file opened read-only, which must be reported and not created.
// Each has to surface as a ModelStoreError.
TEST_F(ModelContextTest, OpeningFailsCleanlyOnWhatIsNotAStore)
{
    const QString garbage = test::currentHome() + QStringLiteral("/garbage.sqlite");
    QFile file(garbage);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    file.close();
    EXPECT_THROW(openNoteStore(garbage), ModelStoreError);

    const QString folder = test::currentHome() + QStringLiteral("/folder.sqlite");
    QDir().mkpath(folder);
    EXPECT_THROW(openNoteStore(folder), ModelStoreError);
    EXPECT_THROW(openNoteStore(test::currentHome() + QStringLiteral("/absent.sqlite"), true),
                 ModelStoreError);
}

// Two processes and two threads save 40 notes each, one per save, so their transactions keep
// competing for the file. A writer that gave up while another held the file would show as a
// failure or as a missing note.
TEST_F(ModelContextTest, ConcurrentWritersFromThreadsAndProcessesAllLand)
{
    constexpr int perWriter = 40;
    std::vector<std::unique_ptr<QProcess>> processes;
    for (const char* prefix : {"p1-", "p2-"}) {
        auto process = std::make_unique<QProcess>();
        // The writer program takes the path, the title prefix and the count in this order, and
        // exits with 2 when the number of arguments differs.
        process->start(QStringLiteral(VELLIPER_STORE_WRITER),
                       {path, QString::fromLatin1(prefix), QString::number(perWriter)});
        ASSERT_TRUE(process->waitForStarted(30000));
        processes.push_back(std::move(process));
    }
    std::vector<std::thread> threads;
    std::atomic<int> failures = 0;
    for (int t = 0; t < 2; ++t) {
        // The index is captured by value, because the loop changes it while the thread runs. An
        // exception leaving a thread function would end the whole test program, so the body counts
        // it instead.
        threads.emplace_back([&, t] {
            try {
                // A container of its own: a separate connection as another part of the app has.
                auto own = openNoteStore(path);
                ModelContext context(own);
                for (int i = 0; i < perWriter; ++i) {
                    context.insert(Note::make(QStringLiteral("t%1-%2").arg(t).arg(i)));
                    context.save();
                }
            } catch (...) {
                ++failures;
            }
        });
    }
    // The threads are joined before the next fatal assertion: returning early with a thread still
    // joinable would terminate the program.
    for (auto& thread : threads)
        thread.join();
    for (auto& process : processes) {
        ASSERT_TRUE(process->waitForFinished(120000));
        EXPECT_EQ(process->exitCode(), 0) << process->readAllStandardError().toStdString();
    }
    EXPECT_EQ(failures, 0);
    const auto all = storedTitles();
    EXPECT_EQ(all.size(), 4 * perWriter);
    // The size check alone could be met by a duplicate standing in for a lost note. The prefixes
    // and counters make all 160 titles different, so the set must hold 160 as well.
    EXPECT_EQ(std::set<QString>(all.begin(), all.end()).size(), size_t(4 * perWriter));
}

} // namespace
