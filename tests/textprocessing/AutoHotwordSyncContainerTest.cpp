/*
 * Tests how pending hotword pairs move from the settings inbox into the dictionary store. A run of
 * the container converts legacy entries, turns pairs into custom phrases, saves, records the pairs
 * as triggers and then takes exactly those pairs out of the inbox, so a failed save loses nothing.
 * Runs start from the inbox's notification, from the event loop after construction, from the
 * application becoming active, or from a direct applyInbox() call. Tests that need control over
 * the moment plant pairs in the settings without a notification.
 */
#include "textprocessing/AutoHotwordSyncContainer.h"

#include "core/SharedSettingKeys.h"
#include "dictionary/SharedDictionaryModel.h"
#include "platform/ModelContext.h"
#include "platform/UserDefaults.h"
#include "support/ChildProcess.h"
#include "support/NamedCases.h"
#include "support/StoreTestSupport.h"
#include "support/TestEnvironment.h"
#include "textprocessing/AutoHotwordInbox.h"
#include "textprocessing/AutoHotwordKeys.h"
#include "textprocessing/AutoHotwordTriggerStore.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

using namespace velliper;
using namespace velliper::test;
using namespace Qt::StringLiterals;

using Type = DictionaryEntry::EntryType;
using Pairs = QList<LocalHotwordPair>;

// Another process appending to the inbox (the companion, or a second instance).
VELLIPER_CHILD_MAIN(appendToInbox)
{
    // The pattern comes first and the replacement second, in the order in which the test that
    // starts the child passes them.
    AutoHotwordInbox::append({{arguments.value(0), arguments.value(1)}});
    return 0;
}

namespace {

// A fixed time in the past: a later createdAt or modifiedAt shows that a run stamped the entry, an
// equal one that it was left alone.
const Timestamp kEarlier = Timestamp::fromSecondsSince1970(1700000000);

// Builds an enabled entry that is no auto hotword. Its source "app" sets it apart from entries
// made by the container, which carry "local-rule".
DictionaryEntry entry(Type type, const QString& phraseText, const QString& trigger = {})
{
    DictionaryEntry e(QUuid::createUuid(), QString(), QString(), type, trigger, phraseText, false,
                      u"app"_s, false, 0, false, 0, QString(), 0, QString());
    e.createdAt = kEarlier;
    e.modifiedAt = kEarlier;
    return e;
}

// The old form keeps its text in pattern and replacement and leaves trigger and phrase text empty.
// Priority 80 differs from the 50 of a learned phrase, so a conversion that carried it over would
// show.
DictionaryEntry legacyReplacement(const QString& pattern, const QString& replacement,
                                  bool autoHotword = true)
{
    DictionaryEntry e = entry(Type::Replacement, QString());
    e.pattern = pattern;
    e.replacement = replacement;
    e.isAutoHotword = autoHotword;
    e.priority = 80;
    return e;
}

// The shared store of the test's own HOME and the container over it.
class SyncContainerTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        store = SharedDictionaryModel::makeContainer();
        makeContainer(store);
    }

    // Replaces the current container. The old one is deleted first, so that two of them do not
    // react to the same notification; on the first call the pointer is null and delete does
    // nothing.
    void makeContainer(std::shared_ptr<ModelContainer> withStore)
    {
        delete container;
        container
            = new AutoHotwordSyncContainer({std::move(withStore), [this] { ++routeRefreshes; }});
        // Without a store there is no context to watch, as in the test that passes a null store.
        if (container->context()) {
            QObject::connect(container->context(), &ModelContext::didSave, container,
                             [this] { ++saves; });
        }
    }

    void seed(const std::vector<DictionaryEntry>& entries) { seedStore(store, entries); }

    std::vector<std::shared_ptr<DictionaryEntry>> stored()
    {
        // The order in which the store returns entries is not relied on. Sorting by phrase text
        // and then trigger lets tests address entries by index.
        auto entries = storedObjects<DictionaryEntry>(store);
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
            return std::pair(a->phraseText, a->trigger) < std::pair(b->phraseText, b->trigger);
        });
        return entries;
    }

    // Without announcing it, as another process's write would arrive.
    static void putInInbox(const Pairs& pairs)
    {
        // Writing the key directly posts no notification, so the container does not run before the
        // test asks it to.
        SharedSettingKeys::defaults().set(
            AutoHotwordKeys::candidates.key(),
            json::toCompactBytes(LocalHotwordPair::toJsonArray(pairs)));
    }

    static QList<LocalHotwordPair> triggerPairs()
    {
        QList<LocalHotwordPair> pairs;
        for (const auto& trigger : AutoHotwordTriggerStore::triggers())
            pairs.append({trigger.pattern, trigger.replacement});
        // Drops the times and sorts by text, because pairs recorded in one run need no particular
        // order among themselves.
        std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
            return std::pair(a.pattern, a.replacement) < std::pair(b.pattern, b.replacement);
        });
        return pairs;
    }

    void TearDown() override { delete container; }

    std::shared_ptr<ModelContainer> store;
    AutoHotwordSyncContainer* container = nullptr;
    int routeRefreshes = 0;
    int saves = 0;
};

