/*
 * Checks that custom phrases which share a word are merged into one record, and that the
 * dictionary fingerprint changes only when it should. The table tests build records in memory from
 * lettered rows, run the merge or the fingerprint on them and compare the result. The store tests
 * use the shared container and go through the same code by way of a ModelContext. The last two
 * tests put a HostAppView on that container and follow its background rounds: it reads the
 * fingerprint, reacts to a change and merges what it finds. Their outcome depends on the order of
 * commit, save notice and first read, so they hold threads back and wait for pending work to end.
 */
#include "ui/dictionary/CustomPhraseConflicts.h"

#include "dictionary/SharedDictionaryModel.h"
#include "foundation/Background.h"
#include "foundation/Uuid.h"
#include "platform/ModelContext.h"
#include "platform/UserDefaults.h"
#include "support/NamedCases.h"
#include "support/StoreTestSupport.h"
#include "support/TestEnvironment.h"
#include "ui/shell/DictionaryEntriesQuery.h"
#include "ui/shell/HostAppView.h"

#include <QTest>

#include <atomic>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace velliper {
namespace {

using namespace Qt::StringLiterals;
using Type = DictionaryEntry::EntryType;

// One record of a case, named by a letter; the letter is also the record's source, so that the
// survivor's source shows whose content it carries.
struct Row
{
    char name;
    QString trigger;
    QString phrase;
    // Seconds since 1970, as is the creation time below. The tables use small numbers such as 10
    // and 20 because only their order matters to the merge.
    double modified = 100;
    bool disabled = false;
    bool autoHotword = false;
    qint64 priority = 0;
    qint64 usage = 0;
    Type type = Type::CustomPhrase;
    double created = 50;
};

// Puts the letter's character code in the last two hex digits, so 'a' (97) gives an id that ends
// in 61. The same letter gives the same id on each call, which lets a test find a record again
// after a merge or a fetch.
QUuid idOf(char name)
{
    return QUuid(u"00000000-0000-0000-0000-0000000000%1"_s.arg(int(name), 2, 16, QChar(u'0')));
}

std::shared_ptr<DictionaryEntry> make(const Row& row)
{
    auto entry = std::make_shared<DictionaryEntry>();
    entry->id = idOf(row.name);
    entry->entryType = row.type;
    entry->trigger = row.trigger;
    entry->phraseText = row.phrase;
    // Custom phrases keep their text in phraseText alone. For the other types the pattern and the
    // replacement repeat it, which the fingerprint test relies on once it has cleared phraseText.
    entry->pattern = row.type == Type::CustomPhrase ? QString() : row.phrase;
    entry->replacement = entry->pattern;
    entry->isDisabled = row.disabled;
    entry->isAutoHotword = row.autoHotword;
    entry->priority = row.priority;
    entry->usageCount = row.usage;
    entry->source = QString(QChar(row.name));
    // Made from the record's own letter, so that a merge which copied the aliases along with the
    // content would show.
    entry->pronunciationAliasesText = u"alias-"_s + QChar(row.name);
    entry->createdAt = Timestamp::fromSecondsSince1970(row.created);
    entry->modifiedAt = Timestamp::fromSecondsSince1970(row.modified);
    return entry;
}

// The window's order: newest modification first.
std::vector<std::shared_ptr<DictionaryEntry>> windowOrder(const std::vector<Row>& rows)
{
    std::vector<std::shared_ptr<DictionaryEntry>> entries;
    for (const Row& row : rows)
        entries.push_back(make(row));
    // The sort has to be stable: rows with equal times stay in the order in which the case lists
    // them, and EqualRecordsKeepTheWindowOrder expects the first of them to survive.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a->modifiedAt > b->modifiedAt; });
    return entries;
}

// What a survivor ends with.
struct Outcome
{
    char name;
    char contentOf; // whose trigger, phrase, flag, source, priority, usage and time it carries
    bool disabled = false;
};

// A row that is not listed in kept is expected to be removed, so a case has to name the untouched
// records too.
struct MergeCase : test::NamedCase
{
    std::vector<Row> rows;
    std::vector<Outcome> kept; // every record that stays, survivors or untouched
};

class CustomPhraseMerge : public ::testing::TestWithParam<MergeCase>
{
};

TEST_P(CustomPhraseMerge, KeepsOneRecordPerWord)
{
    const MergeCase& c = GetParam();
    const auto entries = windowOrder(c.rows);
    std::map<char, Row> rows;
    for (const Row& row : c.rows)
        rows[row.name] = row;
    // The merge returns the records to remove and changes the survivors in place. The entries are
    // shared pointers, so the checks below see those changes through the vector made before the
    // call.
    const auto removed = mergeCustomPhraseDuplicates(entries);

    std::set<QUuid> removedIDs;
    for (const auto& entry : removed)
        removedIDs.insert(entry->id);
    EXPECT_EQ(removedIDs.size(), removed.size()) << "a record is removed once";
    // Every row is either removed or kept. Together with the check that no kept id is among the
    // removed ones, this leaves just the unlisted rows to be removed.
    EXPECT_EQ(removed.size() + c.kept.size(), c.rows.size());
    for (const Outcome& outcome : c.kept) {
        SCOPED_TRACE(std::string(1, outcome.name));
        EXPECT_FALSE(removedIDs.contains(idOf(outcome.name)));
        // The result is dereferenced unchecked, so each name in kept has to be the letter of a row
        // in the same case.
        const auto entry = *std::find_if(entries.begin(), entries.end(), [&](const auto& e) {
            return e->id == idOf(outcome.name);
        });
        const Row& own = rows[outcome.name];
        // Equal to the survivor's own row when the record is expected to stay as it was, as in
        // {'b', 'b'}.
        const Row& content = rows[outcome.contentOf];
        EXPECT_EQ(entry->source, QString(QChar(outcome.contentOf)));
        EXPECT_EQ(entry->trigger, content.trigger);
        EXPECT_EQ(entry->phraseText, content.phrase);
        EXPECT_EQ(entry->priority, content.priority);
        EXPECT_EQ(entry->usageCount, content.usage);
        EXPECT_EQ(entry->modifiedAt.secondsSince1970(), content.modified);
        EXPECT_EQ(entry->isDisabled, outcome.disabled);
        // Never taken from another record.
        EXPECT_EQ(entry->isAutoHotword, own.autoHotword);
        EXPECT_EQ(entry->createdAt.secondsSince1970(), own.created);
        EXPECT_EQ(entry->pronunciationAliasesText, u"alias-"_s + QChar(outcome.name));
        EXPECT_EQ(entry->entryType, own.type);
    }
}

// After the letter, trigger and phrase, a row gives its time, disabled flag, hotword flag,
// priority, usage and type. Which record survives and whose content it gets are separate choices.
// In HighestPrioritySurvivesWithTheLatestContent, 'a' survives by priority 5, but 'c' is the
// latest at 30, so 'a' ends with priority 1 and usage 3. In
// OfTwoLatestTheBetterRankedGivesTheContent, 'b' and 'c' are both at 30, and 'c' gives the content
// because its priority 2 beats 1.
INSTANTIATE_TEST_SUITE_P(
    Table, CustomPhraseMerge,
    ::testing::Values(
        MergeCase {{"ChineseOrEmptyTriggersShareAKey"},
                   {{'a', u""_s, u"桥岚"_s, 10}, {'b', u"桥岚"_s, u"桥岚"_s, 20}},
                   {{'b', 'b'}}},
        MergeCase {{"APinyinTriggerIsAnotherKey"},
                   {{'a', u""_s, u"桥岚"_s, 10}, {'b', u"qiao lan"_s, u"桥岚"_s, 20}},
                   {{'a', 'a'}, {'b', 'b'}}},
        MergeCase {{"PinyinTriggersCompareNormalised"},
                   {{'a', u"Qiao-Lan 1"_s, u"桥岚"_s, 10}, {'b', u"qiaolan"_s, u"桥岚"_s, 20}},
                   {{'b', 'b'}}},
        MergeCase {{"CaseAndInnerSpacesCountOuterSpacesDoNot"},
                   {{'a', u""_s, u"Hello World"_s, 10},
                    {'b', u""_s, u"hello world"_s, 20},
                    {'c', u""_s, u"Hello  World"_s, 30},
                    {'d', u""_s, u" Hello World\n"_s, 40}},
                   {{'b', 'b'}, {'c', 'c'}, {'d', 'd'}}},
        MergeCase {{"ReplacementsAndFixedTermsAreNeverMerged"},
                   {{'a', u""_s, u"桥岚"_s, 10, false, false, 0, 0, Type::Replacement},
                    {'b', u""_s, u"桥岚"_s, 20, false, false, 0, 0, Type::Replacement},
                    {'c', u""_s, u"桥岚"_s, 30, false, false, 0, 0, Type::FixedTerm},
                    {'d', u""_s, u"桥岚"_s, 40, false, false, 0, 0, Type::FixedTerm}},
                   {{'a', 'a'}, {'b', 'b'}, {'c', 'c'}, {'d', 'd'}}},
        MergeCase {{"EnabledOlderSurvivesWithTheDisabledNewerContent"},
                   {{'a', u""_s, u"桥岚"_s, 10, false, false, 0, 0},
                    {'b', u""_s, u"桥岚"_s, 20, true, false, 3, 4}},
                   {{'a', 'b', true}}},
        MergeCase {{"UserWordSurvivesANewerHotwordAndTakesItsContent"},
                   {{'a', u""_s, u"桥岚"_s, 10}, {'b', u""_s, u"桥岚"_s, 20, false, true, 0, 7}},
                   {{'a', 'b'}}},
        MergeCase {{"UserWordSurvivesAnOlderHotwordUnchanged"},
                   {{'a', u""_s, u"桥岚"_s, 20}, {'b', u""_s, u"桥岚"_s, 10, false, true, 9, 7}},
                   {{'a', 'a'}}},
        MergeCase {{"HighestPrioritySurvivesWithTheLatestContent"},
                   {{'a', u""_s, u"桥岚"_s, 10, false, false, 5, 1},
                    {'b', u"桥"_s, u"桥岚"_s, 20, false, false, 2, 2},
                    {'c', u""_s, u"桥岚"_s, 30, false, false, 1, 3}},
                   {{'a', 'c'}}},
        MergeCase {{"OfTwoLatestTheBetterRankedGivesTheContent"},
                   {{'a', u""_s, u"桥岚"_s, 10, false, false, 5},
                    {'b', u""_s, u"桥岚"_s, 30, false, false, 1},
                    {'c', u""_s, u"桥岚"_s, 30, false, false, 2}},
                   {{'a', 'c'}}},
        MergeCase {{"EqualRecordsKeepTheWindowOrder"},
                   {{'a', u""_s, u"桥岚"_s, 10}, {'b', u""_s, u"桥岚"_s, 10}},
                   {{'a', 'a'}}},
        MergeCase {{"GroupsAreMergedEachOnItsOwn"},
                   {{'a', u""_s, u"桥岚"_s, 10},
                    {'b', u""_s, u"桥岚"_s, 20},
                    {'c', u""_s, u"输入法"_s, 30},
                    {'d', u""_s, u"输入法"_s, 40, true}},
                   {{'b', 'b'}, {'c', 'd', true}}}),
    test::CaseName());

// ---- against the object store

class StoredDictionary : public ::testing::Test
{
protected:
    // The default shell services used below are given no container by these tests, so records have
    // to go into the shared one for the window to notice them.
    std::shared_ptr<ModelContainer> container = SharedDictionaryModel::container();

