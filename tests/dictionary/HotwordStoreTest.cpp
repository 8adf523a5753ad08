/*
 * Checks how hotwords are inserted, updated and deleted as dictionary entries through a context
 * that belongs to the caller. The store only changes that context, and nothing reaches the file
 * until the context is saved. The tests therefore compare two views: a fetch from the working
 * context, which sees pending changes, and storedEntries(), which reads what was saved.
 */
#include "dictionary/HotwordStore.h"

#include "DictionaryTestSupport.h"
#include "dictionary/SharedDictionaryModel.h"
#include "platform/ModelContext.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace velliper::test {
namespace {

using Type = DictionaryEntry::EntryType;

class HotwordStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        container = SharedDictionaryModel::container();
        ASSERT_TRUE(container);
        context = std::make_unique<ModelContext>(container);
    }

    // Returns the very object the context holds, so a test can watch a later upsert change it in
    // place without fetching again.
    std::shared_ptr<DictionaryEntry> saved(DictionaryEntry entry)
    {
        auto shared = std::make_shared<DictionaryEntry>(std::move(entry));
        context->insert(shared);
        context->save();
        return shared;
    }

    // The trigger is filled in so that a store copying it into the entry would be noticed. The
    // time matches neither makeEntry's nor the clock's, which shows where modifiedAt came from.
    static Hotword hotword(QUuid id, QString text)
    {
        return {id, std::move(text), u"ignored trigger"_s, false, false, 0, 0, at(1234.5)};
    }

    // Declared before the context and so destroyed after it.
    std::shared_ptr<ModelContainer> container;
    std::unique_ptr<ModelContext> context;
};

TEST_F(HotwordStoreTest, InsertsACustomPhraseWithTheHotwordsTimeAndNoTrigger)
{
    PersistentHotwordStore store(*context);
    Hotword h = hotword(QUuid::createUuid(), u"桥岚"_s);
    h.priority = 3;
    h.usageCount = 4;
    h.isAutoHotword = true;
    // Taken just before the upsert: the creation time must come from the clock, while the
    // modification time comes from the hotword.
    const Timestamp before = Timestamp::now();
    store.upsert(h);

    const auto found = context->fetch<DictionaryEntry>();
    ASSERT_EQ(found.size(), 1u);
    const DictionaryEntry& entry = *found[0];
    EXPECT_EQ(entry.id, h.id);
    EXPECT_EQ(entry.entryType, Type::CustomPhrase);
    EXPECT_EQ(entry.phraseText, u"桥岚"_s);
    EXPECT_TRUE(entry.trigger.isEmpty());
    EXPECT_EQ(entry.source, u"app"_s);
    EXPECT_EQ(entry.priority, 3);
    EXPECT_EQ(entry.usageCount, 4);
    EXPECT_TRUE(entry.isAutoHotword);
    EXPECT_EQ(entry.modifiedAt, at(1234.5));
    EXPECT_GE(entry.createdAt, before);
    EXPECT_TRUE(storedEntries().empty()) << "the store never saves";
}

TEST_F(HotwordStoreTest, UpdatesByIdKeepingAliasesOnlyForAnUnchangedTerm)
{
    // The term of this entry sits in its replacement, with an empty phrase text. Upserting "the"
    // therefore counts as unchanged and keeps the aliases, although the entry turns into a custom
    // phrase.
    DictionaryEntry legacy = makeEntry(QString(), Type::Replacement);
    legacy.pattern = u"teh"_s;
    legacy.replacement = u"the"_s;
    legacy.trigger = u"t"_s;
    legacy.isRegex = true;
    legacy.source = u"sync"_s;
    legacy.pronunciationAliasesText = uR"([["de"]])"_s;
    legacy.pronunciationAliasAttemptCount = 1;
    auto entry = saved(legacy);
    PersistentHotwordStore store(*context);

    store.upsert(hotword(entry->id, u"the"_s));
    EXPECT_EQ(entry->entryType, Type::CustomPhrase);
    EXPECT_EQ(entry->phraseText, u"the"_s);
    EXPECT_TRUE(entry->pattern.isEmpty());
    EXPECT_TRUE(entry->replacement.isEmpty());
    EXPECT_TRUE(entry->trigger.isEmpty());
    EXPECT_FALSE(entry->isRegex);
    EXPECT_EQ(entry->source, u"sync"_s);
    EXPECT_EQ(entry->createdAt, legacy.createdAt);
    EXPECT_EQ(entry->modifiedAt, at(1234.5));
    EXPECT_EQ(entry->pronunciationAliasesText, uR"([["de"]])"_s);
    EXPECT_EQ(entry->pronunciationAliasAttemptCount, 1);

    // A different term makes the old pronunciations wrong, so they go, and the attempt count
    // returns to 0.
    store.upsert(hotword(entry->id, u"them"_s));
    EXPECT_TRUE(entry->pronunciationAliasesText.isEmpty());
    EXPECT_EQ(entry->pronunciationAliasAttemptCount, 0);
    EXPECT_EQ(context->fetch<DictionaryEntry>().size(), 1u);
}

TEST_F(HotwordStoreTest, DeleteRemovesOnlyTheMatchingEntryAndNeverSaves)
{
    auto keep = saved(makeEntry(u"keep"_s));
    auto drop = saved(makeEntry(u"drop"_s));
    PersistentHotwordStore store(*context);
    store.remove(drop->id);
    // The file still holds both rows while the context already shows one; the removal is pending.
    EXPECT_EQ(storedEntries().size(), 2u);
    const auto left = context->fetch<DictionaryEntry>();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0], keep);

    // Inserted and deleted before a save: never reaches the file.
    Hotword h = hotword(QUuid::createUuid(), u"fleeting"_s);
    store.upsert(h);
    store.remove(h.id);
    context->save();
    EXPECT_EQ(storedEntries().size(), 1u);

    // An unknown id deletes nothing.
    store.remove(QUuid::createUuid());
    context->save();
    EXPECT_EQ(storedEntries().size(), 1u);
}

TEST_F(HotwordStoreTest, DeletesAnEntryThisVersionCannotRead)
{
    auto keep = saved(makeEntry(u"keep"_s));
    auto future = saved(makeEntry(u"future"_s));
    const QString path = container->filePath();
    // Counted with SQL because a fetch skips the unreadable row and could not tell it from a
    // deleted one.
    const QString countById = u"SELECT COUNT(*) FROM DictionaryEntry WHERE id = ?"_s;
    // A newer version wrote an entry type this one does not know.
    ASSERT_EQ(executeOnStoreFile(
                  path, u"UPDATE DictionaryEntry SET entryType = 'laterKind' WHERE id = ?"_s,
                  {uuidString(future->id)}),
              1);
    // The fixture's context already holds this entry as an object from before the change. A new
    // context has to delete the row by its id without being able to load it.
    ModelContext fresh(container);
    PersistentHotwordStore store(fresh);
    store.remove(future->id);
    EXPECT_EQ(queryStoreFile(path, countById, {uuidString(future->id)}), 1) << "never saves";
    fresh.save();
    EXPECT_EQ(queryStoreFile(path, countById, {uuidString(future->id)}), 0);
    const auto left = storedEntries();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]->id, keep->id);
}

} // namespace
} // namespace velliper::test
