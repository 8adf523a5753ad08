/*
 * Seeds the shared dictionary store, runs phrase upserts and queries against it, and checks both
 * the stored rows and the JSON snapshot written for the input method. A test usually goes from
 * seeded entries through the phrase store to the snapshot store, then reads the file back on its
 * own. Two further tests encode phrases in memory without touching the store. The exact counts
 * rely on a test starting with an empty shared store and data folder. One test also runs a child
 * process and kills it in the middle of a write.
 */
#include "dictionary/DictionaryPhraseStore.h"

#include "DictionaryTestSupport.h"
#include "core/UsageTelemetry.h"
#include "dictionary/InputMethodDictionarySnapshotStore.h"
#include "dictionary/SharedDictionaryModel.h"
#include "foundation/Json.h"
#include "foundation/Paths.h"
#include "foundation/Uuid.h"
#include "platform/ModelContext.h"
#include "support/ChildProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <csignal>
#include <gtest/gtest.h>
#include <map>

using namespace Qt::StringLiterals;

namespace velliper::test {
namespace {

using Type = DictionaryEntry::EntryType;

// The helpers read the snapshot with plain Qt classes, so the assertions judge the bytes on disk
// and not the snapshot store's own view of them.
class DictionaryPhraseStoreTest : public ::testing::Test
{
protected:
    static QString snapshotFile()
    {
        return paths::dataHome() + u"/桥岚输入法/InputMethod/InputMethodDictionarySnapshot.json"_s;
    }

    // An absent file, broken JSON and a root that is not an array all come back as an empty array.
    // A result of size 0 therefore proves nothing by itself; callers expect a definite content or
    // check the file separately.
    static QJsonArray readSnapshot()
    {
        QFile file(snapshotFile());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).array();
    }

    // Keeps the order of the phrases, so comparing the result also checks the sorting.
    static QStringList texts(const std::vector<DictionaryPhrase>& phrases)
    {
        QStringList result;
        for (const auto& phrase : phrases)
            result << phrase.text;
        return result;
    }
};

TEST_F(DictionaryPhraseStoreTest, UpsertNormalisesTheTriggerAndUpdatesTheSameKey)
{
    const QUuid first = QUuid::createUuid();
    DictionaryPhraseStore::upsertCustomPhrase(first, u"Ni Hao!"_s, u"你好"_s, 5, 2, false,
                                              u"typing_memory"_s, false);
    // The id is new, but "NIHAO" and "Ni Hao!" both reduce to "nihao" and the text matches once
    // its trailing spaces are trimmed. The call must therefore change the first row, which keeps
    // its id. The negative priority and usage count are stored as 0.
    DictionaryPhraseStore::upsertCustomPhrase(QUuid::createUuid(), u"NIHAO"_s, u"你好  "_s, -4, -1,
                                              true, u"typing_memory"_s, false);
    const auto entries = storedEntries();
    ASSERT_EQ(entries.size(), 1u);
    const DictionaryEntry& entry = *entries[0];
    EXPECT_EQ(entry.id, first);
    EXPECT_EQ(entry.trigger, u"nihao"_s);
    EXPECT_EQ(entry.phraseText, u"你好"_s);
    EXPECT_EQ(entry.priority, 0);
    EXPECT_EQ(entry.usageCount, 0);
    EXPECT_TRUE(entry.isDisabled);
    EXPECT_EQ(entry.source, u"typing_memory"_s);

    const QJsonArray snapshot = readSnapshot();
    ASSERT_EQ(snapshot.size(), 1) << "rewritten after every upsert, disabled phrases included";
    EXPECT_EQ(snapshot[0].toObject()[u"trigger"_s].toString(), u"nihao"_s);
}

// Finds the row by id although both trigger and text change. The aliases still spell the old word
// and are kept all the same, whereas PersistentHotwordStore clears them when the term changes.
TEST_F(DictionaryPhraseStoreTest, UpsertMatchedByIdKeepsAliasesAndTheAutoHotwordMark)
{
    DictionaryEntry learned = makeEntry(u"旧词"_s);
    learned.trigger = u"jiuci"_s;
    learned.isAutoHotword = true;
    learned.pronunciationAliasesText = uR"([["jiu","ci"]])"_s;
    learned.pronunciationAliasAttemptCount = 1;
    seedDictionary({learned});

    DictionaryPhraseStore::upsertCustomPhrase(learned.id, u"xinci"_s, u"新词"_s, 1, 1, false,
                                              u"typing_memory"_s, false);
    const auto entries = storedEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]->phraseText, u"新词"_s);
    EXPECT_EQ(entries[0]->trigger, u"xinci"_s);
    EXPECT_TRUE(entries[0]->isAutoHotword);
    EXPECT_EQ(entries[0]->pronunciationAliasesText, uR"([["jiu","ci"]])"_s);
    EXPECT_EQ(entries[0]->createdAt, learned.createdAt);
    // The seeded time is the fixed 1700000000 from makeEntry, so a stamp taken from the clock
    // during the upsert is later.
    EXPECT_GT(entries[0]->modifiedAt, learned.modifiedAt);
}