// Describes an entry the container has made itself: the text sits in trigger and phrase text, the
// legacy fields are empty, and the creation time is that of the run. It is used for inbox pairs
// and converted legacy entries alike.
void expectLearned(const DictionaryEntry& e, const QString& trigger, const QString& term)
{
    EXPECT_EQ(e.entryType, Type::CustomPhrase);
    EXPECT_EQ(e.trigger, trigger);
    EXPECT_EQ(e.phraseText, term);
    EXPECT_TRUE(e.pattern.isEmpty());
    EXPECT_TRUE(e.replacement.isEmpty());
    EXPECT_EQ(e.source, u"local-rule"_s);
    EXPECT_EQ(e.priority, 50);
    EXPECT_TRUE(e.isAutoHotword);
    EXPECT_FALSE(e.isDisabled);
    EXPECT_FALSE(e.isRegex);
    EXPECT_EQ(e.usageCount, 0);
    EXPECT_GT(e.createdAt, kEarlier);
}

// --- Applying pairs ---------------------------------------------------------------------------

TEST_F(SyncContainerTest, AnEmptyInboxConvertsAndClearsButSavesNothing)
{
    // Planted so that its removal shows that the run did its clearing although the inbox was
    // empty. The phrase seeded below must not cause a save either.
    SharedSettingKeys::defaults().set(AutoHotwordKeys::legacyMappings.key(), QByteArray("{}"));
    seed({entry(Type::CustomPhrase, u"北京"_s)});
    container->applyInbox();
    EXPECT_EQ(saves, 0);
    EXPECT_FALSE(SharedSettingKeys::defaults().contains(AutoHotwordKeys::legacyMappings.key()));
    EXPECT_TRUE(AutoHotwordTriggerStore::triggers().isEmpty());
}

TEST_F(SyncContainerTest, ANewTermBecomesALearnedCustomPhrase)
{
    // The spaces around the term must be gone from both the phrase and the recorded trigger.
    putInInbox({{u"北经"_s, u" 北京 "_s}});
    container->applyInbox();
    const auto entries = stored();
    ASSERT_EQ(entries.size(), 1u);
    expectLearned(*entries[0], u"北经"_s, u"北京"_s);
    EXPECT_TRUE(AutoHotwordInbox::peek().isEmpty());
    EXPECT_EQ(triggerPairs(), (Pairs {{u"北经"_s, u"北京"_s}}));
}

TEST_F(SyncContainerTest, AnEnabledAutoHotwordStaysExactlyAsItWas)
{
    // Priority 70 and the trigger bj differ from what a learned phrase would get, so any
    // overwriting would be visible. No save takes place, yet the pair still leaves the inbox and
    // is recorded, so that step does not depend on a change to the dictionary.
    DictionaryEntry learned = entry(Type::CustomPhrase, u"北京"_s, u"bj"_s);
    learned.isAutoHotword = true;
    learned.priority = 70;
    seed({learned});
    putInInbox({{u"北经"_s, u"北京"_s}});
    container->applyInbox();
    EXPECT_EQ(saves, 0);
    const auto entries = stored();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]->priority, 70);
    EXPECT_EQ(entries[0]->trigger, u"bj"_s);
    EXPECT_EQ(entries[0]->modifiedAt, kEarlier);
    // The pair was dealt with all the same.
    EXPECT_TRUE(AutoHotwordInbox::peek().isEmpty());
    EXPECT_EQ(triggerPairs(), (Pairs {{u"北经"_s, u"北京"_s}}));
}

TEST_F(SyncContainerTest, ADisabledTypedPhraseBecomesAnEnabledAutoHotword)
{
    // Learning the term again switches the entry on, marks it as an auto hotword and takes its
    // priority from 10 to 50. Its own trigger bj and its source stay, so the misheard 北经 is not
    // written into it.
    DictionaryEntry typed = entry(Type::CustomPhrase, u"北京"_s, u"bj"_s);
    typed.isDisabled = true;
    typed.priority = 10;
    seed({typed});
    putInInbox({{u"北经"_s, u"北京"_s}});
    container->applyInbox();
    const auto entries = stored();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0]->isAutoHotword);
    EXPECT_FALSE(entries[0]->isDisabled);
    EXPECT_EQ(entries[0]->priority, 50);
    EXPECT_EQ(entries[0]->trigger, u"bj"_s);
    EXPECT_EQ(entries[0]->source, u"app"_s);
    EXPECT_GT(entries[0]->modifiedAt, kEarlier);
}