    void seed(const std::vector<Row>& rows)
    {
        std::vector<DictionaryEntry> entries;
        for (const Row& row : rows)
            entries.push_back(*make(row));
        test::seedStore(container, entries);
    }
    // Reads the store anew at each call, so two calls compare what was saved and not objects held
    // in memory.
    QString storedFingerprint() const
    {
        return dictionarySnapshotFingerprint(DictionaryEntriesQuery::fetchAll(container));
    }
};

TEST_F(StoredDictionary, MergeRemovesDuplicatesFromTheStoreAndASecondRunFindsNone)
{
    // 'a' outranks 'b' by priority 5 to 0, while 'b' is newer at 30. The expected survivor is
    // therefore 'a' with the source and time of 'b', and 'c' has another phrase and stays alone.
    seed({{'a', u""_s, u"桥岚"_s, 10, false, false, 5},
          {'b', u""_s, u"桥岚"_s, 30},
          {'c', u""_s, u"输入法"_s, 20}});
    ModelContext context(container);
    EXPECT_EQ(resolveCustomPhraseConflicts(context), 1);
    // The fetch below goes through the container and not through this context, so the merge has to
    // be saved first.
    context.save();

    const auto stored = DictionaryEntriesQuery::fetchAll(container);
    ASSERT_EQ(stored.size(), 2u);
    // With the time 30 taken from 'b', the survivor comes before 'c' at 20. With its own time of
    // 10 it would have come after it.
    EXPECT_EQ(stored[0].id, idOf('a'));
    EXPECT_EQ(stored[0].source, u"b"_s);
    EXPECT_EQ(stored[0].modifiedAt.secondsSince1970(), 30);
    EXPECT_EQ(stored[1].id, idOf('c'));

    // A fresh context sees the records as stored, without anything the first context still holds.
    ModelContext again(container);
    EXPECT_EQ(resolveCustomPhraseConflicts(again), 0);
    // A run that finds no duplicates must not even touch a record, as the window would answer a
    // needless save with another round.
    EXPECT_FALSE(again.hasChanges());
}

TEST(DictionaryFingerprint, OneLinePerEntryInTheGivenOrder)
{
    EXPECT_EQ(dictionarySnapshotFingerprint({}), u""_s);
    // The spaces around the term have to disappear in the output, and the negative priority has to
    // keep its sign.
    auto a = *make({'a', u"qiaolan"_s, u" 桥岚 "_s, 1700000000, true, false, -3, 4});
    auto b = *make({'b', u""_s, u"old"_s, 1700000000.25, false, false, 0, 0, Type::Replacement});
    // With phraseText empty, the term "old" can only come from the pattern or the replacement that
    // make() filled in for this type.
    b.phraseText.clear();
    // An id with hex letters is needed to show that the output is in upper case, since the ids
    // from idOf('a') and idOf('b') hold digits alone.
    a.id = QUuid(u"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"_s);
    // The fields are id, type, trimmed term, priority, usage, disabled flag and modification time.
    // A newline stands between the entries but not after the last, and whole seconds still end in
    // ".0". 'b' is a quarter of a second newer yet comes second, so the function does not sort its
    // input.
    EXPECT_EQ(dictionarySnapshotFingerprint({a, b}),
              u"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D|customPhrase|桥岚|-3|4|true|1700000000.0\n"_s
                  + uuidString(idOf('b')) + u"|replacement|old|0|0|false|1700000000.25"_s);
}

struct FingerprintChange : test::NamedCase
{
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*edit)(DictionaryEntry&);
    bool changes;
};