// The first pair has a trigger from which no key remains once ideographs, the space and digits are
// gone. The second has a usable trigger but a text that is only white space. Either one alone is
// enough to refuse the upsert.
TEST_F(DictionaryPhraseStoreTest, UpsertWithoutAKeyOrTermDoesNothing)
{
    for (const auto& [trigger, text] :
         {std::pair {u"北京 123"_s, u"北京"_s}, std::pair {u"beijing"_s, u" \n"_s}})
        DictionaryPhraseStore::upsertCustomPhrase(QUuid::createUuid(), trigger, text, 0, 0, false,
                                                  u"typing_memory"_s, false);
    EXPECT_TRUE(storedEntries().empty());
    // A refused upsert must not even write an empty snapshot; an explicit save of an empty
    // dictionary does write one.
    EXPECT_FALSE(QFileInfo::exists(snapshotFile()));
}

TEST_F(DictionaryPhraseStoreTest, PhrasesAreEnabledFirstNewestFirstThenByText)
{
    std::vector<DictionaryEntry> entries;
    const auto add = [&](const QString& text, double modified, bool disabled) {
        DictionaryEntry e = makeEntry(text);
        e.modifiedAt = at(modified);
        e.isDisabled = disabled;
        entries.push_back(e);
    };
    add(u"d-old"_s, 10, true);
    add(u"e-new"_s, 30, false);
    // Added before "a-tie" with the same time, so the expected order can only come from comparing
    // the texts.
    add(u"b-tie"_s, 20, false);
    add(u"a-tie"_s, 20, false);
    add(u"c-new"_s, 40, true);
    DictionaryEntry blank = makeEntry(u"  "_s);
    blank.modifiedAt = at(5);
    entries.push_back(blank);
    // Keeps makeEntry's time of 1700000000, the newest here. If replacements were let through,
    // this one would come first in entries(true).
    DictionaryEntry replacement = makeEntry(u"not a phrase"_s, Type::Replacement);
    entries.push_back(replacement);
    seedDictionary(entries);

    EXPECT_EQ(texts(DictionaryPhraseStore::phrases(true)),
              QStringList({u"e-new"_s, u"a-tie"_s, u"b-tie"_s, u"c-new"_s, u"d-old"_s}));
    EXPECT_EQ(texts(DictionaryPhraseStore::phrases(false)),
              QStringList({u"e-new"_s, u"a-tie"_s, u"b-tie"_s}));
    // Unlike phrases(), this order does not put enabled entries first: the disabled "c-new" at 40
    // comes before the enabled "e-new" at 30. The count is the five named phrases plus the blank
    // one.
    const auto all = DictionaryPhraseStore::entries(true);
    ASSERT_EQ(all.size(), 6u) << "custom phrases only, blank ones included";
    EXPECT_EQ(all.front().phraseText, u"c-new"_s) << "newest modification first";
}