TEST_F(SyncContainerTest, OnlyCustomPhrasesWithTheExactTermMatch)
{
    // Three near misses: a replacement that is no auto hotword and so is not converted, an entry
    // of another type, and a phrase with a trailing space. None counts as the term, so a fourth
    // entry is made.
    seed({legacyReplacement(u"bj"_s, u"北京"_s, false), entry(Type::FixedTerm, u"北京"_s),
          entry(Type::CustomPhrase, u"北京 "_s)});
    putInInbox({{u"北经"_s, u"北京"_s}});
    container->applyInbox();
    const auto entries = stored();
    ASSERT_EQ(entries.size(), 4u);
    // The seeded entries have the source "app", so "local-rule" finds the new one.
    const auto learned = std::find_if(entries.begin(), entries.end(),
                                      [](const auto& e) { return e->source == u"local-rule"_s; });
    ASSERT_NE(learned, entries.end());
    expectLearned(**learned, u"北经"_s, u"北京"_s);
}

TEST_F(SyncContainerTest, TwoPairsWithOneTermMakeTwoPhrases)
{
    // The phrase created for the first pair does not absorb the second one in the same run. The
    // two share a phrase text, so stored() orders them by trigger.
    putInInbox({{u"北经"_s, u"北京"_s}, {u"背景"_s, u"北京"_s}});
    container->applyInbox();
    const auto entries = stored();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]->trigger, u"北经"_s);
    EXPECT_EQ(entries[1]->trigger, u"背景"_s);
}

// --- The legacy conversion --------------------------------------------------------------------

TEST_F(SyncContainerTest, LegacyAutoReplacementsBecomeCustomPhrases)
{
    const DictionaryEntry legacy = legacyReplacement(u" Kubernets "_s, u"Kubernetes"_s);
    const DictionaryEntry blank = legacyReplacement(u"x"_s, u"  "_s);
    const DictionaryEntry typedByHand = legacyReplacement(u"teh"_s, u"the"_s, false);
    DictionaryEntry existing = entry(Type::CustomPhrase, u"北京"_s);
    existing.isDisabled = true;
    existing.priority = 90;
    // Of five entries three remain: the first legacy entry is replaced by a new phrase, the blank
    // one is removed, the last one is merged into the existing phrase, and the one typed by hand
    // stays.
    seed({legacy, blank, typedByHand, existing, legacyReplacement(u"北经"_s, u"北京"_s)});
    container->migrateLegacyAutoReplacementEntries();

    const auto entries = stored();
    ASSERT_EQ(entries.size(), 3u);
    const auto find = [&](const QString& phrase) {
        return *std::find_if(entries.begin(), entries.end(),
                             [&](const auto& e) { return e->phraseText == phrase; });
    };
    const auto converted = find(u"Kubernetes"_s);
    expectLearned(*converted, u"Kubernets"_s, u"Kubernetes"_s);
    // Conversion creates a new entry instead of changing the type of the old one, so the id
    // differs.
    EXPECT_NE(converted->id, legacy.id);
    // An existing phrase keeps its disabled state and gets the empty trigger filled.
    const auto merged = find(u"北京"_s);
    EXPECT_TRUE(merged->isAutoHotword);
    // This differs from a pair coming through the inbox, which would have enabled the phrase.
    EXPECT_TRUE(merged->isDisabled);
    EXPECT_EQ(merged->trigger, u"北经"_s);
    EXPECT_EQ(merged->priority, 90);
    EXPECT_EQ(merged->source, u"app"_s);
    // A replacement that is no auto hotword is left alone.
    const auto kept = std::find_if(entries.begin(), entries.end(),
                                   [](const auto& e) { return e->entryType == Type::Replacement; });
    ASSERT_NE(kept, entries.end());
    EXPECT_EQ((*kept)->id, typedByHand.id);
}

// --- A failing save (the inbox keeps its pairs) -------------------------------------------------