class DictionaryFingerprintChange : public ::testing::TestWithParam<FingerprintChange>
{
};

TEST_P(DictionaryFingerprintChange, ChangesOnlyWithWhatTheInputMethodSees)
{
    // The edits in the table have to differ from these values and from the defaults of Row, or a
    // case that expects a change could not see one.
    const DictionaryEntry before = *make({'a', u"qiaolan"_s, u"桥岚"_s, 100});
    DictionaryEntry after = before;
    GetParam().edit(after);
    EXPECT_EQ(dictionarySnapshotFingerprint({before}) != dictionarySnapshotFingerprint({after}),
              GetParam().changes);
}

// The first seven cases edit what the fingerprint leaves out or trims away, the others what it
// contains. The last one moves the time from 100 to 100.000001, so rounding to milliseconds would
// make it fail.
INSTANTIATE_TEST_SUITE_P(
    Table, DictionaryFingerprintChange,
    ::testing::Values(
        FingerprintChange {{"Aliases"},
                           [](DictionaryEntry& e) {
                               e.pronunciationAliasesText = u"qiao lan"_s;
                               e.pronunciationAliasAttemptCount = 1;
                               e.pronunciationAliasLastFailureKind = u"invalid_output"_s;
                           },
                           false},
        FingerprintChange {{"Trigger"}, [](DictionaryEntry& e) { e.trigger = u"ql"_s; }, false},
        FingerprintChange {{"Source"}, [](DictionaryEntry& e) { e.source = u"sync"_s; }, false},
        FingerprintChange {
            {"AutoHotwordFlag"}, [](DictionaryEntry& e) { e.isAutoHotword = true; }, false},
        FingerprintChange {{"RegexFlag"}, [](DictionaryEntry& e) { e.isRegex = true; }, false},
        FingerprintChange {
            {"CreationTime"}, [](DictionaryEntry& e) { e.createdAt = Timestamp::now(); }, false},
        FingerprintChange {{"OuterSpacesOfTheTerm"},
                           [](DictionaryEntry& e) { e.phraseText = u" 桥岚\n"_s; },
                           false},
        FingerprintChange {{"Term"}, [](DictionaryEntry& e) { e.phraseText = u"桥"_s; }, true},
        FingerprintChange {{"Priority"}, [](DictionaryEntry& e) { e.priority = 1; }, true},
        FingerprintChange {{"UsageCount"}, [](DictionaryEntry& e) { e.usageCount = 1; }, true},
        FingerprintChange {{"Disabled"}, [](DictionaryEntry& e) { e.isDisabled = true; }, true},
        FingerprintChange {
            {"EntryType"}, [](DictionaryEntry& e) { e.entryType = Type::FixedTerm; }, true},
        FingerprintChange {
            {"ModificationTimeByAMicrosecond"},
            [](DictionaryEntry& e) { e.modifiedAt = Timestamp::fromSecondsSince1970(100.000001); },
            true}),
    test::CaseName());

