/*
 * Tests the two lists that learned hotword pairs pass through in the shared settings: the inbox of
 * pending pairs and the store of timestamped triggers. Pairs go in through append() and come back
 * through peek(), consume() or triggers(), and several tests also compare or plant the raw JSON
 * under the settings key. The inbox posts a notification after an append that had something
 * admissible to write, either at once or, with appendLater(), from work done outside the calling
 * thread. The tests expect both keys to be absent when they start.
 */
#include "textprocessing/AutoHotwordInbox.h"

#include "core/SharedSettingKeys.h"
#include "foundation/FileLock.h"
#include "foundation/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/EventLoopWatchdog.h"
#include "support/NamedCases.h"
#include "support/TestEnvironment.h"
#include "textprocessing/AutoHotwordKeys.h"
#include "textprocessing/AutoHotwordTriggerStore.h"

#include <gtest/gtest.h>

using namespace velliper;
using namespace velliper::test;
using namespace Qt::StringLiterals;

namespace {

using Pairs = QList<LocalHotwordPair>;
using Trigger = AutoHotwordTriggerStore::Trigger;

// Turns a UTF-16 constant, read up to its terminating null, into the QString that observe() is
// called with.
QString key(const char16_t* name)
{
    return QString::fromUtf16(name);
}

// Counts the inbox notifications posted while it lives.
class AppendNotifications : public QObject
{
public:
    // The object passes itself as the observer and holds the counter, so a test creates it before
    // the calls it wants counted.
    AppendNotifications()
    {
        NotificationCenter::shared().observe(key(AutoHotwordInbox::kDidAppendNotification), this,
                                             [this](const Notification&) { ++count; });
    }
    int count = 0;
};

// Reads the raw bytes past the inbox's own parsing. An empty result means the key is absent, which
// peek() cannot show because it gives an empty list for unreadable data too.
std::optional<QByteArray> storedCandidates()
{
    UserDefaults& defaults = SharedSettingKeys::defaults();
    defaults.synchronize();
    return defaults.data(AutoHotwordKeys::candidates.key());
}

// --- The inbox --------------------------------------------------------------------------------

struct RefusedAppendCase : NamedCase
{
    Pairs pairs;
};

class RefusedAppends : public ::testing::TestWithParam<RefusedAppendCase>
{
};

TEST_P(RefusedAppends, WriteNothingAndPostNothing)
{
    AppendNotifications notifications;
    AutoHotwordInbox::append(GetParam().pairs);
    EXPECT_EQ(notifications.count, 0);
    EXPECT_FALSE(storedCandidates());
}

// In the last case a lone space counts as an empty replacement. The two single-character cases
// fail on the pattern, since their replacements are longer.
INSTANTIATE_TEST_SUITE_P(
    Pairs, RefusedAppends,
    ::testing::Values(RefusedAppendCase {{"Empty"}, {}},
                      RefusedAppendCase {{"SingleLetterPattern"}, {{u"A"_s, u"Apple"_s}}},
                      RefusedAppendCase {{"SingleIdeographPattern"}, {{u"中"_s, u"中国"_s}}},
                      RefusedAppendCase {{"EmptyReplacement"}, {{u"北经"_s, u" "_s}}}),
    CaseName());

TEST(AutoHotwordInbox, AdmitsShortTextsThatAreNoLetterOrIdeograph)
{
    // One digit and one punctuation mark pass, unlike one letter or one ideograph. The last
    // pattern is a single character too, but it lies outside the Basic Multilingual Plane and
    // takes two UTF-16 units in a QString. The patterns all differ, so a size of four means that
    // none was refused.
    AutoHotwordInbox::append(
        {{u"ab"_s, u"AB"_s}, {u"1"_s, u"2"_s}, {u"、"_s, u"，"_s}, {u"𠀀"_s, u"𠀁"_s}});
    EXPECT_EQ(AutoHotwordInbox::peek().size(), 4);
}

TEST(AutoHotwordInbox, KeepsOneCopyOrderedByPatternAndPostsEachAppend)
{
    AppendNotifications notifications;
    AutoHotwordInbox::append({{u"平果"_s, u"苹果"_s}});
    AutoHotwordInbox::append({{u"北经"_s, u"北京"_s}, {u"Kubernets"_s, u"Kubernetes"_s}});
    AutoHotwordInbox::append({{u"北经"_s, u"北京"_s}});
    EXPECT_EQ(notifications.count, 3) << "a repeated pair still posts";
    // The order follows the character codes and not the appends: K is U+004B, 北 is U+5317 and 平 is
    // U+5E73, although 平果 was appended first.
    EXPECT_EQ(AutoHotwordInbox::peek(),
              (Pairs {{u"Kubernets"_s, u"Kubernetes"_s},
                      {u"北经"_s, u"北京"_s},
                      {u"平果"_s, u"苹果"_s}}));
    // Data holding compact JSON.
    EXPECT_EQ(*storedCandidates(),
              QByteArray(R"([{"pattern":"Kubernets","replacement":"Kubernetes"},)"
                         R"({"pattern":"北经","replacement":"北京"},)"
                         R"({"pattern":"平果","replacement":"苹果"}])"));
}

// The toast's append returns at once, also while another process holds the settings file's lock,
// and posts once the pairs are in the inbox.
TEST(AutoHotwordInbox, AppendLaterWritesOnThePoolAndPostsAfterTheWrite)
{
    UserDefaults& defaults = SharedSettingKeys::defaults();
    // Holding the lock file beside the settings file plays the part of the other process. The
    // optional lets reset() release it in the middle of the test.
    std::optional<FileLock> otherProcess(std::in_place, defaults.filePath() + u".lock"_s);
    ASSERT_TRUE(otherProcess->held());
    QList<LocalHotwordPair> seenAtPost;
    QObject observer;
    // peek() runs inside the observer, so the list records what was in the inbox at the moment of
    // the post.
    NotificationCenter::shared().observe(
        key(AutoHotwordInbox::kDidAppendNotification), &observer,
        [&](const Notification&) { seenAtPost = AutoHotwordInbox::peek(); });
    // Started before the appends so that time spent inside them counts as a gap. This same thread
    // releases the lock further down, so an append that waited for it here would hold up the event
    // loop.
    EventLoopWatchdog watchdog;
    AutoHotwordInbox::appendLater({{u"北经"_s, u"北京"_s}});
    AutoHotwordInbox::appendLater({{u"平果"_s, u"苹果"_s}});
    AutoHotwordInbox::appendLater({{u"中"_s, u"中国"_s}}); // nothing admissible: nothing at all
    // Gives the pool work time to reach the lock while it is still held.
    spinEventLoop(1000);
    EXPECT_TRUE(seenAtPost.isEmpty()) << "nothing posted before the write";
    otherProcess.reset();
    // The first post may see one pair and the second both, so the test waits for the size and not
    // for the first post.
    ASSERT_TRUE(waitUntil([&] { return seenAtPost.size() == 2; }));
    EXPECT_LT(watchdog.longestGap(), std::chrono::milliseconds(500));
    EXPECT_EQ(seenAtPost, (Pairs {{u"北经"_s, u"北京"_s}, {u"平果"_s, u"苹果"_s}}));
    EXPECT_EQ(AutoHotwordInbox::peek(), seenAtPost);
}

TEST(AutoHotwordInbox, KeepsPairsUntrimmed)
{
    // Spaces and the line break are part of the stored pair here; the trigger store, in contrast,
    // trims what it is given.
    AutoHotwordInbox::append({{u" 北经 "_s, u"北京\n"_s}});
    EXPECT_EQ(AutoHotwordInbox::peek(), (Pairs {{u" 北经 "_s, u"北京\n"_s}}));
}

TEST(AutoHotwordInbox, ConsumeEmptiesAndRemovesTheKeyEvenWhenEmpty)
{
    AutoHotwordInbox::append({{u"北经"_s, u"北京"_s}});
    EXPECT_EQ(AutoHotwordInbox::consume(), (Pairs {{u"北经"_s, u"北京"_s}}));
    EXPECT_TRUE(AutoHotwordInbox::peek().isEmpty());
    // The key itself must be gone; storing an empty list would leave bytes behind.
    EXPECT_FALSE(storedCandidates());
    EXPECT_TRUE(AutoHotwordInbox::consume().isEmpty());
}

TEST(AutoHotwordInbox, UnreadableDataIsAnEmptyInboxThatTheNextAppendReplaces)
{
    UserDefaults& defaults = SharedSettingKeys::defaults();
    // Three kinds of bad data are tried: bytes that are not JSON, an object without its
    // replacement, and an array holding a number. Reading gives an empty list, and the append at
    // the end starts afresh from it.
    defaults.set(AutoHotwordKeys::candidates.key(), QByteArray("{not json"));
    EXPECT_TRUE(AutoHotwordInbox::peek().isEmpty());
    defaults.set(AutoHotwordKeys::candidates.key(), QByteArray(R"([{"pattern":"北经"}])"));
    EXPECT_TRUE(AutoHotwordInbox::peek().isEmpty());
    // A stored inadmissible pair is never handed out.
    defaults.set(AutoHotwordKeys::candidates.key(),
                 QByteArray(R"([{"pattern":"中","replacement":"中国"},)"
                            R"({"pattern":"北经","replacement":"北京"}])"));
    EXPECT_EQ(AutoHotwordInbox::peek(), (Pairs {{u"北经"_s, u"北京"_s}}));
    defaults.set(AutoHotwordKeys::candidates.key(), QByteArray("[1]"));
    AutoHotwordInbox::append({{u"平果"_s, u"苹果"_s}});
    EXPECT_EQ(AutoHotwordInbox::peek(), (Pairs {{u"平果"_s, u"苹果"_s}}));
}

TEST(AutoHotwordInbox, RemoveTakesOutExactlyTheGivenPairs)
{
    AutoHotwordInbox::append({{u"北经"_s, u"北京"_s}, {u"平果"_s, u"苹果"_s}});
    // The second pair is not stored; naming it neither fails nor disturbs the rest.
    AutoHotwordInbox::remove({{u"北经"_s, u"北京"_s}, {u"张三丰"_s, u"张珊峰"_s}});
    EXPECT_EQ(AutoHotwordInbox::peek(), (Pairs {{u"平果"_s, u"苹果"_s}}));
    AutoHotwordInbox::remove({{u"平果"_s, u"苹果"_s}});
    EXPECT_TRUE(AutoHotwordInbox::peek().isEmpty());
    // Nothing stored: removing writes nothing.
    AutoHotwordInbox::consume();
    // consume() has just dropped the key, so bytes found after this call would have been written
    // by remove().
    AutoHotwordInbox::remove({{u"平果"_s, u"苹果"_s}});
    EXPECT_FALSE(storedCandidates());
}

TEST(AutoHotwordInbox, ClearsTheLegacyMappings)
{
    UserDefaults& defaults = SharedSettingKeys::defaults();
    defaults.set(AutoHotwordKeys::legacyMappings.key(), QByteArray("{}"));
    AutoHotwordInbox::clearLegacyMappingCache();
    defaults.synchronize();
    EXPECT_FALSE(defaults.contains(AutoHotwordKeys::legacyMappings.key()));
}

// --- The trigger store ------------------------------------------------------------------------

QDateTime at(qint64 seconds)
{
    // Seconds since 1970 in UTC, the same unit as a trigger's updatedAt, so at(100) is expected
    // back as 100.
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
}

TEST(AutoHotwordTriggerStore, StoresTrimmedPairsNewestFirst)
{
    AutoHotwordTriggerStore::append({{u" 北经 "_s, u"北京"_s}}, at(100));
    AutoHotwordTriggerStore::append({{u"平果"_s, u"苹果"_s}}, at(200));
    EXPECT_EQ(AutoHotwordTriggerStore::triggers(),
              (QList<Trigger> {{u"平果"_s, u"苹果"_s, 200}, {u"北经"_s, u"北京"_s, 100}}));
    UserDefaults& defaults = SharedSettingKeys::defaults();
    EXPECT_EQ(*defaults.data(AutoHotwordKeys::triggers.key()),
              QByteArray(R"([{"pattern":"平果","replacement":"苹果","updatedAt":200},)"
                         R"({"pattern":"北经","replacement":"北京","updatedAt":100}])"));
}

TEST(AutoHotwordTriggerStore, LearningAgainMovesToTheFront)
{
    // The third append meets a pair that is already stored. It replaces the time 100 with 300 and
    // moves the pair ahead of the one from 200 instead of adding a third entry.
    AutoHotwordTriggerStore::append({{u"北经"_s, u"北京"_s}}, at(100));
    AutoHotwordTriggerStore::append({{u"平果"_s, u"苹果"_s}}, at(200));
    AutoHotwordTriggerStore::append({{u"北经"_s, u"北京"_s}}, at(300));
    const auto triggers = AutoHotwordTriggerStore::triggers();
    ASSERT_EQ(triggers.size(), 2);
    EXPECT_EQ(triggers[0], (Trigger {u"北经"_s, u"北京"_s, 300}));
}

TEST(AutoHotwordTriggerStore, AStoredUntrimmedPatternIsAnotherTrigger)
{
    // Planting the JSON directly gets past the trimming in append(). Stored patterns are compared
    // as they stand, so the one with a leading space and the new one count as two. The additional
    // field does not make the data unreadable.
    SharedSettingKeys::defaults().set(
        AutoHotwordKeys::triggers.key(),
        QByteArray(R"([{"pattern":" 北经","replacement":"北京","updatedAt":50,"extra":true}])"));
    AutoHotwordTriggerStore::append({{u"北经"_s, u"北京"_s}}, at(100));
    EXPECT_EQ(AutoHotwordTriggerStore::triggers(),
              (QList<Trigger> {{u"北经"_s, u"北京"_s, 100}, {u" 北经"_s, u"北京"_s, 50}}));
}

TEST(AutoHotwordTriggerStore, AnEqualPairIsSkippedButTheListIsRewritten)
{
    // The planted list has the older entry first. After trimming, the appended pair maps 北京 to
    // itself and is skipped, so no entry with time 100 appears, yet the list comes back with time
    // 2 ahead of time 1.
    SharedSettingKeys::defaults().set(
        AutoHotwordKeys::triggers.key(),
        QByteArray(R"([{"pattern":"a1","replacement":"b1","updatedAt":1},)"
                   R"({"pattern":"a2","replacement":"b2","updatedAt":2}])"));
    AutoHotwordTriggerStore::append({{u"北京 "_s, u" 北京"_s}}, at(100));
    EXPECT_EQ(AutoHotwordTriggerStore::triggers(),
              (QList<Trigger> {{u"a2"_s, u"b2"_s, 2}, {u"a1"_s, u"b1"_s, 1}}));
}

TEST(AutoHotwordTriggerStore, KeepsTheNewest240)
{
    QJsonArray stored;
    // The times run from 1000 for p0 down to 761 for p239, so the list is already full and sorted
    // newest first.
    for (int i = 0; i < 240; ++i) {
        stored.append(Trigger {u"p%1"_s.arg(i), u"r%1"_s.arg(i), double(1000 - i)}.toJson());
    }
    SharedSettingKeys::defaults().set(AutoHotwordKeys::triggers.key(),
                                      json::toCompactBytes(stored));
    // This 241st entry is the newest and pushes out p239, which leaves p238 with time 762 at the
    // end.
    AutoHotwordTriggerStore::append({{u"北经"_s, u"北京"_s}}, at(5000));
    const auto triggers = AutoHotwordTriggerStore::triggers();
    ASSERT_EQ(triggers.size(), 240);
    EXPECT_EQ(triggers.first().pattern, u"北经"_s);
    EXPECT_EQ(triggers.last().pattern, u"p238"_s) << "the oldest fell off";
}

TEST(AutoHotwordTriggerStore, UnreadableDataIsEmptyAndReplaced)
{
    // Without updatedAt the entry cannot be read, so the list counts as empty and the next append
    // begins a new one.
    SharedSettingKeys::defaults().set(AutoHotwordKeys::triggers.key(),
                                      QByteArray(R"([{"pattern":"a","replacement":"b"}])"));
    EXPECT_TRUE(AutoHotwordTriggerStore::triggers().isEmpty());
    AutoHotwordTriggerStore::append({{u"北经"_s, u"北京"_s}}, at(10));
    EXPECT_EQ(AutoHotwordTriggerStore::triggers().size(), 1);
    AutoHotwordTriggerStore::append({{u"中"_s, u"中国"_s}}, at(20));
    EXPECT_EQ(AutoHotwordTriggerStore::triggers().size(), 1) << "inadmissible: nothing written";
}

} // namespace
