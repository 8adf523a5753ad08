// The memory page's view model over the real store: editing, deleting, the sync after changes,
// the search and the contacts switch (with a vCard file as the address book).
#include "MemoryPageTestSupport.h"
#include "foundation/Paths.h"
#include "memories/FavoriteShortcutStore.h"
#include "memories/MemoryContactKeys.h"
#include "memories/MemoryContactSettings.h"
#include "platform/UserDefaults.h"
#include "support/HeldWrites.h"
#include "support/NamedCases.h"
#include "support/StoreTestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QThread>

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace velliper {
namespace {

using namespace Qt::StringLiterals;
using test::at;
using test::memory;
using Kind = FavoriteShortcut::Kind;
using RefreshResult = MemoryContactSnapshotStore::ContactRefreshResult;

// Keeps the page's own order, so comparing the result with a list checks the order of the rows as
// well as their titles.
QStringList rowTitles(const FavoriteShortcutListView& page)
{
    QStringList titles;
    for (const QVariant& row : page.rows())
        titles.append(row.toMap().value(u"title"_s).toString());
    return titles;
}

// Upper-case text with dashes and no braces, the form in which these tests hand an id to edit,
// remove and editFromSearch.
QString idText(const FavoriteShortcut& shortcut)
{
    return shortcut.id.toString(QUuid::WithoutBraces).toUpper();
}

// The services are given the address of clock and a share of calls. A page is a local of its test
// and dies before the fixture, so both outlive it.
class MemoryPageViewModel : public ::testing::Test
{
protected:
    // Called by each test rather than from a SetUp, so that a test can seed the store or change
    // settings before its page is built.
    std::unique_ptr<FavoriteShortcutListView> makePage()
    {
        return std::make_unique<FavoriteShortcutListView>(test::recordingServices(calls, &clock));
    }

    // Returns void because ASSERT_NE needs that. On a null editor it records a fatal failure and
    // leaves this helper only; the calling test runs on.
    static void fillEditor(FavoriteShortcutEditor* editor, const QString& modifier,
                           const QString& subject, const QString& content)
    {
        ASSERT_NE(editor, nullptr);
        editor->setModifier(modifier);
        editor->setSubject(subject);
        editor->setContent(content);
    }

    std::shared_ptr<test::AccountCalls> calls = std::make_shared<test::AccountCalls>();
    test::FixedWallClock clock;
};

TEST_F(MemoryPageViewModel, AddSavesClosesTheEditorAndSyncsOnce)
{
    auto page = makePage();
    EXPECT_TRUE(page->rows().isEmpty());
    EXPECT_EQ(calls->syncs, 0); // the first list starts no pass

    page->add();
    ASSERT_NE(page->editor(), nullptr);
    EXPECT_TRUE(page->editor()->isNew());
    // The padding is part of the test: the title below joins modifier and subject as 我家地址 without
    // the blanks, and the stored content has lost them on both sides.
    fillEditor(page->editor(), u" 我家 "_s, u"地址"_s, u"  上海市徐汇区  "_s);
    page->editor()->save();

    // A successful save has closed the editor, listed the row and written the store by the time
    // save() returns; only the account sync is waited for.
    EXPECT_EQ(page->editor(), nullptr);
    EXPECT_EQ(rowTitles(*page), QStringList {u"我家地址"_s});
    const std::vector<FavoriteShortcut> stored = test::storedMemories();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].content, u"上海市徐汇区"_s);
    // The time comes from the injected clock, which nobody moves here, so it can be compared
    // exactly.
    EXPECT_EQ(stored[0].createdAt, Timestamp::fromDateTime(clock.now()));
    EXPECT_TRUE(test::waitUntil([&] { return calls->syncs == 1; }));
    QTest::qWait(50); // the store's own save notice changes nothing more
    EXPECT_EQ(calls->syncs, 1);

    // The input method's copy has it too.
    QFile snapshot(paths::dataHome()
                   + u"/桥岚输入法/InputMethod/InputMethodFavoriteShortcutSnapshot.json"_s);
    ASSERT_TRUE(snapshot.open(QIODevice::ReadOnly));
    // Text that is not valid JSON gives a null document whose array is empty, so the size check
    // below catches a damaged file as well as a missing entry.
    const QJsonArray written = QJsonDocument::fromJson(snapshot.readAll()).array();
    ASSERT_EQ(written.size(), 1);
    EXPECT_EQ(written[0].toObject().value(u"subject"_s).toString(), u"地址"_s);
}

