/*
 * Drives the dictionary page's model over the shared store and compares what the page lists, what
 * the store holds and which outside calls were logged. A case usually seeds the store, makes a
 * model whose first read has landed, acts as the user would, and waits for saving to end before it
 * checks the result. That wait is needed because a save goes on after saveHotword() or
 * deleteEntry() has returned. The later cases turn to saves made by others, to a page whose window
 * is closed, and to how long the main thread is held up.
 */
#include "DictionaryTestSupport.h"
#include "foundation/Uuid.h"
#include "support/EventLoopWatchdog.h"
#include "support/NamedCases.h"
#include "support/TestEnvironment.h"

#include <QElapsedTimer>
#include <QSignalSpy>

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace velliper {
namespace {

using namespace Qt::StringLiterals;
using test::word;
using Type = DictionaryEntry::EntryType;

class DictionaryPage : public ::testing::Test, public test::DictionarySources
{
protected:
    // Asks the store and not the model, so a check on it proves that a change was written, not
    // just shown.
    std::vector<std::shared_ptr<DictionaryEntry>> stored() const
    {
        return test::storedObjects<DictionaryEntry>(container);
    }
    // Null means the store has no such word, which is how the delete test tells that the word is
    // gone.
    std::shared_ptr<DictionaryEntry> storedWord(const QUuid& id) const
    {
        for (const auto& entry : stored()) {
            if (entry->id == id)
                return entry;
        }
        return nullptr;
    }
    // The order is part of the result, so a comparison checks the sorting as well as the content.
    static QStringList words(const DictionaryPageModel& model)
    {
        return test::phrases(*model.wordList());
    }
    // An entry without phrase text shows up here as an empty string and still takes its place in
    // the order.
    static QStringList found(const DictionaryPageModel& model)
    {
        return test::phrases(*model.searchList());
    }
    // Until the page's own changes are written and shown.
    static bool saved(const DictionaryPageModel& model)
    {
        // A refused save ends too, so true means that the attempt is over, not that it succeeded.
        // Callers check the store or the editor to learn which it was.
        return test::waitUntil([&] { return !model.isSaving(); });
    }
};

TEST_F(DictionaryPage, ListsOnlyCustomPhrasesByLatestActivity)
{
    // Created at 100 but modified at 400, this word has to come before the learned one at 300 and
    // the new one at 200. Sorted by creation it would be last.
    auto older = word(u"旧词"_s, 100);
    older.modifiedAt = Timestamp::fromSecondsSince1970(400); // edited later than created
    // The replacement and the fixed term have the latest times, 500 and 600, so they would head
    // the list if the page let them in.
    test::seedStore(container,
                    std::vector {word(u"替换"_s, 500, false, Type::Replacement),
                                 word(u"固定"_s, 600, false, Type::FixedTerm), older,
                                 word(u"学到的"_s, 300, true), word(u"新词"_s, 200)});
    const auto model = make();
    EXPECT_EQ(words(*model), (QStringList {u"旧词"_s, u"学到的"_s, u"新词"_s}));
    EXPECT_EQ(model->wordCount(), 3);
    // Row 1 is the word seeded as learned: isCustom is the opposite of the entry's isAutoHotword.
    EXPECT_FALSE(model->wordList()->rows().at(1).isCustom);
    EXPECT_TRUE(model->wordList()->rows().at(0).isCustom);
}

TEST_F(DictionaryPage, AddsATrimmedWordFirstAndClosesTheEditor)
{
    test::seedStore(container, std::vector {word(u"旧词"_s, 100)});
    const auto model = make();
    model->startAdding();
    EXPECT_TRUE(model->showHotwordPopup());
    EXPECT_EQ(model->editorTitle(), u"添加单词"_s);

    // Nothing is left of this text after trimming, so canSave() is false and a save called anyway
    // must be turned down by saveHotword() itself.
    model->setHotwordText(u" \n "_s);
    EXPECT_FALSE(model->canSave());
    model->saveHotword();
    // Checked straight after the call, with no wait, so it shows that no save was even begun.
    EXPECT_FALSE(model->isSaving());
    EXPECT_TRUE(model->showHotwordPopup()) << "a blank word saves nothing";
    EXPECT_EQ(stored().size(), 1u);

    // The spaces in front and the line break at the end are cut before the word is stored, and the
    // alias request gets the trimmed term too.
    model->setHotwordText(u"  桥岚输入法\n"_s);
    EXPECT_TRUE(model->canSave());
    model->saveHotword();
    // Were this press not ignored, the list would hold the word twice and a second alias request
    // would be logged. The checks on both below would fail.
    model->saveHotword(); // a second press while the first save runs
    EXPECT_TRUE(model->showHotwordPopup()) << "open until the word is saved";
    ASSERT_TRUE(saved(*model));
    EXPECT_FALSE(model->showHotwordPopup());
    EXPECT_EQ(model->hotwordText(), QString());
    EXPECT_EQ(words(*model), (QStringList {u"桥岚输入法"_s, u"旧词"_s}));
    // The model makes the new word's id itself, and the alias request is where the test learns it.
    // The assertion also guards the index used on the next line.
    ASSERT_EQ(aliasRequests.size(), 1);
    const auto added = storedWord(aliasRequests[0]);
    ASSERT_TRUE(added) << "saved to the store, not only pending";
    EXPECT_EQ(added->phraseText, u"桥岚输入法"_s);
    EXPECT_EQ(added->entryType, Type::CustomPhrase);
    EXPECT_EQ(added->source, u"app"_s);
    EXPECT_FALSE(added->isAutoHotword);
    // Both calls come once and in this order: the aliases are asked for first, then the snapshot
    // is rewritten.
    EXPECT_EQ(log, (QStringList {u"aliases 桥岚输入法"_s, u"snapshot"_s}));
}

TEST_F(DictionaryPage, EditingALearnedWordMakesItAnOrdinaryWordOnTop)
{
    // word() gives a learned entry priority 5 and usage count 3, so the zeros expected below come
    // from the edit and not from the seed.
    auto learned = word(u"桥蓝"_s, 100, true);
    // These aliases belong to the old spelling. Kept after the edit, they would describe a term
    // that is no longer there.
    learned.pronunciationAliasesText = u"qiao lan"_s;
    learned.pronunciationAliasAttemptCount = 1;
    test::seedStore(container, std::vector {learned, word(u"新词"_s, 200)});
    const auto model = make();
    model->startEditing(uuidString(learned.id));
    EXPECT_EQ(model->editorTitle(), u"编辑单词"_s);
    EXPECT_EQ(model->hotwordText(), u"桥蓝"_s);

    model->setHotwordText(u"桥岚"_s);
    model->saveHotword();
    ASSERT_TRUE(saved(*model));
    const auto edited = storedWord(learned.id);
    ASSERT_TRUE(edited);
    EXPECT_EQ(edited->phraseText, u"桥岚"_s);
    EXPECT_FALSE(edited->isAutoHotword);
    EXPECT_EQ(edited->priority, 0);
    EXPECT_EQ(edited->usageCount, 0);
    EXPECT_TRUE(edited->pronunciationAliasesText.isEmpty()) << "a new term drops the old aliases";
    // The other word was modified at 200, so the edit needs a later time for the word to move from
    // the second row to the first.
    EXPECT_GT(edited->modifiedAt, Timestamp::fromSecondsSince1970(200));
    EXPECT_EQ(words(*model), (QStringList {u"桥岚"_s, u"新词"_s}));
    EXPECT_TRUE(model->wordList()->rows().at(0).isCustom);
    // The word keeps its id through the edit, so the new aliases are asked for the same entry and
    // nothing is added beside it.
    EXPECT_EQ(aliasRequests, QList<QUuid> {learned.id});
}

TEST_F(DictionaryPage, CancellingTheEditorLeavesTheWordAlone)
{
    const auto original = word(u"桥岚"_s, 100);
    test::seedStore(container, std::vector {original});
    const auto model = make();
    model->startEditing(uuidString(original.id));
    model->setHotwordText(u"别的"_s);
    // The typed text is held by the model until saveHotword() is called, so closing the editor
    // drops it without touching the store.
    model->closeEditor();
    EXPECT_FALSE(model->showHotwordPopup());
    EXPECT_EQ(model->hotwordText(), QString());
    EXPECT_EQ(storedWord(original.id)->phraseText, u"桥岚"_s);
    // An equal time shows that the entry was not written at all. A write with a fresh time would
    // also have moved the word to the top.
    EXPECT_EQ(storedWord(original.id)->modifiedAt, original.modifiedAt);
    EXPECT_TRUE(log.isEmpty());
}

TEST_F(DictionaryPage, DeletingRemovesTheWordAndQueuesTheRemoteDelete)
{
    const auto gone = word(u"桥岚"_s, 100);
    test::seedStore(container, std::vector {gone, word(u"新词"_s, 200)});
    const auto model = make();
    model->deleteEntry(uuidString(gone.id));
    ASSERT_TRUE(saved(*model));
    // The store, the list and the remote call are checked apart, because each of them could miss
    // the delete while the others show it. The remote delete has to name the same id as the local
    // one.
    EXPECT_FALSE(storedWord(gone.id));
    EXPECT_EQ(words(*model), QStringList {u"新词"_s});
    EXPECT_EQ(remoteDeletes, QList<QUuid> {gone.id});
    EXPECT_EQ(log, QStringList {u"remoteDelete"_s}) << "the window's watcher rewrites the snapshot";
}

// A save the store refuses is rolled back: the list shows what the store holds and the editor
// keeps the typed word for another try.
TEST_F(DictionaryPage, ARefusedSaveIsRolledBackAndTheEditorStaysOpen)
{
    const auto original = word(u"桥岚"_s, 100);
    test::seedStore(container, std::vector {original});
    // The trigger sits in the store file and aborts updates of this table, not inserts. The word
    // is already stored, so saving the edit is an update and is the step that fails.
    test::executeOnStoreFile(container->filePath(),
                             u"CREATE TRIGGER refuse BEFORE UPDATE ON DictionaryEntry "
                             u"BEGIN SELECT RAISE(ABORT, 'refused'); END"_s);
    const auto model = make();
    model->startEditing(uuidString(original.id));
    model->setHotwordText(u"别的"_s);
    model->saveHotword();
    // Waits for the failed attempt to end. Before that, the open editor and the old text would
    // prove nothing.
    ASSERT_TRUE(saved(*model));
    EXPECT_TRUE(model->showHotwordPopup());
    EXPECT_EQ(model->hotwordText(), u"别的"_s);
    // The list is back at the stored text while the editor still holds the typed one, so the two
    // differ on purpose after a refusal.
    EXPECT_EQ(words(*model), QStringList {u"桥岚"_s});
    EXPECT_EQ(storedWord(original.id)->phraseText, u"桥岚"_s);
    EXPECT_TRUE(log.isEmpty()) << "no aliases and no snapshot for a word that is not stored";
}

// ---- the search sheet

struct SearchCase : test::NamedCase
{
    const char16_t* query;
    QStringList found; // phrase texts, in order
};

// Adds a table of queries to the page's fixture, so each query runs against a model and a store of
// its own.
class DictionarySearch : public DictionaryPage, public ::testing::WithParamInterface<SearchCase>
{
};

TEST_P(DictionarySearch, FindsTermsInThePagesOrder)
{
    // A custom phrase with no text of its own, so "ABC" can find it by its replacement alone. With
    // the time 50 it comes after the two other hits, as the empty string at the end of that case.
    auto replacementOnly = word(QString(), 50);
    replacementOnly.replacement = u"ABC公司"_s;
    // The entry of type Replacement also contains "abc" and has the time 200. If the search let it
    // in, an empty text would stand between the hits at 300 and 100.
    test::seedStore(container,
                    std::vector {word(u"abc 会议"_s, 100), word(u"Abc会议纪要"_s, 300),
                                 word(u"abc"_s, 200, false, Type::Replacement),
                                 word(u"桥岚"_s, 400), replacementOnly, word(u"ＡＢＣ"_s, 10)});
    const auto model = make();
    // The results are read right after the query is set, so the search has to be finished within
    // this call.
    model->setSearchText(QString::fromUtf16(GetParam().query));
    EXPECT_EQ(found(*model), GetParam().found);
}

// The query "  abc 会 " is trimmed to "abc 会". It finds "abc 会议" but not "Abc会议纪要", which has no
// space in that place. Capitals and small letters are treated alike, but full-width letters are
// other characters: they find just the full-width entry, and plain "ABC" does not find that one.
// An empty or blank query gives no rows instead of the whole dictionary.
INSTANTIATE_TEST_SUITE_P(
    Table, DictionarySearch,
    ::testing::Values(SearchCase {{"EmptyQueryShowsNothing"}, u"", {}},
                      SearchCase {{"BlankQueryShowsNothing"}, u" \n ", {}},
                      SearchCase {{"CapitalsFindLowerCaseInThePagesOrder"},
                                  u"ABC",
                                  {u"Abc会议纪要"_s, u"abc 会议"_s, u""_s}},
                      SearchCase {
                          {"OuterSpacesIgnoredInnerSpacesKept"}, u"  abc 会 ", {u"abc 会议"_s}},
                      SearchCase {{"FullWidthFormsStayApart"}, u"ＡＢＣ", {u"ＡＢＣ"_s}},
                      SearchCase {{"NoMatch"}, u"输入法", {}}),
    test::CaseName());

TEST_F(DictionaryPage, TheSearchSheetHandsWordsToTheEditorAndDeletesInPlace)
{
    // The first word is the start of the second, so one query finds both, and one hit is left when
    // the second is deleted.
    const auto a = word(u"桥岚"_s, 100);
    const auto b = word(u"桥岚输入法"_s, 200);
    test::seedStore(container, std::vector {a, b});
    const auto model = make();
    model->setShowSearchSheet(true);
    model->setSearchText(u"桥岚"_s);
    EXPECT_EQ(model->searchList()->count(), 2);

    // The word has to leave the open results as well as the page's list, without the query being
    // typed again.
    model->deleteEntry(uuidString(b.id));
    ASSERT_TRUE(saved(*model));
    EXPECT_TRUE(model->showSearchSheet()) << "deleting keeps the sheet open";
    EXPECT_EQ(found(*model), QStringList {u"桥岚"_s});

    // There are two ways out of the sheet. This one opens the editor on the chosen word and leaves
    // the query for the next time, while closeSearch() further down empties it.
    model->editFromSearch(uuidString(a.id));
    EXPECT_FALSE(model->showSearchSheet());
    EXPECT_EQ(model->searchText(), u"桥岚"_s) << "closing by editing keeps the query";
    EXPECT_TRUE(model->showHotwordPopup());
    EXPECT_EQ(model->hotwordText(), u"桥岚"_s);
    model->closeEditor();

    model->setShowSearchSheet(true);
    model->closeSearch();
    EXPECT_FALSE(model->showSearchSheet());
    EXPECT_EQ(model->searchText(), QString()) << "\"关闭\" empties the query";
}

// A word saved elsewhere (a sync, the hotword learner) shows without a reload of the page.
TEST_F(DictionaryPage, FollowsSavesOfOtherContexts)
{
    // The page is made and has read an empty store before the word is saved, so the word can reach
    // it only by the page following the save. It comes through the event loop, which is why the
    // count is waited for.
    const auto model = make();
    EXPECT_EQ(model->wordList()->count(), 0);
    test::seedStore(container, std::vector {word(u"同步来的"_s, 100)});
    EXPECT_TRUE(test::waitUntil([&] { return model->wordCount() == 1; }));
}

// A read of the store that began before a word of the page's own was saved and lands after it
// would take the word out of the list again: it is dropped and the store read once more. Each
// change reaches the list as the row it adds, never as a reset.
TEST_F(DictionaryPage, AReadOlderThanAWordSavedMeanwhileIsDropped)
{
    // The more words the store holds, the longer a read takes, which gives the page's own save
    // time to land while a read is still running.
    std::vector<DictionaryEntry> many;
    for (int i = 0; i < 2000; ++i)
        many.push_back(word(u"词条%1"_s.arg(i), 1'700'000'000 + i));
    test::seedStore(container, many);
    // makeUnread() leaves the waiting to the test, which allows 30 seconds here for the long first
    // read.
    const auto model = makeUnread();
    ASSERT_TRUE(test::waitUntil([&] { return model->isLoaded(); }, 30000));
    // The spies are attached once the first read has landed, so they count just what the two new
    // words cause.
    QSignalSpy removed(model->wordList(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(model->wordList(), &QAbstractItemModel::rowsInserted);
    QSignalSpy resets(model->wordList(), &QAbstractItemModel::modelReset);

    // Saved elsewhere: the page starts reading the store on the pool.
    test::seedStore(container, std::vector {word(u"同步来的"_s, 1'900'000'000)});
    // Delivers the news of that save to the page, so that a read is under way before the page
    // saves a word of its own.
    QCoreApplication::processEvents();
    model->startAdding();
    model->setHotwordText(u"新词"_s);
    model->saveHotword();
    ASSERT_TRUE(
        test::waitUntil([&] { return !model->isSaving() && model->wordCount() == 2002; }, 30000));
    ASSERT_TRUE(saved(*model));
    // The synced word has the time 1,900,000,000, later than the one the page gives its own word,
    // so it stays on top although it was saved first.
    EXPECT_EQ(words(*model).mid(0, 2), (QStringList {u"同步来的"_s, u"新词"_s}));
    EXPECT_EQ(removed.count(), 0) << "a read without the new word was shown";
    // Two words, two inserts. Had the older read been shown, the page's own word would have been
    // removed and inserted again, giving one removal and three inserts.
    EXPECT_EQ(inserted.count(), 2);
    EXPECT_EQ(resets.count(), 0);
}

// With its window closed the page lets go of its words, keeps what the user was doing, and
// catches up with the store when the window is back.
TEST_F(DictionaryPage, InactiveItHoldsNoWordsAndCatchesUpWhenActiveAgain)
{
    const auto kept = word(u"旧词"_s, 100);
    test::seedStore(container, std::vector {kept});
    const auto model = make();
    model->startAdding();
    model->setHotwordText(u"新词"_s);
    model->saveHotword();
    ASSERT_TRUE(saved(*model));
    ASSERT_EQ(model->wordCount(), 2);
    // A QPointer turns null when its object is destroyed, so the same check after the page goes
    // inactive shows whether the context outlived the words.
    ASSERT_TRUE(aliasContext);
    // An edit and a query are left unfinished here, because both have to outlast the closing of
    // the window.
    model->startEditing(uuidString(kept.id));
    model->setHotwordText(u"改过的词"_s);
    model->setSearchText(u"词"_s);

    model->setActive(false);
    EXPECT_EQ(model->wordCount(), 0);
    EXPECT_EQ(model->wordList()->count(), 0);
    EXPECT_FALSE(model->isLoaded());
    EXPECT_TRUE(aliasContext) << "a running alias refresh still has its context";
    EXPECT_TRUE(model->showHotwordPopup());
    EXPECT_EQ(model->hotwordText(), u"改过的词"_s);
    // Once this second page counts three words, the save has been made known. The zero of the
    // first page then means that it does not follow saves, not that the news is still on its way.
    const auto witness = make(); // follows the same saves
    test::seedStore(container, std::vector {word(u"同步来的"_s, 300)});
    ASSERT_TRUE(test::waitUntil([&] { return witness->wordCount() == 3; }));
    EXPECT_EQ(model->wordCount(), 0) << "saves are not followed while inactive";

    model->setActive(true);
    ASSERT_TRUE(test::waitUntil([&] { return model->isLoaded(); }));
    EXPECT_EQ(model->wordCount(), 3);
    // The query is still "词" and is applied to the words read anew: it finds "旧词" and "新词" but not
    // the synced word. The edited text does not count yet, as it is not saved.
    EXPECT_EQ(model->searchList()->count(), 2);
    // The editor still knows which entry it was opened on, though the list was dropped and read
    // again since, so this save changes the old word.
    model->saveHotword();
    ASSERT_TRUE(saved(*model));
    ASSERT_NE(storedWord(kept.id), nullptr);
    EXPECT_EQ(storedWord(kept.id)->phraseText, u"改过的词"_s) << "the open edit saves";
}

// With a large dictionary, neither the page's first read nor following a burst of saves made
// elsewhere (a sync, the hotword learner) holds up the main thread: the words are read on the
// pool and only the difference reaches the lists. The bound is far above what applying a read
// takes and far below what reading the store on the main thread takes.
TEST_F(DictionaryPage, ABigDictionaryIsReadAndFollowedOffTheMainThread)
{
    constexpr int kWords = 5000;
    std::vector<DictionaryEntry> many;
    for (int i = 0; i < kWords; ++i)
        many.push_back(word(u"词条%1"_s.arg(i), 1'700'000'000 + i, i % 5 == 0));
    test::seedStore(container, many);
    QElapsedTimer timer;
    timer.start();
    // Reads the whole store on this thread, as a measure of what the page would cost if it did the
    // same.
    ASSERT_EQ(test::storedObjects<DictionaryEntry>(container).size(), size_t(kWords));
    // Half of this time is the bound, but at least 150 ms: a read of 1,000 ms allows gaps below
    // 500 ms, and one of 200 ms still allows gaps below 150 ms.
    const qint64 oneReadMs = timer.elapsed();

    // Started after the timed read, which blocks this thread and would otherwise count as a gap
    // itself.
    test::EventLoopWatchdog watchdog;
    const auto model = makeUnread();
    ASSERT_TRUE(test::waitUntil([&] { return model->isLoaded(); }, 30000));
    EXPECT_EQ(model->wordCount(), kWords);
    // Set by the saving thread and read by this one, so it has to be atomic.
    std::atomic<bool> saved = false;
    // Ten separate saves, so the page gets word of a change again and again while earlier reads
    // may still be running.
    std::thread saver([this, &saved] {
        for (int i = 0; i < 10; ++i)
            test::seedStore(container, std::vector {word(u"新词%1"_s.arg(i), 1'800'000'000 + i)});
        saved = true;
    });
    // Waiting for the flag keeps the event loop turning. Calling join() at once would block this
    // thread for the length of the saves, and the watchdog would blame the page.
    ASSERT_TRUE(test::waitUntil([&] { return saved.load(); }, 30000));
    saver.join();
    ASSERT_TRUE(test::waitUntil([&] { return model->wordCount() == kWords + 10; }, 30000));
    // The last save has the latest time, 1,800,000,009, so its word has to end up first.
    EXPECT_EQ(model->wordList()->rows().front().phraseText, u"新词9"_s);
    // Half a read: the machine's load stretches both alike.
    EXPECT_LT(watchdog.longestGap(),
              std::chrono::milliseconds(std::max<qint64>(150, oneReadMs / 2)))
        << "one read of the store takes " << oneReadMs << " ms here";
}

// A retry on the history page takes the words while the dictionary page is not showing: they are
// read on the pool, and the main thread goes on meanwhile.
TEST_F(DictionaryPage, TheWordsOfAPageNotShowingAreReadOffTheMainThread)
{
    constexpr int kWords = 5000;
    std::vector<DictionaryEntry> many;
    for (int i = 0; i < kWords; ++i)
        many.push_back(word(u"词条%1"_s.arg(i), 1'700'000'000 + i));
    test::seedStore(container, many);
    QElapsedTimer timer;
    timer.start();
    ASSERT_EQ(test::storedObjects<DictionaryEntry>(container).size(), size_t(kWords));
    const qint64 oneReadMs = timer.elapsed();
    const auto model = make();
    // The model drops its words here, so the snapshot asked for below has to come from the store
    // and not from a list already in memory.
    model->setActive(false);
    ASSERT_FALSE(model->isLoaded());

    test::EventLoopWatchdog watchdog;
    // The call gives back a coroutine. QCoro::waitFor() runs an event loop until it is done, so
    // the watchdog can go on measuring during the read.
    auto reading = model->hotwordEntrySnapshot();
    const DictionaryEntries entries = QCoro::waitFor(reading);
    EXPECT_EQ(entries.size(), size_t(kWords));
    EXPECT_LT(watchdog.longestGap(),
              std::chrono::milliseconds(std::max<qint64>(150, oneReadMs / 2)))
        << "one read of the store takes " << oneReadMs << " ms here";
}

} // namespace
} // namespace velliper
