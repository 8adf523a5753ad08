/*
 * Checks where the shared dictionary is stored, how entries are keyed for comparison, and how
 * entries move over from the legacy store. Tests seed store files directly, call the model, and
 * read the entries back. The same key rules that one test pins down decide which legacy entries
 * the migration skips. Several tests put a folder at the shared store's path to force the
 * fallback, which is the same file the migration reads from.
 */
#include "dictionary/SharedDictionaryModel.h"

#include "DictionaryTestSupport.h"
#include "foundation/Paths.h"
#include "platform/ModelContext.h"
#include "support/TestEnvironment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace velliper::test {
namespace {

using Type = DictionaryEntry::EntryType;

// Serves both as the location the model is expected to use and as the path that tests block with a
// folder.
QString sharedStorePath()
{
    return paths::appGroupContainer() + u"/VelliperDictionary.sqlite"_s;
}

TEST(SharedDictionaryModelTest, StoresEveryPropertyExactlyInTheAppGroupFile)
{
    auto container = SharedDictionaryModel::container();
    ASSERT_TRUE(container);
    EXPECT_EQ(container->filePath(), sharedStorePath());
    EXPECT_EQ(SharedDictionaryModel::container(), container) << "one container per process";

    // The arguments are positional, so neighbours of the same type get different values where they
    // can: a swap of pattern and replacement, or of priority and usage count, would show up below.
    DictionaryEntry entry(QUuid::createUuid(), u"teh"_s, u"the"_s, Type::Replacement, u"tr"_s,
                          u"短语"_s, true, u"typing_memory"_s, true, -3, true, 42,
                          uR"([["duan","yu"]])"_s, 2, u"invalid_output"_s);
    // The fraction is one microsecond, so a store that rounded times to milliseconds would read
    // back an unequal value.
    entry.createdAt = at(1699999999.000001);
    entry.modifiedAt = Timestamp::now();
    seedStore(container, std::vector {entry});
    // Reads through a newly made container instead of the cached one, so the values come from the
    // file and not from objects still in memory.
    const auto stored = storedObjects<DictionaryEntry>(SharedDictionaryModel::makeContainer());
    ASSERT_EQ(stored.size(), 1u);
    const DictionaryEntry& read = *stored[0];
    EXPECT_EQ(read.id, entry.id);
    EXPECT_EQ(read.entryType, Type::Replacement);
    EXPECT_EQ(read.pattern, entry.pattern);
    EXPECT_EQ(read.replacement, entry.replacement);
    EXPECT_EQ(read.trigger, entry.trigger);
    EXPECT_EQ(read.phraseText, entry.phraseText);
    EXPECT_TRUE(read.isDisabled);
    EXPECT_EQ(read.source, entry.source);
    EXPECT_TRUE(read.isRegex);
    EXPECT_EQ(read.priority, -3);
    EXPECT_TRUE(read.isAutoHotword);
    EXPECT_EQ(read.usageCount, 42);
    EXPECT_EQ(read.pronunciationAliasesText, entry.pronunciationAliasesText);
    EXPECT_EQ(read.pronunciationAliasAttemptCount, 2);
    EXPECT_EQ(read.pronunciationAliasLastFailureKind, entry.pronunciationAliasLastFailureKind);
    EXPECT_EQ(read.createdAt, entry.createdAt);
    EXPECT_EQ(read.modifiedAt, entry.modifiedAt);
}

TEST(SharedDictionaryModelTest, FallsBackToTheDefaultStoreWhenTheSharedOneWillNotOpen)
{
    // A folder where the store file belongs makes the shared store unopenable.
    ASSERT_TRUE(QDir().mkpath(sharedStorePath()));
    // makeContainer() reports the failure by throwing, while container() absorbs it and opens the
    // default store.
    EXPECT_THROW(SharedDictionaryModel::makeContainer(), ModelStoreError);
    auto container = SharedDictionaryModel::container();
    ASSERT_TRUE(container);
    EXPECT_EQ(container->filePath(), SharedDictionaryModel::defaultStorePath());
}

TEST(SharedDictionaryModelTest, EntryKeys)
{
    // The trigger is lower-cased and loses its spaces, giving "gongsidizhi". The phrase is only
    // trimmed at its ends and keeps its inner spaces.
    DictionaryEntry phrase = makeEntry(u" 北京路 8 号 "_s);
    phrase.trigger = u"Gong Si Di Zhi"_s;
    EXPECT_EQ(SharedDictionaryModel::entryKey(phrase), u"customPhrase|gongsidizhi|北京路 8 号"_s);

    DictionaryEntry fixed = makeEntry(u"Kubernetes"_s, Type::FixedTerm);
    // A fixed term's key leaves the trigger out, so this value must not appear in it.
    fixed.trigger = u"ignored"_s;
    EXPECT_EQ(SharedDictionaryModel::entryKey(fixed), u"fixedTerm|Kubernetes"_s);

    // The key of a replacement holds the result and not the pattern, so "teh" and "hte" both
    // leading to "the" count as the same entry.
    DictionaryEntry replacement = makeEntry(QString(), Type::Replacement);
    replacement.pattern = u"teh"_s;
    replacement.replacement = u"the"_s;
    EXPECT_EQ(SharedDictionaryModel::entryKey(replacement), u"replacement|the"_s);

    // Punctuation and digits are dropped from triggers as well: "Ni Hao!" and "nihao 2" both
    // become "nihao".
    DictionaryEntry a = makeEntry(u"你好"_s);
    a.trigger = u"Ni Hao!"_s;
    DictionaryEntry b = makeEntry(u"你好"_s);
    b.trigger = u"nihao 2"_s;
    EXPECT_EQ(SharedDictionaryModel::entryKey(a), SharedDictionaryModel::entryKey(b));
}

class LegacyMigrationTest : public ::testing::Test
{
protected:
    // The legacy store: the application's earlier default-location store of entries alone.
    void writeLegacy(const std::vector<DictionaryEntry>& entries)
    {
        // The schema lists DictionaryEntry alone, and the fixture keeps no reference to the
        // container once the entries are seeded.
        seedStore(
            ModelContainer::open(Schema::of<DictionaryEntry>(u"1.0.0"_s),
                                 {u"default"_s, SharedDictionaryModel::defaultStorePath(), false}),
            entries);
    }