TEST_F(MemoryPageViewModel, EditingKeepsTheAliases)
{
    // The test never touches the aliases through the editor, so the two given here reach the saved
    // memory only if the save carries them over.
    const FavoriteShortcut office = memory(u"公司"_s, u"地址"_s, u"上海"_s, 1000, true,
                                           Kind::ManualText, {u"单位地址"_s, u"办公室"_s});
    test::seed({office});
    auto page = makePage();
    page->edit(idText(office));
    ASSERT_NE(page->editor(), nullptr);
    EXPECT_FALSE(page->editor()->isNew());
    EXPECT_EQ(page->editor()->content(), u"上海"_s);
    page->editor()->setContent(u"上海市静安区南京西路"_s);
    page->editor()->save();

    const auto saved = test::storedMemory(office.id);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->content, u"上海市静安区南京西路"_s);
    // The extra parentheses stop the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(saved->aliases(), (QStringList {u"单位地址"_s, u"办公室"_s}));
}

TEST_F(MemoryPageViewModel, DuplicateKeepsTheEditorOpenWithTheMessageAndTheEdits)
{
    test::seed({memory(u"公司"_s, u"地址"_s, u"上海"_s)});
    auto page = makePage();
    page->add();
    // Modifier and subject differ from the seeded memory by blanks alone, so the clash shows only
    // if the names are compared trimmed. The different content, 北京, does not make it another
    // memory.
    fillEditor(page->editor(), u" 公司"_s, u"地址 "_s, u"北京"_s);
    page->editor()->save();
    ASSERT_NE(page->editor(), nullptr);
    EXPECT_EQ(page->editor()->validationError(), u"“公司地址”已存在"_s);
    EXPECT_EQ(page->editor()->content(), u"北京"_s);
    // Still 1: the refused draft has added no second row.
    EXPECT_EQ(test::storedMemories().size(), 1u);

    // A correction saves and closes.
    page->editor()->setModifier(u"我家"_s);
    // The new modifier alone ends the clash: 我家地址 is free, so the same editor now adds a second
    // memory to the seeded one.
    page->editor()->save();
    EXPECT_EQ(page->editor(), nullptr);
    EXPECT_EQ(test::storedMemories().size(), 2u);
}

TEST_F(MemoryPageViewModel, FailedSaveIsRolledBackAndShownInTheEditor)
{
    const FavoriteShortcut office = memory(u"公司"_s, u"地址"_s, u"上海"_s);
    test::seed({office});
    auto page = makePage();
    const QString path = SharedDictionaryModel::container()->filePath();
    // The trigger makes SQLite abort each UPDATE of this table, so the edit passes the page's own
    // checks and fails only in the database.
    test::executeOnStoreFile(path,
                             u"CREATE TRIGGER refuse BEFORE UPDATE ON FavoriteShortcut "
                             u"BEGIN SELECT RAISE(ABORT, 'refused'); END"_s);

    page->edit(idText(office));
    page->editor()->setContent(u"未保存的地址"_s);
    page->editor()->save();
    // The editor stays open with the typed text, so the user can try again without entering it
    // anew.
    ASSERT_NE(page->editor(), nullptr);
    EXPECT_EQ(page->editor()->validationError(), u"数据存储暂不可用"_s);
    EXPECT_EQ(page->editor()->content(), u"未保存的地址"_s);
    // The list in memory has to go back too, not just the file: the page would otherwise show an
    // address that was never stored.
    EXPECT_EQ(page->manualShortcuts().front().content, u"上海"_s);
    EXPECT_EQ(test::storedMemory(office.id)->content, u"上海"_s);

    // A later save of another memory does not carry the refused edit along.
    page->closeEditor();
    // The trigger has to go before the next save. If it stayed, an edit carried along by mistake
    // would be refused again and the last check would prove nothing.
    test::executeOnStoreFile(path, u"DROP TRIGGER refuse"_s);
    page->add();
    fillEditor(page->editor(), {}, u"邮箱"_s, u"a@b.c"_s);
    page->editor()->save();
    // An office object still marked as changed would be written together with the new memory and
    // show 未保存的地址 here.
    EXPECT_EQ(test::storedMemory(office.id)->content, u"上海"_s);
}