// An alias write that keeps the modification time (the sync's back-fill) must not make the window
// merge, rewrite the snapshots and sync again; an edit must, once.
TEST_F(StoredDictionary, TheWindowReactsToEditsButNotToAliasOnlyWrites)
{
    seed({{'a', u""_s, u"桥岚"_s, 100}});
    // Declared before the view, so it outlives the callbacks that hold a reference to it.
    QStringList log;
    ShellServices services = defaultShellServices();
    services.isSignedIn = [] { return false; };
    services.rewriteDictionarySnapshot = [&] { log.append(u"snapshot"_s); };
    services.startSyncPass = [&](const QString&) { log.append(u"sync"_s); };
    services.standardDefaults = &UserDefaults::standard();
    HostAppView view(std::move(services));
    // The window reads its starting point, then each change, on the background pool.
    const auto idle = [&] {
        // Lets the event loop run first, so that the notice of a save can arrive and mark work as
        // pending. Asked straight after a save, the view could still report no work and the wait
        // would end too early.
        QTest::qWait(20);
        return test::waitUntil([&] { return !view.dictionaryWorkPending(); });
    };
    // The window has to have its starting point before the first write, otherwise that write would
    // be part of the starting point and not a change.
    ASSERT_TRUE(idle());
    const QString before = storedFingerprint();

    {
        ModelContext context(container);
        auto entry = context.fetch<DictionaryEntry>().front();
        // modifiedAt is left alone on purpose: it is part of the fingerprint, and a new time would
        // turn this into an ordinary edit.
        entry->pronunciationAliasesText = u"qiao lan"_s;
        entry->pronunciationAliasAttemptCount = 1;
        context.save();
    }
    ASSERT_TRUE(idle());
    EXPECT_EQ(storedFingerprint(), before);
    EXPECT_TRUE(log.isEmpty()) << log.join(u',').toStdString();

    {
        ModelContext context(container);
        auto entry = context.fetch<DictionaryEntry>().front();
        // The modification time stays the same here too, so the priority alone has to make the
        // window react.
        entry->priority = 2;
        context.save();
    }
    ASSERT_TRUE(test::waitUntil([&] { return log.contains(u"sync"_s); }));
    // Waits out any further round as well, so that a second snapshot or sync would be in the log
    // when it is compared.
    ASSERT_TRUE(idle());
    EXPECT_NE(storedFingerprint(), before);
    EXPECT_EQ(log, (QStringList {u"snapshot"_s, u"sync"_s}));
}