TEST_F(DictionaryPhraseStoreTest, SnapshotHoldsEveryFieldWithUpperCaseIdsAndUnixSeconds)
{
    DictionaryEntry entry = makeEntry(u"人工智能 a/b \"q\""_s);
    entry.trigger = u"rgzn"_s;
    entry.priority = 7;
    entry.usageCount = 9007199254740993; // beyond a double's integers
    entry.source = u"app"_s;
    entry.modifiedAt = at(1712345678.123456);
    entry.pronunciationAliasesText = uR"([["ren","gong","zhi","neng"]])"_s;
    DictionaryEntry noAliases = makeEntry(u"无别名"_s);
    // Alias text that does not parse must become an empty array in the snapshot, without failing
    // the save or dropping the phrase.
    noAliases.pronunciationAliasesText = u"{broken"_s;
    noAliases.isDisabled = true;
    seedDictionary({entry, noAliases});

    InputMethodDictionarySnapshotStore::save(DictionaryPhraseStore::phrases(true));
    QFile file(snapshotFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_FALSE(bytes.contains('\n')) << "compact";
    const QJsonArray array = QJsonDocument::fromJson(bytes).array();
    ASSERT_EQ(array.size(), 2);

    const QJsonObject first = array[0].toObject();
    // Pins the number of keys, so a field added to the snapshot fails here until this test covers
    // it.
    EXPECT_EQ(first.keys().size(), 9);
    // QUuid prints lower-case digits, hence the conversion before comparing.
    EXPECT_EQ(first[u"id"_s].toString(), entry.id.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(first[u"trigger"_s].toString(), u"rgzn"_s);
    EXPECT_EQ(first[u"text"_s].toString(), u"人工智能 a/b \"q\""_s);
    EXPECT_EQ(first[u"pronunciationAliases"_s].toArray(),
              QJsonArray({QJsonArray({u"ren"_s, u"gong"_s, u"zhi"_s, u"neng"_s})}));
    EXPECT_EQ(first[u"priority"_s].toInteger(), 7);
    // Needs toInteger on this side and an integer written on the other; a trip through a double
    // would give 9007199254740992.
    EXPECT_EQ(first[u"usageCount"_s].toInteger(), 9007199254740993);
    // Compared as a JSON value because toBool would also turn an absent or non-boolean field into
    // false.
    EXPECT_EQ(first[u"disabled"_s], QJsonValue(false));
    EXPECT_EQ(first[u"source"_s].toString(), u"app"_s);
    EXPECT_EQ(first[u"modifiedAt"_s].toDouble(), 1712345678.123456);

    const QJsonObject second = array[1].toObject();
    EXPECT_EQ(second[u"pronunciationAliases"_s].toArray(), QJsonArray());
    EXPECT_EQ(second[u"disabled"_s], QJsonValue(true));

    EXPECT_EQ(QFileInfo(snapshotFile()).permissions() & (QFile::ReadOther | QFile::WriteOther),
              QFile::Permissions());
    EXPECT_EQ(QDir(QFileInfo(snapshotFile()).path()).entryList(QDir::Files),
              QStringList({u"InputMethodDictionarySnapshot.json"_s}))
        << "no temporary file left behind";
}

TEST(InputMethodDictionarySnapshotEncodingTest, AnyTextAndTimeReadsBackUnchanged)
{
    // Covers what JSON must escape (quotes, backslashes, control characters) and what may stand as
    // it is, such as the slash, a character outside the 16-bit range and a line separator.
    const QString texts[] = {u"quote \" backslash \\ slash /"_s, u"\u0001\u001f\b\f\n\r\t"_s,
                             u"😀 emoji \u2028 separators \u00e9"_s};
    // The values are compared exactly below, so the encoder has to write enough digits for a
    // double to survive. They include a negative time with a fraction and one small enough to call
    // for an exponent.
    const double times[] = {1712345678.123456, 1700000000, 0.1, -62135596800.5, 1e-7};
    std::vector<DictionaryPhrase> phrases;
    for (const auto& text : texts) {
        for (double time : times) {
            DictionaryPhrase phrase = DictionaryPhrase::fromEntry(makeEntry(text));
            phrase.trigger = text;
            phrase.source = text;
            phrase.modifiedAt = time;
            phrases.push_back(phrase);
        }
    }
    QJsonParseError error;
    const QJsonArray array
        = QJsonDocument::fromJson(InputMethodDictionarySnapshotStore::encode(phrases), &error)
              .array();
    // Checked before the array, since a failed parse yields an empty document and would otherwise
    // show up only as a wrong size.
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    ASSERT_EQ(array.size(), qsizetype(phrases.size()));
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QJsonObject object = array[i].toObject();
        EXPECT_EQ(object[u"text"_s].toString(), phrases[size_t(i)].text);
        EXPECT_EQ(object[u"trigger"_s].toString(), phrases[size_t(i)].trigger);
        EXPECT_EQ(object[u"source"_s].toString(), phrases[size_t(i)].source);
        EXPECT_EQ(object[u"modifiedAt"_s].toDouble(), phrases[size_t(i)].modifiedAt);
    }
}

TEST(InputMethodDictionarySnapshotEncodingTest, ANonFiniteDateFailsTheEncoding)
{
    for (const double time : {qQNaN(), qInf(), -qInf()}) {
        // The first phrase is valid, so the path "[1].modifiedAt" proves that the error names the
        // element at fault and not just the field.
        std::vector<DictionaryPhrase> phrases {DictionaryPhrase::fromEntry(makeEntry(u"好"_s)),
                                               DictionaryPhrase::fromEntry(makeEntry(u"坏"_s))};
        phrases[1].modifiedAt = time;
        try {
            InputMethodDictionarySnapshotStore::encode(phrases);
            // Reached only when encode returns normally, which would let a non-finite number
            // through.
            ADD_FAILURE() << time << " was encoded";
        } catch (const JsonEncodingError& e) {
            EXPECT_EQ(e.code(), JsonEncodingError::kInvalidValue) << time;
            EXPECT_EQ(e.path(), u"[1].modifiedAt"_s) << time;
        }
    }
}

// A snapshot the encoder refuses leaves the previous file, and says so.
TEST_F(DictionaryPhraseStoreTest, ASnapshotThatCannotBeWrittenIsRecordedAndKeepsThePreviousFile)
{
    const auto snapshotBytes = [] {
        QFile file(snapshotFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    seedDictionary({makeEntry(u"旧的"_s)});
    ASSERT_TRUE(InputMethodDictionarySnapshotStore::save(DictionaryPhraseStore::phrases(true)));
    const QByteArray before = snapshotBytes();
    // The lambda returns empty bytes for a file it cannot open. Without this check, the later
    // comparison could pass with no snapshot at all on either side.
    ASSERT_TRUE(before.contains("旧的"));

    // The valid phrase stays in front of the bad one, so the encoder meets the failure after it
    // has already handled good data. Nothing of that partial result may reach the file.
    auto phrases = DictionaryPhraseStore::phrases(true);
    phrases.push_back(DictionaryPhrase::fromEntry(makeEntry(u"坏的"_s)));
    phrases.back().modifiedAt = qInf();
    EXPECT_FALSE(InputMethodDictionarySnapshotStore::save(phrases));
    EXPECT_EQ(snapshotBytes(), before) << "no null date, and no file a strict reader refuses";
    EXPECT_EQ(QDir(QFileInfo(snapshotFile()).path()).entryList(QDir::Files),
              QStringList({u"InputMethodDictionarySnapshot.json"_s}));

    // The failure event may still be on its way in the background, so the queue is read only after
    // the wait. The event carries the bare file name, without the folder.
    UsageTelemetry::shared().waitForBackgroundWork(Seconds(30));
    QStringList failures;
    for (const auto& event : UsageTelemetry::shared().diagnosticQueue()) {
        if (event.eventType == u"input_method_snapshot_write_failed"_s)
            failures << event.attributes.value(u"file"_s);
    }
    EXPECT_EQ(failures, QStringList {u"InputMethodDictionarySnapshot.json"_s});
}

// One way to damage a row: the name becomes the test's suffix, so it must hold only characters
// GoogleTest accepts there, and the assignment is spliced into an UPDATE statement.
struct DamagedTime
{
    const char* name;
    const char* assignment; // SQL
};

class DamagedStoredTime : public DictionaryPhraseStoreTest,
                          public ::testing::WithParamInterface<DamagedTime>
{
};

// A stored time no encoder can write (not finite, or beyond what a date holds) reads as absent:
// the row is left out, and the words added after it still reach the input method.
TEST_P(DamagedStoredTime, ReadsAsAbsentAndLaterWordsStillReachTheSnapshot)
{
    // Seeded with a valid time and damaged afterwards directly in the file, so the bad value does
    // not pass through Timestamp on its way in.
    const DictionaryEntry broken = makeEntry(u"坏的"_s);
    seedDictionary({makeEntry(u"旧的"_s), broken});
    ASSERT_EQ(executeOnStoreFile(SharedDictionaryModel::container()->filePath(),
                                 u"UPDATE DictionaryEntry SET "_s
                                     + QString::fromLatin1(GetParam().assignment)
                                     + u" WHERE id = ?"_s,
                                 {uuidString(broken.id)}),
              1);
    EXPECT_EQ(texts(DictionaryPhraseStore::phrases(true)), QStringList {u"旧的"_s});

    DictionaryPhraseStore::upsertCustomPhrase(QUuid::createUuid(), u"xinci"_s, u"新词"_s, 0, 0,
                                              false, u"app"_s, false);
    QStringList written;
    for (const QJsonValue& phrase : readSnapshot())
        written << phrase.toObject().value(u"text"_s).toString();
    // The new word comes first because its upsert time is later than the fixed time of the seeded
    // one. The extra parentheses keep the macro from splitting the braced list at its comma.
    EXPECT_EQ(written, (QStringList {u"新词"_s, u"旧的"_s}));
}

// 9e999 exceeds the range of a double and stands for infinity, while 1e300 is still finite. The
// last case therefore needs a range check on the date, not just a test for finiteness.
INSTANTIATE_TEST_SUITE_P(
    Table, DamagedStoredTime,
    ::testing::Values(DamagedTime {"ModifiedInfinitelyLate", "modifiedAt = 9e999"},
                      DamagedTime {"ModifiedInfinitelyEarly", "modifiedAt = -9e999"},
                      DamagedTime {"CreatedBeyondAnyDate", "createdAt = 1e300"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DictionaryPhraseStoreTest, AnEntryThisVersionCannotReadDoesNotBlockAnUpsertOfItsId)
{
    DictionaryEntry future = makeEntry(u"未来"_s);
    seedDictionary({future, makeEntry(u"其他"_s)});
    // A newer version wrote an entry type this one does not know.
    ASSERT_EQ(
        executeOnStoreFile(SharedDictionaryModel::container()->filePath(),
                           u"UPDATE DictionaryEntry SET entryType = 'laterKind' WHERE id = ?"_s,
                           {uuidString(future.id)}),
        1);
    // The altered row is still in the file and still holds its id, but reading skips it. An upsert
    // that relies on reading alone would take the id for unused.
    ASSERT_EQ(storedEntries().size(), 1u);

    DictionaryPhraseStore::upsertCustomPhrase(future.id, u"weilai"_s, u"未来"_s, 3, 0, false,
                                              u"sync"_s, false);
    // The map folds rows sharing an id into one, but the snapshot's array does not. The two sizes
    // of 2 together show that the upsert left no second readable row behind.
    std::map<QUuid, QString> texts;
    for (const auto& entry : storedEntries())
        texts[entry->id] = entry->phraseText;
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[future.id], u"未来"_s);
    EXPECT_EQ(readSnapshot().size(), 2) << "the snapshot was rewritten with it";
}

// Rewrites the snapshot of a large dictionary until it is killed.
VELLIPER_CHILD_MAIN(snapshot_writer)
{
    // Built once, outside the loop, so the child spends its time saving. The large list makes a
    // write last long enough for a kill to land inside it.
    std::vector<DictionaryPhrase> phrases;
    for (int i = 0; i < 4000; ++i)
        phrases.push_back(DictionaryPhrase::fromEntry(makeEntry(u"词语"_s + QString::number(i))));
    for (;;)
        InputMethodDictionarySnapshotStore::save(phrases);
}

// A writer killed inside its write leaves its temporary copy; the next process that writes into
// the folder takes it away, and the snapshot stays whole throughout.
TEST_F(DictionaryPhraseStoreTest, CopiesOfKilledSnapshotWritersGoWithTheNextWrite)
{
    const QString folder = QFileInfo(snapshotFile()).path();
    // Hidden files are listed too, so a temporary copy whose name starts with a dot is also found.
    const auto copies = [&] {
        QStringList found;
        for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
            if (paths::isTemporaryCopyName(name))
                found << name;
        }
        return found;
    };
    // Seeing a copy and killing its writer is a race: the write may finish before the signal
    // arrives, leaving no copy. Further rounds repeat the attempt, and the loop stops at the first
    // copy left behind.
    bool leftACopy = false;
    for (int round = 0; round < 20 && !leftACopy; ++round) {
        auto writer = startChild(u"snapshot_writer"_s);
        QElapsedTimer watchdog;
        watchdog.start();
        // Polls without sleeping to keep the gap between sighting and kill short. It also waits
        // for the snapshot itself, so that at least one complete write is there to be checked
        // afterwards. The watchdog ends a round after 60 seconds.
        while ((copies().isEmpty() || !QFile::exists(snapshotFile()))
               && watchdog.elapsed() < 60000) { }
        ::kill(pid_t(writer->processId()), SIGKILL);
        // The folder is judged only after the child has ended; until then it could still rename or
        // remove its copy.
        writer->waitForFinished(10000);
        leftACopy = !copies().isEmpty();
    }
    ASSERT_TRUE(leftACopy) << "no kill landed inside a write";
    // The kill interrupted a later write, so the file must still hold the full list from an
    // earlier one.
    EXPECT_EQ(readSnapshot().size(), 4000) << "the snapshot itself stays whole";

    seedDictionary({makeEntry(u"新词"_s)});
    EXPECT_TRUE(InputMethodDictionarySnapshotStore::save(DictionaryPhraseStore::phrases(true)));
    EXPECT_EQ(copies(), QStringList());
    EXPECT_EQ(readSnapshot().size(), 1);
}

TEST_F(DictionaryPhraseStoreTest, EmptyDictionaryWritesAnEmptyArray)
{
    InputMethodDictionarySnapshotStore::save(DictionaryPhraseStore::phrases(true));
    QFile file(snapshotFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Compares raw bytes because readSnapshot() would return an empty array for an absent file as
    // well.
    EXPECT_EQ(file.readAll(), QByteArray("[]"));
}

} // namespace
} // namespace velliper::test