    // SQLite in write-ahead mode can hold committed rows in the -wal file alone, so both files are
    // hashed. A file that cannot be opened adds nothing to the hash. The -shm file is left out, as
    // even readers may change it.
    static QByteArray digest(const QString& path)
    {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        for (const QString& suffix : {QString(), u"-wal"_s}) {
            QFile file(path + suffix);
            if (file.open(QIODevice::ReadOnly))
                hash.addData(file.readAll());
        }
        return hash.result();
    }
};

TEST_F(LegacyMigrationTest, NoLegacyStoreChangesNothing)
{
    SharedDictionaryModel::migrateLegacyDefaultStoreIfNeeded();
    EXPECT_TRUE(storedEntries().empty());
    // Looking for a legacy store must not create one, which merely opening a SQLite path can do.
    EXPECT_FALSE(QFileInfo::exists(SharedDictionaryModel::defaultStorePath()));
}

TEST_F(LegacyMigrationTest, CopiesNewEntriesOnceWithFreshAliasStateAndTimes)
{
    DictionaryEntry legacy = makeEntry(u"人工智能"_s);
    legacy.trigger = u"rgzn"_s;
    legacy.priority = 60;
    legacy.usageCount = 3;
    legacy.isAutoHotword = true;
    legacy.source = u"legacy-source"_s;
    // The alias text travels with the entry, but the attempt count of 4 and the failure kind are
    // reset. The copy also gets current times in place of 100 and 200.
    legacy.pronunciationAliasesText = uR"([["ren","gong","zhi","neng"]])"_s;
    legacy.pronunciationAliasAttemptCount = 4;
    legacy.pronunciationAliasLastFailureKind = u"invalid_output"_s;
    legacy.createdAt = at(100);
    legacy.modifiedAt = at(200);
    writeLegacy({legacy});
    // Taken after seeding and before the first migration, so the comparison at the end covers all
    // three runs.
    const QByteArray legacyDigest = digest(SharedDictionaryModel::defaultStorePath());

    const Timestamp before = Timestamp::now();
    SharedDictionaryModel::migrateLegacyDefaultStoreIfNeeded();
    auto entries = storedEntries();
    ASSERT_EQ(entries.size(), 1u);
    const DictionaryEntry& copy = *entries[0];
    EXPECT_EQ(copy.id, legacy.id);
    EXPECT_EQ(copy.trigger, u"rgzn"_s);
    EXPECT_EQ(copy.priority, 60);
    EXPECT_EQ(copy.usageCount, 3);
    EXPECT_TRUE(copy.isAutoHotword);
    EXPECT_EQ(copy.source, u"legacy-source"_s);
    EXPECT_EQ(copy.pronunciationAliasesText, legacy.pronunciationAliasesText);
    EXPECT_EQ(copy.pronunciationAliasAttemptCount, 0);
    EXPECT_TRUE(copy.pronunciationAliasLastFailureKind.isEmpty());
    EXPECT_GE(copy.createdAt, before);
    EXPECT_GE(copy.modifiedAt, before);

    // Launches after the copy: a deleted copy stays deleted, an edited one is not duplicated.
    SharedDictionaryModel::migrateLegacyDefaultStoreIfNeeded();
    EXPECT_EQ(storedEntries().size(), 1u);
    {
        // The deleted entry's key and id are no longer in the shared store, so comparing entries
        // would copy it again. The last run adds nothing only because the model remembers that the
        // migration was done.
        ModelContext context(SharedDictionaryModel::container());
        auto all = context.fetch<DictionaryEntry>();
        context.remove(all[0]);
        context.save();
    }
    SharedDictionaryModel::migrateLegacyDefaultStoreIfNeeded();
    EXPECT_TRUE(storedEntries().empty());
    EXPECT_EQ(digest(SharedDictionaryModel::defaultStorePath()), legacyDigest)
        << "the legacy store is only read";
}

TEST_F(LegacyMigrationTest, SkipsEntriesWhoseKeyOrIdIsAlreadyShared)
{
    DictionaryEntry existing = makeEntry(u"你好"_s);
    existing.trigger = u"nihao"_s;
    // After trimming the term and reducing the trigger to "nihao", this has the same key as
    // `existing`. Its different priority and disabled flag do not make it a new entry.
    DictionaryEntry sameKey = makeEntry(u" 你好"_s);
    sameKey.trigger = u"Ni Hao!"_s;
    sameKey.priority = 99;
    sameKey.isDisabled = true;
    // The terms differ but the id is shared, as when an entry was renamed after being copied. The
    // id match alone must keep the legacy version out.
    DictionaryEntry sameId = makeEntry(u"另一个词"_s);
    sameId.id = QUuid::createUuid();
    DictionaryEntry sharedUnderThatId = makeEntry(u"已改过的词"_s);
    sharedUnderThatId.id = sameId.id;
    DictionaryEntry replacementA = makeEntry(QString(), Type::Replacement);
    replacementA.pattern = u"teh"_s;
    replacementA.replacement = u"the"_s;
    DictionaryEntry replacementB = makeEntry(QString(), Type::Replacement);
    replacementB.pattern = u"hte"_s;
    replacementB.replacement = u"the"_s;
    // The twins share a key with each other but with nothing in the shared store. Both are
    // expected, so keys are compared with what was shared before the run and not with entries
    // copied during it.
    DictionaryEntry twinA = makeEntry(u"双胞胎"_s);
    DictionaryEntry twinB = makeEntry(u"双胞胎"_s);

    seedDictionary({existing, sharedUnderThatId, replacementA});
    writeLegacy({sameKey, sameId, replacementB, twinA, twinB});
    SharedDictionaryModel::migrateLegacyDefaultStoreIfNeeded();

    QSet<QUuid> ids;
    for (const auto& entry : storedEntries())
        ids.insert(entry->id);
    EXPECT_EQ(
        ids,
        (QSet<QUuid> {existing.id, sharedUnderThatId.id, replacementA.id, twinA.id, twinB.id}));
}

TEST_F(LegacyMigrationTest, ReadsALegacyStoreOfAnOlderShape)
{
    // Written before the alias properties existed.
    const QString legacy = SharedDictionaryModel::defaultStorePath();
    // Built with plain SQL because the current model would create the three alias columns that
    // this table must lack. The column name trigger is quoted as it is an SQL keyword.
    executeOnStoreFile(
        legacy,
        u"CREATE TABLE DictionaryEntry (pk INTEGER PRIMARY KEY, id TEXT, entryType TEXT, "
        u"pattern TEXT, replacement TEXT, \"trigger\" TEXT, phraseText TEXT, isDisabled "
        u"INTEGER, source TEXT, isRegex INTEGER, priority INTEGER, isAutoHotword INTEGER, "
        u"usageCount INTEGER, createdAt REAL, modifiedAt REAL)"_s);
    // The term sits in phraseText, which is where userTermText() finds it for a fixed term.
    executeOnStoreFile(
        legacy,
        u"INSERT INTO DictionaryEntry (id, entryType, pattern, replacement, \"trigger\", "
        u"phraseText, isDisabled, source, isRegex, priority, isAutoHotword, usageCount, "
        u"createdAt, modifiedAt) VALUES ('0b7a3e4c-1111-4222-8333-944455556666', "
        u"'fixedTerm', '', '', '', 'Kubernetes', 0, 'app', 0, 0, 0, 0, 1, 2)"_s);
    SharedDictionaryModel::migrateLegacyDefaultStoreIfNeeded();
    const auto entries = storedEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]->userTermText(), u"Kubernetes"_s);
    EXPECT_EQ(entries[0]->entryType, Type::FixedTerm);
    // A property without a column reads as its empty value and does not make the store unreadable.
    EXPECT_TRUE(entries[0]->pronunciationAliasesText.isEmpty());
}

TEST_F(LegacyMigrationTest, RunsAgainstTheFallbackWhenTheSharedStoreWillNotOpen)
{
    DictionaryEntry legacy = makeEntry(u"回退"_s);
    writeLegacy({legacy});
    // The folder must be there before the migration first asks for the shared container, since
    // container() keeps whichever store it managed to open.
    ASSERT_TRUE(QDir().mkpath(sharedStorePath()));
    SharedDictionaryModel::migrateLegacyDefaultStoreIfNeeded();
    const auto entries = storedEntries();
    ASSERT_EQ(entries.size(), 1u) << "the fallback is the legacy store itself: nothing doubles";
    EXPECT_EQ(entries[0]->id, legacy.id);
}

} // namespace
} // namespace velliper::test
