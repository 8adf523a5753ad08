// The memory page's store operations against the real SQLite store.
#include "ui/memories/MemoryPageStore.h"

#include "MemoryPageTestSupport.h"
#include "foundation/NotificationCenter.h"
#include "memories/FavoriteShortcutValidationError.h"
#include "support/NamedCases.h"
#include "support/StoreTestSupport.h"

#include <gtest/gtest.h>

namespace velliper {
namespace {

using namespace Qt::StringLiterals;
using test::at;
using test::CaseName;
using test::memory;
using test::NamedCase;
using Kind = FavoriteShortcut::Kind;

// Keeps the order of the input, so a comparison of titles also checks sorting.
QStringList titlesOf(const std::vector<FavoriteShortcut>& shortcuts)
{
    QStringList titles;
    for (const FavoriteShortcut& shortcut : shortcuts)
        titles.append(shortcut.title());
    return titles;
}

// Makes every write of memories fail inside SQLite, as a full disk or a locked file would.
void refuseMemoryWrites(bool refuse)
{
    const QString path = SharedDictionaryModel::container()->filePath();
    if (refuse) {
        // One trigger per kind of write, named refuse_INSERT and so on. RAISE(ABORT) undoes the
        // running statement and reports an error, while reads go on working.
        for (const char* event : {"INSERT", "UPDATE", "DELETE"}) {
            test::executeOnStoreFile(
                path,
                u"CREATE TRIGGER refuse_%1 BEFORE %1 ON FavoriteShortcut "
                u"BEGIN SELECT RAISE(ABORT, 'refused'); END"_s.arg(QString::fromLatin1(event)));
        }
    } else {
        // CREATE TRIGGER fails on a name that exists and DROP TRIGGER on one that does not, so
        // calls must alternate, beginning with true.
        for (const char* event : {"INSERT", "UPDATE", "DELETE"})
            test::executeOnStoreFile(path, u"DROP TRIGGER refuse_%1"_s.arg(QLatin1String(event)));
    }
}

// The case's name comes from the base, which is why it stands in inner braces in the list of
// cases.
struct KeyCase : NamedCase
{
    QString modifier;
    QString subject;
    QString message; // empty: unique
};

// Needs no store: the check is static and works on the list it is given.
class UniqueMemoryKey : public ::testing::TestWithParam<KeyCase>
{
};

TEST_P(UniqueMemoryKey, ComparesTrimmedCanonicalTexts)
{
    std::vector<FavoriteShortcut> stored {
        memory(u"公司"_s, u"地址"_s, u"上海"_s), memory({}, u"邮箱"_s, u"a@b.c"_s),
        memory(u"Home"_s, u"Wifi"_s, u"pw"_s), memory(u"caf\u00e9"_s, u"菜单"_s, u"x"_s),
        memory(u"老王"_s, u"电话"_s, u"138"_s, 1, true, Kind::ContactPhone)};
    const auto check = [&] {
        // A fresh id matches none of the stored memories, so the check treats the key as that of a
        // new memory and leaves nothing out.
        MemoryPageStore::validateUniqueMemoryKey(stored, GetParam().modifier, GetParam().subject,
                                                 QUuid::createUuid());
    };
    if (GetParam().message.isEmpty()) {
        EXPECT_NO_THROW(check());
        return;
    }
    // Caught by hand because both the error case and its message are checked. An exception of
    // another type escapes and fails the test.
    try {
        check();
        ADD_FAILURE() << "no duplicate found";
    } catch (const FavoriteShortcutValidationError& error) {
        EXPECT_EQ(error.errorCase(), FavoriteShortcutValidationError::Case::DuplicateTrigger);
        EXPECT_EQ(error.message(), GetParam().message);
    }
}

// The message is built from the trimmed texts: "  公司 " and "\n地址 " give 公司地址. An e followed by
// U+0301 is canonically equal to U+00E9, so those keys collide. Full-width Ｈｏｍｅ is merely a
// compatibility form of Home and stays a key of its own.
INSTANTIATE_TEST_SUITE_P(
    Cases, UniqueMemoryKey,
    ::testing::Values(
        KeyCase {{"SurroundingSpacesIgnored"}, u"  公司 "_s, u"\n地址 "_s, u"“公司地址”已存在"_s},
        KeyCase {{"SubjectAloneMessage"}, u""_s, u"邮箱"_s, u"“邮箱”已存在"_s},
        KeyCase {{"ModifierMatters"}, u"我"_s, u"邮箱"_s, {}},
        KeyCase {{"LetterCaseCounts"}, u"home"_s, u"Wifi"_s, {}},
        KeyCase {{"WidthCounts"}, u"Ｈｏｍｅ"_s, u"Wifi"_s, {}},
        KeyCase {{"InnerSpacesCount"}, u"公 司"_s, u"地址"_s, {}},
        KeyCase {{"CanonicallyEquivalentIsEqual"},
                 u"cafe\u0301"_s,
                 u"菜单"_s,
                 u"“caf\u00e9菜单”已存在"_s},
        KeyCase {{"ContactKindsCount"}, u"老王"_s, u"电话"_s, u"“老王电话”已存在"_s}),
    CaseName());

TEST(UniqueMemoryKeyOwn, TheEditedMemoryNeverConflictsWithItself)
{
    const FavoriteShortcut office = memory(u"公司"_s, u"地址"_s, u"上海"_s);
    // The key is the stored one unchanged, and the memory's own id takes it out of the comparison.
    // Without that, an edit of just the content could not be saved.
    EXPECT_NO_THROW(
        MemoryPageStore::validateUniqueMemoryKey({office}, u"公司"_s, u"地址"_s, office.id));
}

class MemoryPageStoreTest : public ::testing::Test
{
protected:
    MemoryPageStore store;
};

TEST_F(MemoryPageStoreTest, EditKeepsAliasesCreationAndUsageAndCarriesTheHiddenFields)
{
    // memory() sets the creation and modification times to the same value, 1000. After the save at
    // 2000 the first must still be 1000 and the second must have moved.
    FavoriteShortcut stored = memory(u"公司"_s, u"地址"_s, u"旧地址"_s, 1000, true,
                                     Kind::ContactField, {u"单位地址"_s, u"公司的地址"_s});
    // Set by hand because memory() starts the count at 0, which could not be told from a count
    // that was lost.
    stored.usageCount = 7;
    test::seed({stored});

    FavoriteShortcutDraft draft = FavoriteShortcutDraft::fromShortcut(stored);
    // The spaces and line breaks around the three texts must be gone in what is stored.
    draft.modifier = u" 公司 "_s;
    draft.subject = u"新地址\n"_s;
    draft.content = u"  上海市静安区  "_s;
    draft.enabled = false;
    ASSERT_TRUE(store.save(draft, at(2000)));

    const auto saved = test::storedMemory(stored.id);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->modifier, u"公司"_s);
    EXPECT_EQ(saved->subject, u"新地址"_s);
    EXPECT_EQ(saved->content, u"上海市静安区"_s);
    // Aliases are stored as one text with a line break between them.
    EXPECT_EQ(saved->aliasesText, u"单位地址\n公司的地址"_s);
    EXPECT_EQ(saved->kind, Kind::ContactField);
    EXPECT_EQ(saved->contactIdentifier, stored.contactIdentifier);
    EXPECT_FALSE(saved->enabled);
    EXPECT_EQ(saved->usageCount, 7);
    EXPECT_EQ(saved->createdAt, at(1000));
    EXPECT_EQ(saved->modifiedAt, at(2000));
}

TEST_F(MemoryPageStoreTest, DraftOfAVanishedMemoryIsInsertedUnderItsId)
{
    // Never seeded, so the draft refers to an id that the store does not hold, as when a memory is
    // deleted while its editor is open.
    FavoriteShortcut gone = memory(u"我家"_s, u"地址"_s, u"北京"_s, 1000);
    gone.usageCount = 3;
    FavoriteShortcutDraft draft = FavoriteShortcutDraft::fromShortcut(gone);
    ASSERT_TRUE(store.save(draft, at(3000)));
    const auto saved = test::storedMemory(gone.id);
    ASSERT_TRUE(saved);
    // The insert starts afresh: the earlier count of 3 is not kept, and the creation time is that
    // of the save (3000), not 1000.
    EXPECT_EQ(saved->usageCount, 0);
    EXPECT_EQ(saved->createdAt, at(3000));
    EXPECT_EQ(saved->modifiedAt, at(3000));
    EXPECT_TRUE(saved->aliasesText.isEmpty());
}

TEST_F(MemoryPageStoreTest, BlankSubjectOrContentWritesNothing)
{
    FavoriteShortcutDraft draft = FavoriteShortcutDraft::newDraft();
    draft.subject = u"地址"_s;
    draft.content = u" \n "_s;
    // Blank input is reported by false, not by an exception. Each of the two calls has one blank
    // field and one valid one, so either field is enough to refuse the save.
    EXPECT_FALSE(store.save(draft, at(1)));
    draft.content = u"x"_s;
    draft.subject = u"\t"_s;
    EXPECT_FALSE(store.save(draft, at(1)));
    EXPECT_TRUE(test::storedMemories().empty());
}

TEST_F(MemoryPageStoreTest, DuplicateIsRefusedAgainstWhatIsStoredNow)
{
    MemoryPageStore page;
    const std::vector<FavoriteShortcut> before = page.fetchAll();
    // Another writer (a sync merge) stores the key after the page last read the list.
    test::seed({memory(u"公司"_s, u"地址"_s, u"上海"_s)});
    FavoriteShortcutDraft draft = FavoriteShortcutDraft::newDraft();
    draft.modifier = u"公司"_s;
    draft.subject = u"地址"_s;
    draft.content = u"北京"_s;
    // The content differs (北京 against 上海) but does not count: modifier and subject alone make the
    // key.
    EXPECT_THROW(store.save(draft, at(1)), FavoriteShortcutValidationError);
    EXPECT_EQ(test::storedMemories().size(), 1u);
    // The list read earlier is a copy and is still empty, so it could not have shown the conflict.
    EXPECT_TRUE(before.empty());
}

TEST_F(MemoryPageStoreTest, FailedSaveLeavesTheStoreAsItWasAndNothingPending)
{
    const FavoriteShortcut office = memory(u"公司"_s, u"地址"_s, u"上海"_s, 1000);
    test::seed({office});
    refuseMemoryWrites(true);
    FavoriteShortcutDraft draft = FavoriteShortcutDraft::fromShortcut(office);
    draft.content = u"不该保存的地址"_s;
    EXPECT_THROW(store.save(draft, at(2000)), ModelStoreError);
    // Checked twice: through a separate context for what is on disk, then through the page's own
    // store, which must not go on showing the refused text.
    EXPECT_EQ(test::storedMemory(office.id)->content, u"上海"_s);
    EXPECT_EQ(store.fetchAll().front().content, u"上海"_s);

    // The next successful write stores only its own change.
    refuseMemoryWrites(false);
    FavoriteShortcutDraft other = FavoriteShortcutDraft::newDraft();
    other.subject = u"邮箱"_s;
    other.content = u"a@b.c"_s;
    ASSERT_TRUE(store.save(other, at(3000)));
    // Had the refused edit stayed pending, this second save would have written it along with the
    // new memory.
    EXPECT_EQ(test::storedMemory(office.id)->content, u"上海"_s);
    EXPECT_EQ(test::storedMemories().size(), 2u);
}

TEST_F(MemoryPageStoreTest, RemovesOneMemoryAndOnlyContactKindsInTheCleanUp)
{
    const FavoriteShortcut office = memory(u"公司"_s, u"地址"_s, u"上海"_s);
    const FavoriteShortcut home = memory(u"我家"_s, u"地址"_s, u"北京"_s);
    test::seed({office, home, memory(u"老王"_s, u"电话"_s, u"138"_s, 1, true, Kind::ContactPhone),
                memory(u"老王"_s, u"邮箱"_s, u"w@x.y"_s, 1, true, Kind::ContactField)});

    // Both contact kinds go, the phone and the field, and the result is the number removed.
    EXPECT_EQ(store.removeContactShortcuts(), 2);
    EXPECT_EQ(titlesOf(store.fetchAll()).size(), 2);
    EXPECT_TRUE(store.remove(office.id));
    // The id is gone after the first call. A second removal reports false and does not throw.
    EXPECT_FALSE(store.remove(office.id));
    EXPECT_EQ(titlesOf(store.fetchAll()), QStringList {u"我家地址"_s});
}

TEST_F(MemoryPageStoreTest, CleanUpWithoutContactMemoriesDoesNotSave)
{
    test::seed({memory(u"公司"_s, u"地址"_s, u"上海"_s)});
    int saves = 0;
    // Declared after `saves`, so it is destroyed first and the callback's reference to the counter
    // stays valid.
    QObject observer;
    // Observing starts after the seeding, whose own save would otherwise be counted.
    NotificationCenter::shared().observe(QString::fromUtf16(kModelStoreDidSaveNotification),
                                         &observer, [&](const Notification&) { ++saves; });
    EXPECT_EQ(store.removeContactShortcuts(), 0);
    EXPECT_EQ(saves, 0);
}

TEST_F(MemoryPageStoreTest, FailedDeleteKeepsTheMemory)
{
    const FavoriteShortcut office = memory(u"公司"_s, u"地址"_s, u"上海"_s);
    test::seed({office});
    refuseMemoryWrites(true);
    // A failed write throws, unlike an unknown id, which gives false.
    EXPECT_THROW(store.remove(office.id), ModelStoreError);
    EXPECT_TRUE(test::storedMemory(office.id));
}

TEST(MemoryPageFingerprint, OneLinePerMemoryOfEveryStoredValueButCreation)
{
    // The content holds the separator and the time a fraction. The fingerprint keeps both as they
    // are: 上海|静安 is not escaped, and .25 is exact in binary, so it prints without rounding.
    FavoriteShortcut a = memory(u"公司"_s, u"地址"_s, u"上海|静安"_s, 1700000000.25, false,
                                Kind::ContactField, {u"单位"_s});
    a.id = QUuid(u"{0a1b2c3d-0000-4000-8000-00000000abcd}"_s);
    a.usageCount = 12;
    EXPECT_EQ(MemoryPageStore::fingerprint({a}),
              u"0A1B2C3D-0000-4000-8000-00000000ABCD|公司|地址|单位|上海|静安|contactField|c-1|x"
              u"|false|12|1700000000.25"_s);
    EXPECT_EQ(MemoryPageStore::fingerprint({}), QString());

    FavoriteShortcut b = a;
    b.createdAt = at(1);
    // Two memories give one line break, so lines are separated and none is left at the end.
    EXPECT_EQ(MemoryPageStore::fingerprint({a, b}).count(u'\n'), 1);
    // `b` differs from `a` in its creation time alone, which must leave the fingerprint equal. The
    // changed usage count below must not.
    EXPECT_EQ(MemoryPageStore::fingerprint({a}), MemoryPageStore::fingerprint({b}));
    b.usageCount = 13;
    EXPECT_NE(MemoryPageStore::fingerprint({a}), MemoryPageStore::fingerprint({b}));
}

TEST(MemoryPageOrder, ManualMemoriesEnabledFirstThenLatestThenTitle)
{
    // The contact entry is left out although it is the latest (9000). 旧关闭 (8000) comes last
    // because it is disabled, 新地址 (6000) leads, and the tie at 5000 is settled by title. B stands
    // before A here so that keeping the input order would fail.
    const std::vector<FavoriteShortcut> all {
        memory(u"老王"_s, u"电话"_s, u"138"_s, 9000, true, Kind::ContactPhone),
        memory(u"B"_s, u"地址"_s, u"x"_s, 5000), memory(u"旧"_s, u"关闭"_s, u"x"_s, 8000, false),
        memory(u"A"_s, u"地址"_s, u"x"_s, 5000), memory(u"新"_s, u"地址"_s, u"x"_s, 6000)};
    EXPECT_EQ(titlesOf(MemoryPageStore::manualShortcuts(all)),
              (QStringList {u"新地址"_s, u"A地址"_s, u"B地址"_s, u"旧关闭"_s}));
}

} // namespace
} // namespace velliper