// When the duplicate is written, against the window's first read of the store.
enum class LateWrite {
    RightAfterTheWindowIsMade,
    // Inside the read, on the pool, just before the fingerprint is taken: the read holds it, and
    // the window handles its save's notice only after the read's outcome (the notice is handed
    // over, then coalesced a turn later).
    InsideTheFirstRead,
    // On another thread, committed before the window is made while its notice is posted only
    // once the window's first read has ended: the read holds a save that no count or notice
    // the window has seen tells of.
    NoticedAfterTheFirstRead,
};

struct LateDuplicateCase : test::NamedCase
{
    LateWrite when;
};

// StoredDictionary already derives from testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class StoredDictionaryLateDuplicate : public StoredDictionary,
                                      public ::testing::WithParamInterface<LateDuplicateCase>
{
};

// A duplicate written behind the window's back is merged by the window's default services,
// whenever it comes.
TEST_P(StoredDictionaryLateDuplicate, TheWindowMergesIt)
{
    const LateWrite when = GetParam().when;
    seed({{'a', u""_s, u"桥岚"_s, 100}});
    ShellServices services = defaultShellServices();
    services.isSignedIn = [] { return false; };
    services.startSyncPass = [](const QString&) {};
    services.standardDefaults = &UserDefaults::standard();
    // Shared and atomic because the write may run on a pool thread, from a callback that has been
    // moved into the view.
    auto written = std::make_shared<std::atomic<bool>>(false);
    const auto writeDuplicate = [this, written] {
        // Both records rank alike, so the newer one at 200 is the expected survivor over 'a' at
        // 100.
        seed({{'b', u""_s, u"桥岚"_s, 200}});
        written->store(true);
    };
    if (when == LateWrite::InsideTheFirstRead) {
        // The capture copies the default function before the assignment replaces it, so read()
        // does not call this lambda again. The once_flag sits behind a shared pointer because it
        // cannot be copied, while a std::function needs a copyable target.
        services.dictionaryFingerprint = [writeDuplicate, read = services.dictionaryFingerprint,
                                          first = std::make_shared<std::once_flag>()] {
            // Only the first read writes. Later rounds also take the fingerprint, and would
            // otherwise insert the record again after the merge.
            std::call_once(*first, writeDuplicate);
            return read();
        };
    }
    // The writer stops between its commit and its notice (didSave comes in between, on its
    // thread) until the window's first round has ended.
    std::atomic<bool> committed = false;
    std::atomic<bool> noticeMayGo = false;
    std::thread writer;
    if (when == LateWrite::NoticedAfterTheFirstRead) {
        writer = std::thread([&] {
            ModelContext context(container);
            context.insert(make({'b', u""_s, u"桥岚"_s, 200}));
            // Connected without a receiver object, so the lambda runs directly on the writer's
            // thread, inside save(), and keeps save() from going on while it loops.
            QObject::connect(&context, &ModelContext::didSave, [&] {
                committed = true;
                while (!noticeMayGo)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
            context.save();
            written->store(true);
        });
        // The view must not be made before the commit, as its first read has to find the duplicate
        // already in the store.
        while (!committed)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    HostAppView view(std::move(services));
    switch (when) {
    case LateWrite::RightAfterTheWindowIsMade:
        writeDuplicate();
        break;
    // waitForDone blocks this thread without running its event loop, so nothing posted to it is
    // handled until the pool is done or five seconds have passed.
    case LateWrite::InsideTheFirstRead:
        // The read's outcome is handed over before this thread sees the save's notice.
        backgroundThreadPool().waitForDone(5000);
        break;
    case LateWrite::NoticedAfterTheFirstRead: {
        // The result is kept and asserted only after the join. Returning from here on a failure
        // would leave the writer looping and destroy a joinable std::thread, which ends the
        // process.
        const bool firstRoundEnded = test::waitUntil([&] { return !view.dictionaryWorkPending(); });
        noticeMayGo = true;
        writer.join();
        ASSERT_TRUE(firstRoundEnded);
        break;
    }
    }

    ASSERT_TRUE(test::waitUntil([&] {
        // One record is also what the store holds before the duplicate is written, so the count
        // means nothing until written is set.
        return written->load() && DictionaryEntriesQuery::fetchAll(container).size() == 1;
    }));
    const auto stored = DictionaryEntriesQuery::fetchAll(container);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].id, idOf('b'));
    // The merge's own save starts another round: the view goes only once its work has ended, not
    // with a read still on the pool (whose coroutine would never resume).
    ASSERT_TRUE(test::waitUntil([&] { return !view.dictionaryWorkPending(); }));
}

INSTANTIATE_TEST_SUITE_P(Table, StoredDictionaryLateDuplicate,
                         ::testing::Values(LateDuplicateCase {{"RightAfterTheWindowIsMade"},
                                                              LateWrite::RightAfterTheWindowIsMade},
                                           LateDuplicateCase {{"InsideTheFirstRead"},
                                                              LateWrite::InsideTheFirstRead},
                                           LateDuplicateCase {{"NoticedAfterTheFirstRead"},
                                                              LateWrite::NoticedAfterTheFirstRead}),
                         test::CaseName());

} // namespace
} // namespace velliper