TEST_F(MemoryPageViewModel, SaveWithBlankContentDoesNothing)
{
    auto page = makePage();
    page->add();
    // The draft goes straight to saveDraft, past the editor's save(), so the blank content has to
    // be stopped by the page itself.
    FavoriteShortcutDraft draft = page->editor()->draft();
    draft.subject = u"地址"_s;
    draft.content = u"   "_s;
    page->saveDraft(draft);
    ASSERT_NE(page->editor(), nullptr);
    // Blank content is passed over in silence, unlike a duplicate, which leaves a message in the
    // editor.
    EXPECT_TRUE(page->editor()->validationError().isEmpty());
    EXPECT_TRUE(test::storedMemories().empty());
}

TEST_F(MemoryPageViewModel, DeleteRemovesAtOnceAndQueuesTheRemoteDeleteWithItsOwnTime)
{
    const FavoriteShortcut office = memory(u"公司"_s, u"地址"_s, u"上海"_s, 1000);
    const FavoriteShortcut home = memory(u"我家"_s, u"地址"_s, u"北京"_s, 900);
    test::seed({office, home});
    auto page = makePage();
    // Moves the clock away from the memory's own time of 1000, so the check below can tell the
    // moment of deletion from the memory's timestamp.
    clock.set(1'800'000'000);
    page->remove(idText(office));
    EXPECT_EQ(rowTitles(*page), QStringList {u"我家地址"_s});
    EXPECT_FALSE(test::storedMemory(office.id));
    // The row and the stored memory are gone as soon as remove() returns; the delete on the
    // account may follow later, hence the wait.
    ASSERT_TRUE(test::waitUntil([&] { return calls->deletes.size() == 1; }));
    EXPECT_EQ(calls->deletes[0].first, office.id);
    EXPECT_EQ(calls->deletes[0].second, at(1'800'000'000));

    page->remove(idText(office)); // no longer listed
    page->remove(u"not-an-id"_s);
    // Gives a wrongly queued delete time to arrive. Without the pause the count could still be 1
    // while a second one was on its way.
    QTest::qWait(20);
    EXPECT_EQ(calls->deletes.size(), 1u);
}

TEST_F(MemoryPageViewModel, FailedDeleteKeepsTheMemoryHereAndOnTheAccount)
{
    const FavoriteShortcut office = memory(u"公司"_s, u"地址"_s, u"上海"_s);
    test::seed({office});
    auto page = makePage();
    // Only DELETE is refused, so the local removal fails. The remote delete must then not be sent,
    // or the account would lose a memory that is still listed here.
    test::executeOnStoreFile(SharedDictionaryModel::container()->filePath(),
                             u"CREATE TRIGGER refuse BEFORE DELETE ON FavoriteShortcut "
                             u"BEGIN SELECT RAISE(ABORT, 'refused'); END"_s);
    page->remove(idText(office));
    QTest::qWait(20);
    EXPECT_EQ(rowTitles(*page), QStringList {u"公司地址"_s});
    EXPECT_TRUE(calls->deletes.empty());
    // The status line belongs to syncing; a removal that failed in the local store leaves it
    // empty.
    EXPECT_TRUE(page->syncError().isEmpty());
}

TEST_F(MemoryPageViewModel, AppearRemovesContactMemoriesAndListsOnlyManualOnes)
{
    // One memory of each of two contact kinds, so a cleanup that knew just one of them would leave
    // a row behind.
    test::seed({memory(u"老王"_s, u"电话"_s, u"138"_s, 1, true, Kind::ContactPhone),
                memory(u"老王"_s, u"邮箱"_s, u"w@x.y"_s, 1, true, Kind::ContactField)});
    auto page = makePage();
    // rows() lists manual memories only while shortcuts() holds the contact ones too: 0 against 2
    // here. Both are read before appear() to show that building the page removes nothing.
    EXPECT_TRUE(page->rows().isEmpty());
    EXPECT_EQ(page->shortcuts().size(), 2u);
    page->appear();
    EXPECT_TRUE(test::storedMemories().empty());
    EXPECT_TRUE(page->shortcuts().empty());
}

TEST_F(MemoryPageViewModel, SyncFailureShowsTheLineUntilAPassOrASaveSucceeds)
{
    auto page = makePage();
    // The recorded account now reports each pass as failed; the memory itself is still saved
    // locally.
    calls->syncResult = false;
    page->add();
    fillEditor(page->editor(), {}, u"地址"_s, u"上海"_s);
    page->editor()->save();
    ASSERT_TRUE(test::waitUntil([&] { return !page->syncError().isEmpty(); }));
    EXPECT_EQ(page->syncError(), u"同步失败，稍后自动重试"_s);

    // A save clears it (its own pass fails again and sets it back).
    calls->syncResult = true;
    page->add();
    fillEditor(page->editor(), {}, u"邮箱"_s, u"a@b.c"_s);
    page->editor()->save();
    // Read before waiting for the second pass: the save has to clear the line without waiting for
    // the account's answer.
    EXPECT_TRUE(page->syncError().isEmpty());
    ASSERT_TRUE(test::waitUntil([&] { return calls->syncs == 2; }));
    EXPECT_TRUE(page->syncError().isEmpty());
}

TEST_F(MemoryPageViewModel, ChangesByOthersRefreshTheListAndStartAPass)
{
    const FavoriteShortcut office = memory(u"公司"_s, u"地址"_s, u"上海"_s);
    test::seed({office});
    auto page = makePage();
    // A dictation used the memory.
    FavoriteShortcutStore::updateUsage(office.id, 5);
    // The write went through the store and not through the page, so the pass and the count of 5
    // show that the page follows the store's change notices.
    ASSERT_TRUE(test::waitUntil([&] { return calls->syncs == 1; }));
    EXPECT_EQ(page->manualShortcuts().front().usageCount, 5);

    // A sync merge brings another one in.
    test::seed({memory(u"我家"_s, u"地址"_s, u"北京"_s, 2'000'000'000)});
    ASSERT_TRUE(test::waitUntil([&] { return page->rows().size() == 2; }));
    // The later time, 2'000'000'000, puts the merged memory ahead of the one already listed.
    EXPECT_EQ(rowTitles(*page).front(), u"我家地址"_s);
    EXPECT_TRUE(test::waitUntil([&] { return calls->syncs == 2; }));
}

TEST_F(MemoryPageViewModel, EditAndDeleteFromTheSearch)
{
    const FavoriteShortcut office = memory(u"公司"_s, u"电话"_s, u"021"_s, 1000);
    const FavoriteShortcut mine = memory(u"我"_s, u"电话"_s, u"138"_s, 900);
    test::seed({office, mine, memory(u"老王"_s, u"电话"_s, u"139"_s, 1, true, Kind::ContactPhone)});
    auto page = makePage();
    page->openSearch();
    FavoriteShortcutSearch* search = page->search();
    ASSERT_NE(search, nullptr);
    EXPECT_TRUE(search->results().empty());
    search->setQuery(u"电话"_s);
    ASSERT_EQ(search->results().size(), 2u); // the contact memory is not listed
    // Later times come first, so 公司 at 1000 precedes 我 at 900. The title of the latter takes a 的
    // between modifier and subject, which 公司地址 in the other tests does not.
    EXPECT_EQ(search->results()[1].title, u"我的电话"_s);

    page->remove(idText(office));
    // The open search follows the deletion by itself: its results drop from 2 to 1 without the
    // query being set again.
    ASSERT_EQ(search->results().size(), 1u);
    EXPECT_EQ(search->query(), u"电话"_s);

    page->editFromSearch(idText(office)); // gone: the search stays
    EXPECT_EQ(page->search(), search);
    EXPECT_EQ(page->editor(), nullptr);
    // A memory that still exists swaps the search for the editor. The search pointer taken above
    // is not used after this call.
    page->editFromSearch(idText(mine));
    EXPECT_EQ(page->search(), nullptr);
    ASSERT_NE(page->editor(), nullptr);
    EXPECT_EQ(page->editor()->subject(), u"电话"_s);

    // Opening again starts empty.
    page->closeEditor();
    page->openSearch();
    EXPECT_TRUE(page->search()->query().isEmpty());
}

// ---- contacts

struct OutcomeCase : test::NamedCase
{
    RefreshResult result;
    QString title; // empty: no panel
    // Compared only when a panel is expected, so its value does not matter in a case with an empty
    // title.
    QString message;
    // Three states are told apart: no value for AlreadyRefreshing, an empty string after a
    // success, and a text after a failure or a withdrawn consent.
    std::optional<QString> syncError;
    // Last and defaulted, so a case can leave it out; Withdrawn alone sets it.
    bool switchesOff = false;
};

// outcomeOf is static and takes just the result, so these cases need no page, store or settings.
class ContactRefreshOutcome : public ::testing::TestWithParam<OutcomeCase>
{
};

TEST_P(ContactRefreshOutcome, MapsToPanelAndStatusLine)
{
    const auto outcome = FavoriteShortcutListView::outcomeOf(GetParam().result);
    EXPECT_EQ(outcome.alert.has_value(), !GetParam().title.isEmpty());
    if (outcome.alert) {
        EXPECT_EQ(outcome.alert->title, GetParam().title);
        EXPECT_EQ(outcome.alert->message, GetParam().message);
        // The id changes from one panel to the next, so the table cannot name it; the test checks
        // only that one was given.
        EXPECT_FALSE(outcome.alert->id.isNull());
    }
    EXPECT_EQ(outcome.syncError, GetParam().syncError);
    EXPECT_EQ(outcome.switchesOff, GetParam().switchesOff);
}

using Kinds = RefreshResult::Kind;
// A count above zero goes into the message, so 27 gives 新增 27 个联系人, while 0 has a title and
// message of its own. NotDetermined and Failure share one panel and line and leave the switch
// alone. AlreadyRefreshing yields neither panel nor line.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContactRefreshOutcome,
    ::testing::Values(
        OutcomeCase {{"OneNew"},
                     RefreshResult::success(1),
                     u"通讯录已更新"_s,
                     u"新增 1 个联系人"_s,
                     QString()},
        OutcomeCase {{"ManyNew"},
                     RefreshResult::success(27),
                     u"通讯录已更新"_s,
                     u"新增 27 个联系人"_s,
                     QString()},
        OutcomeCase {{"NoneNew"},
                     RefreshResult::success(0),
                     u"通讯录没有更新"_s,
                     u"没有新增联系人"_s,
                     QString()},
        OutcomeCase {{"Withdrawn"},
                     {Kinds::PermissionUnavailable, 0},
                     u"通讯录未开启"_s,
                     u"没有同步联系人"_s,
                     u"通讯录未开启"_s,
                     true},
        OutcomeCase {{"Undecided"},
                     {Kinds::NotDetermined, 0},
                     u"通讯录同步失败"_s,
                     u"已保留上一次成功快照"_s,
                     u"无法接入通讯录"_s},
        OutcomeCase {{"Failure"},
                     {Kinds::Failure, 0},
                     u"通讯录同步失败"_s,
                     u"已保留上一次成功快照"_s,
                     u"无法接入通讯录"_s},
        OutcomeCase {{"AlreadyRefreshing"}, {Kinds::AlreadyRefreshing, 0}, {}, {}, std::nullopt}),
    test::CaseName());

// Adds an address book to the page fixture, along with readers for what is stored, so a test can
// compare the page's state with the saved settings.
class MemoryPageContacts : public MemoryPageViewModel
{
protected:
    // The base fixture has no SetUp of its own to call. The two contacts in this file are the 2
    // that the first successful read reports as new.
    void SetUp() override
    {
        MemoryContactSettings::setVCardFilePath(QStringLiteral(VELLIPER_UI_MEMORIES_FIXTURES)
                                                + u"/two-contacts.vcf"_s);
    }

    static bool storedSwitch()
    {
        return MemoryContactKeys::enabled.value(MemoryContactSettings::defaults());
    }
    // Asks whether the key holds anything at all, so a stored empty list also counts as a
    // snapshot.
    static bool hasSnapshot()
    {
        return MemoryContactKeys::snapshots.value(MemoryContactSettings::defaults()).has_value();
    }
    // Without a panel the map is empty and the title comes out as an empty string.
    static QString alertTitle(const FavoriteShortcutListView& page)
    {
        return page.contactRefreshAlert().value(u"title"_s).toString();
    }
};

TEST_F(MemoryPageContacts, AllowingReadsTheAddressBookAndShowsTheOutcome)
{
    auto page = makePage();
    EXPECT_FALSE(page->contactsEnabled());
    // Switching on is only a request while consent is undecided: the question opens and the page
    // is busy, but the switch reads off until the answer has been dealt with.
    page->setContactsEnabled(true);
    EXPECT_TRUE(page->contactsConsentPending());
    EXPECT_TRUE(page->isUpdatingContactsAccess());
    EXPECT_FALSE(page->contactsEnabled());

    page->answerContactsConsent(true);
    ASSERT_TRUE(test::waitUntil([&] { return !page->isUpdatingContactsAccess(); }));
    EXPECT_TRUE(page->contactsEnabled());
    EXPECT_TRUE(storedSwitch());
    EXPECT_EQ(MemoryContactSettings::accessStatus(), ContactAccessStatus::Authorized);
    EXPECT_EQ(alertTitle(*page), u"通讯录已更新"_s);
    EXPECT_EQ(page->contactRefreshAlert().value(u"message"_s).toString(), u"新增 2 个联系人"_s);
    // Looks past the panel's wording at what the voice pipeline would be given.
    EXPECT_EQ(MemoryContactSnapshotStore::contactIDs(
                  MemoryContactSnapshotStore::snapshotsForVoicePipeline())
                  .size(),
              2);

    // Nothing new the second time; the panel is replaced by the new outcome.
    const QString firstID = page->contactRefreshAlert().value(u"id"_s).toString();
    // waitFor runs the coroutine to its end, so no polling is needed. The file is unchanged, so
    // nothing counts as new this time.
    QCoro::waitFor(page->refreshContactsManually());
    EXPECT_EQ(alertTitle(*page), u"通讯录没有更新"_s);
    EXPECT_NE(page->contactRefreshAlert().value(u"id"_s).toString(), firstID);
    page->dismissContactRefreshAlert();
    EXPECT_TRUE(page->contactRefreshAlert().isEmpty());

    // Off: no question, snapshot and status line cleared.
    page->setContactsEnabled(false);
    EXPECT_FALSE(page->contactsEnabled());
    EXPECT_FALSE(storedSwitch());
    EXPECT_FALSE(hasSnapshot());
    EXPECT_TRUE(page->contactRefreshAlert().isEmpty());

    // On again: the consent given before is not asked again.
    page->setContactsEnabled(true);
    EXPECT_FALSE(page->contactsConsentPending());
    ASSERT_TRUE(test::waitUntil([&] { return !page->isUpdatingContactsAccess(); }));
    EXPECT_TRUE(page->contactsEnabled());
    // Switching off cleared the snapshot, so the same two contacts are new again and the panel
    // says 已更新 instead of 没有更新.
    EXPECT_EQ(alertTitle(*page), u"通讯录已更新"_s);
}

TEST_F(MemoryPageContacts, RefusingKeepsContactsOffAndClearsTheSnapshot)
{
    // Put there so that its removal can be seen; with no snapshot to begin with, the check below
    // would pass by itself.
    MemoryContactKeys::snapshots.set(MemoryContactSettings::defaults(), QByteArray("[]"));
    auto page = makePage();
    page->setContactsEnabled(true);
    page->answerContactsConsent(false);
    ASSERT_TRUE(test::waitUntil([&] { return !page->isUpdatingContactsAccess(); }));
    EXPECT_FALSE(page->contactsEnabled());
    EXPECT_FALSE(storedSwitch());
    EXPECT_EQ(page->syncError(), u"通讯录未开启"_s);
    EXPECT_FALSE(hasSnapshot());
    EXPECT_TRUE(page->contactRefreshAlert().isEmpty());
    // A refusal is kept as an answer, whereas closing the question leaves the status at
    // NotDetermined.
    EXPECT_EQ(MemoryContactSettings::accessStatus(), ContactAccessStatus::Denied);
}

TEST_F(MemoryPageContacts, ClosingTheQuestionRecordsNothing)
{
    auto page = makePage();
    page->setContactsEnabled(true);
    page->dismissContactsConsent();
    ASSERT_TRUE(test::waitUntil([&] { return !page->isUpdatingContactsAccess(); }));
    EXPECT_FALSE(page->contactsEnabled());
    EXPECT_EQ(MemoryContactSettings::accessStatus(), ContactAccessStatus::NotDetermined);
    // The line is the same as after a refusal, though no choice was recorded.
    EXPECT_EQ(page->syncError(), u"通讯录未开启"_s);
}

TEST_F(MemoryPageContacts, AnswerThatCannotBeStoredTurnsContactsOffAndRecordsTheFailure)
{
    // A folder where the settings file goes: the answer cannot be written.
    const QString settingsFile = UserDefaults::standard().filePath();
    // The file has to go first, since mkpath cannot make a folder where a file stands. A false
    // result from remove is ignored: there may be no file yet.
    QFile::remove(settingsFile);
    ASSERT_TRUE(QDir().mkpath(settingsFile));
    auto page = makePage();
    page->setContactsEnabled(true);
    page->answerContactsConsent(true);
    ASSERT_TRUE(test::waitUntil([&] { return !page->isUpdatingContactsAccess(); }));
    EXPECT_FALSE(page->contactsEnabled());
    EXPECT_FALSE(storedSwitch());
    EXPECT_EQ(page->syncError(), u"无法接入通讯录"_s);
    // The line on the page is the one an unreadable address book gives as well; the stored code
    // names the step that failed.
    EXPECT_EQ(MemoryContactKeys::lastError.value(MemoryContactSettings::defaults()),
              u"request_access_failed"_s);
    EXPECT_TRUE(page->contactRefreshAlert().isEmpty());
}

// The settings files' own saves held in a slow write (a busy disk) while 允许 is clicked: the
// answer, the switch and the snapshot are left to those saves, which write them; nothing is
// reported as a failure or taken back.
TEST_F(MemoryPageContacts, AllowingWhileOurOwnSavesWriteSlowlyKeepsContactsOn)
{
    UserDefaults& standard = UserDefaults::standard();
    UserDefaults& shared = MemoryContactSettings::defaults();
    const QString standardFile = standard.filePath();
    const QString sharedFile = shared.filePath();
    // Set up before the threads start, so that their writes to either file are held from the first
    // one on.
    test::HeldWrites slowDisk({standardFile, sharedFile});
    std::vector<std::thread> saves;
    // The unrelated value gives each suite something to save. The thread captures the suite
    // pointer by value, because the loop variable is gone by the time it may run.
    for (UserDefaults* suite : {&standard, &shared}) {
        suite->set(u"test.unrelated"_s, 1);
        saves.emplace_back([suite] { suite->synchronize(); });
    }
    // Also runs when an ASSERT returns early. The release comes first, as joining a thread whose
    // write is still held would wait forever, and the join has to happen before saves is
    // destroyed, since destroying a joinable std::thread ends the process.
    const auto joinSaves = qScopeGuard([&] {
        slowDisk.release();
        for (std::thread& save : saves)
            save.join();
    });
    // Both names may stand for one object, which then has one file and one held write. Waiting
    // here makes sure the saves are stuck before the consent is answered.
    ASSERT_TRUE(slowDisk.waitForHeld(&standard == &shared ? 1 : 2));

    auto page = makePage();
    page->setContactsEnabled(true);
    page->answerContactsConsent(true);
    ASSERT_TRUE(test::waitUntil([&] { return !page->isUpdatingContactsAccess(); }));
    // The disk is still held at this point, so the page must neither report a failure nor switch
    // back because the files are behind.
    EXPECT_EQ(page->syncError(), QString());
    EXPECT_TRUE(page->contactsEnabled());
    EXPECT_EQ(alertTitle(*page), u"通讯录已更新"_s);
    EXPECT_TRUE(hasSnapshot());

    slowDisk.release();
    // Reads values, then the key, then value from the file's JSON. A key missing at any level
    // comes out as undefined, so the chain needs no checks in between.
    const auto stored = [](const QString& file, const QString& key) {
        QFile in(file);
        return in.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(in.readAll())
                                                  .object()
                                                  .value(u"values"_s)
                                                  .toObject()
                                                  .value(key)
                                                  .toObject()
                                                  .value(u"value"_s)
                                            : QJsonValue();
    };
    // The files are read afresh at each poll, because the writes finish on other threads some time
    // after the release.
    EXPECT_TRUE(test::waitUntil([&] {
        return stored(standardFile, MemoryContactKeys::access.key()) == u"granted"_s
            && stored(sharedFile, MemoryContactKeys::enabled.key()) == true
            && !stored(sharedFile, MemoryContactKeys::snapshots.key()).isUndefined();
    })) << "the choice, the switch or the snapshot did not reach the files";
}

TEST_F(MemoryPageContacts, UnreadableAddressBookKeepsContactsOnWithTheFailurePanel)
{
    // With the consent already recorded, switching on goes to the address book without a question,
    // so nothing has to be answered below.
    MemoryContactSettings::recordAccessChoice(true);
    MemoryContactSettings::setVCardFilePath(u"/nonexistent/contacts.vcf"_s);
    auto page = makePage();
    page->setContactsEnabled(true);
    ASSERT_TRUE(test::waitUntil([&] { return !page->isUpdatingContactsAccess(); }));
    // Failing to read is not a refusal: the consent stands and the switch stays on.
    EXPECT_TRUE(page->contactsEnabled());
    EXPECT_EQ(alertTitle(*page), u"通讯录同步失败"_s);
    EXPECT_EQ(page->syncError(), u"无法接入通讯录"_s);
}

TEST_F(MemoryPageContacts, WithdrawnConsentFoundByARefreshTurnsTheSwitchOff)
{
    // Sets up a switch still on beside a consent already denied. This has to be stored before the
    // page is built, because the page starts from the stored switch.
    MemoryContactSettings::setEnabled(true);
    MemoryContactSettings::recordAccessChoice(false);
    auto page = makePage();
    ASSERT_TRUE(page->contactsEnabled());
    QCoro::waitFor(page->refreshContactsManually());
    EXPECT_FALSE(page->contactsEnabled());
    EXPECT_FALSE(storedSwitch());
    EXPECT_EQ(alertTitle(*page), u"通讯录未开启"_s);
    EXPECT_EQ(page->syncError(), u"通讯录未开启"_s);
}

TEST_F(MemoryPageContacts, OneRefreshAtATimeAndARunningOneElsewhereShowsNothing)
{
    MemoryContactSettings::setEnabled(true);
    MemoryPageServices services = test::recordingServices(calls, &clock);
    // Atomic because the callback may run on another thread while the test reads the count.
    // Declared before the page, so it outlives whatever the page keeps of the callback.
    std::atomic<int> reads = 0;
    services.refreshContacts = [&reads] {
        ++reads;
        // Keeps the first refresh running long enough for the second call to meet it.
        QThread::msleep(50);
        return RefreshResult {RefreshResult::Kind::AlreadyRefreshing, 0};
    };
    FavoriteShortcutListView page(services);
    page.refreshContacts();
    // The busy flag is up as soon as refreshContacts() returns; the second call relies on that.
    EXPECT_TRUE(page.isRefreshingContacts());
    page.refreshContacts(); // returns at its guard
    ASSERT_TRUE(test::waitUntil([&] { return !page.isRefreshingContacts(); }));
    EXPECT_EQ(reads, 1);
    EXPECT_TRUE(page.contactRefreshAlert().isEmpty());
    EXPECT_TRUE(page.syncError().isEmpty());
}

} // namespace
} // namespace velliper