TEST_F(SyncContainerTest, AFailedSaveKeepsEveryPairInTheInbox)
{
    // An SQLite trigger, unrelated to hotword triggers, aborts any insert into the entry table and
    // so makes the save fail.
    executeOnStoreFile(store->filePath(),
                       u"CREATE TRIGGER refuse BEFORE INSERT ON DictionaryEntry "
                       u"BEGIN SELECT RAISE(ABORT, 'refused'); END"_s);
    // append() posts its notification, so the container already makes one attempt here, and the
    // direct call below makes a second.
    AutoHotwordInbox::append({{u"北经"_s, u"北京"_s}, {u"平果"_s, u"苹果"_s}});
    EXPECT_EQ(AutoHotwordInbox::peek().size(), 2) << "the append's own run could not save";
    container->applyInbox();
    EXPECT_EQ(AutoHotwordInbox::peek(), (Pairs {{u"北经"_s, u"北京"_s}, {u"平果"_s, u"苹果"_s}}));
    // Triggers are recorded after a successful save, so a failure must leave this store untouched
    // as well.
    EXPECT_TRUE(AutoHotwordTriggerStore::triggers().isEmpty());
    EXPECT_TRUE(stored().empty());
    EXPECT_FALSE(container->context()->hasChanges()) << "the unsaved changes are dropped";

    // With the obstacle gone, the same container picks up the same pairs. Had the failed run kept
    // its inserts pending, they could have been saved a second time here.
    executeOnStoreFile(store->filePath(), u"DROP TRIGGER refuse"_s);
    container->applyInbox();
    EXPECT_TRUE(AutoHotwordInbox::peek().isEmpty());
    EXPECT_EQ(stored().size(), 2u);
    EXPECT_EQ(triggerPairs(), (Pairs {{u"北经"_s, u"北京"_s}, {u"平果"_s, u"苹果"_s}}));
}

TEST_F(SyncContainerTest, PairsAppendedDuringARunStayInTheInbox)
{
    putInInbox({{u"北经"_s, u"北京"_s}});
    // Another process appends while the entries are being saved.
    QObject::connect(container->context(), &ModelContext::didSave, container, [] {
        auto child = startChild(u"appendToInbox"_s, {u"平果"_s, u"苹果"_s});
        ASSERT_TRUE(child->waitForFinished(20000));
        ASSERT_EQ(child->exitCode(), 0);
    });
    container->applyInbox();
    // The run takes out the pair it has read and nothing more; emptying the whole inbox at this
    // point would lose the child's pair.
    EXPECT_EQ(AutoHotwordInbox::peek(), (Pairs {{u"平果"_s, u"苹果"_s}}));
    EXPECT_EQ(triggerPairs(), (Pairs {{u"北经"_s, u"北京"_s}}));
    EXPECT_EQ(stored().size(), 1u);
}

TEST_F(SyncContainerTest, WithoutAStoreThePairsWait)
{
    // Both the run started by the append and the direct call find no store. They must neither take
    // the pair out nor record it as a trigger.
    makeContainer(nullptr);
    AutoHotwordInbox::append({{u"北经"_s, u"北京"_s}});
    container->applyInbox();
    EXPECT_EQ(AutoHotwordInbox::peek().size(), 1);
    EXPECT_TRUE(AutoHotwordTriggerStore::triggers().isEmpty());
}

// --- When it runs -------------------------------------------------------------------------------

TEST_F(SyncContainerTest, AnAppendIsAppliedAtOnce)
{
    // The event loop is not turned between the append and the checks, so the container has to do
    // its work inside the notification.
    AutoHotwordInbox::append({{u"北经"_s, u"北京"_s}});
    EXPECT_TRUE(AutoHotwordInbox::peek().isEmpty());
    EXPECT_EQ(stored().size(), 1u);
}

// Pairs accepted in an earlier run (or by another process while none ran) are applied at launch,
// with no window shown.
TEST_F(SyncContainerTest, TheLaunchAppliesTheInboxOnceTheEventLoopRuns)
{
    putInInbox({{u"平果"_s, u"苹果"_s}});
    // Built after the pairs were planted, as at a launch. Its first run waits for the event loop,
    // which waitUntil() turns below.
    makeContainer(store);
    EXPECT_EQ(AutoHotwordInbox::peek().size(), 1) << "not inside the constructor";
    EXPECT_TRUE(waitUntil([&] { return AutoHotwordInbox::peek().isEmpty(); }));
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_EQ(stored()[0]->phraseText, u"苹果"_s);
}

TEST_F(SyncContainerTest, BecomingActiveRefreshesTheRouteAndAppliesTheInbox)
{
    // The offscreen platform never deactivates the application; the changes are announced as
    // the platform plugin would.
    putInInbox({{u"北经"_s, u"北京"_s}});
    // The loop is not turned in this test, so the run scheduled at construction cannot empty the
    // inbox and hide a wrong reaction to these states.
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationHidden);
    EXPECT_EQ(routeRefreshes, 0) << "becoming inactive or hidden triggers nothing";
    EXPECT_EQ(AutoHotwordInbox::peek().size(), 1);

    // The slot runs within the emit, so the route callback has been called once and the pair
    // stored by the time the checks follow.
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(routeRefreshes, 1);
    EXPECT_TRUE(AutoHotwordInbox::peek().isEmpty());
    EXPECT_EQ(stored().size(), 1u);
}

} // namespace
