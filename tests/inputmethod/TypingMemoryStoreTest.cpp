/*
 * Runs TypingMemoryStore against real files and settings, covering file names per user, strict
 * decoding, accepting, locking and clearing. The shared fixture builds stores whose callbacks
 * append to its own fields, so a test can compare what was passed on with what ended up on disk. A
 * typical test writes a suggestions file, calls the store, then decodes the file again or compares
 * its bytes. The locking test also starts a child process, whose body is defined here, to hold the
 * same lock from outside.
 */
#include "inputmethod/TypingMemoryStore.h"

#include "dictionary/DictionaryPhraseStore.h"
#include "foundation/FileLock.h"
#include "foundation/Paths.h"
#include "platform/UserDefaults.h"
#include "support/ChildProcess.h"
#include "support/NamedCases.h"
#include "support/PrintQString.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace velliper::test {
namespace {

using Suggestion = TypingMemorySuggestion;

// Dereferences the parsed date unchecked, so the text must be one that parseDate accepts, such as
// 2025-03-01T09:30:00Z; an empty optional here would be undefined behaviour.
QDateTime utc(const char* text)
{
    return *Suggestion::parseDate(QString::fromLatin1(text));
}

// Both dates are fixed, so suggestions built from the same arguments compare equal, and comparing
// whole entries after accepting also shows that their dates were left alone.
Suggestion suggestion(const QString& text, const QString& trigger, qint64 count = 3,
                      const QString& status = u"suggested"_s)
{
    return {text, trigger, count, utc("2025-03-01T09:30:00Z"), utc("2025-03-02T10:00:00Z"), status};
}

// A file that cannot be opened gives the same empty array as an empty file, so use
// QFileInfo::exists where the difference matters.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns void because ASSERT_TRUE needs that. A failure leaves this helper but not the calling
// test, which goes on with the file unwritten.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

class TypingMemoryTest : public ::testing::Test
{
protected:
    UserDefaults& defaults() { return UserDefaults::appGroupOrStandard(); }

    // The callbacks capture the fixture, so the store must not outlive it. They stand in for the
    // dictionary and the learned memory; a learned entry is noted as trigger|text|count, for
    // example nihao|你好|3.
    TypingMemoryStore makeStore()
    {
        TypingMemoryStore::Dependencies deps;
        deps.acceptSuggestionsIntoDictionary = [this](const std::vector<Suggestion>& batch) {
            accepted.insert(accepted.end(), batch.begin(), batch.end());
            ++dictionaryCalls;
        };
        deps.recordLearnedComposition
            = [this](const QString& trigger, const QString& text, qint64 count) {
                  learned << trigger + u'|' + text + u'|' + QString::number(count);
              };
        deps.clearLearnedCompositionMemory = [this](const QString& text) { forgotten << text; };
        return TypingMemoryStore(deps);
    }

    void writeSuggestions(const TypingMemoryStore& store, const std::vector<Suggestion>& list)
    {
        // The path depends on the current user, so set the user ID before calling this.
        writeFile(*store.suggestionsFilePath(), Suggestion::encodeList(list));
    }

    std::vector<Suggestion> accepted;
    // Counted apart from the entries, to tell one batch of two from two batches of one.
    int dictionaryCalls = 0;
    QStringList learned;
    QStringList forgotten;
};

// ---- scope and files -------------------------------------------------------------------------

struct ScopeCase : NamedCase
{
    // nullopt leaves the account key unset, which is a different case from storing a blank ID.
    std::optional<QString> userID;
    QString scope;
};

class ScopeTest : public TypingMemoryTest, public ::testing::WithParamInterface<ScopeCase>
{
};

TEST_P(ScopeTest, NamesTheFilesAndTheConsentKey)
{
    if (GetParam().userID)
        defaults().set(u"account.currentUserID"_s, *GetParam().userID);
    const TypingMemoryStore store = makeStore();
    const QString scope = GetParam().scope;
    EXPECT_EQ(store.currentUserScope(), scope);
    const QString folder = paths::dataHome() + u"/group.com.norvessa.velliper.app/TypingMemory/"_s;
    EXPECT_EQ(store.recordsFilePath(), folder + u"typing-memory-"_s + scope + u".jsonl"_s);
    EXPECT_EQ(store.suggestionsFilePath(),
              folder + u"typing-memory-suggestions-"_s + scope + u".json"_s);

    // The key ends in the scope, so having been prompted is remembered per user: for a signed-out
    // user it is mac.typingMemory.fullTextLearningPrompted.anonymous.
    EXPECT_TRUE(store.shouldPromptForFullTextLearningConsent());
    defaults().set(u"mac.typingMemory.fullTextLearningPrompted."_s + scope, true);
    EXPECT_FALSE(store.shouldPromptForFullTextLearningConsent());
}

// The ID is trimmed first, and nothing left means anonymous. Letters, digits, hyphens and
// underscores stay, also outside ASCII, and other characters become one underscore apiece: ../x
// turns into three underscores and x, so an ID cannot lead out of the folder. The emoji takes two
// UTF-16 units but still yields a single underscore, which a loop over QChar would get wrong.
INSTANTIATE_TEST_SUITE_P(
    Users, ScopeTest,
    ::testing::Values(ScopeCase {{"SignedOut"}, std::nullopt, u"anonymous"_s},
                      ScopeCase {{"OnlySpaces"}, u"  \n "_s, u"anonymous"_s},
                      ScopeCase {{"Punctuation"}, u"u-1.2/3"_s, u"u-1_2_3"_s},
                      ScopeCase {{"Chinese"}, u"张三"_s, u"张三"_s},
                      ScopeCase {{"FullWidthDigits"}, u"１２３_x"_s, u"１２３_x"_s},
                      ScopeCase {{"TrimmedThenInnerSpace"}, u" a b "_s, u"a_b"_s},
                      ScopeCase {{"OneUnderscorePerCharacter"}, u"a😀b"_s, u"a_b"_s},
                      ScopeCase {{"PathSeparators"}, u"../x"_s, u"___x"_s}),
    CaseName());

TEST_F(TypingMemoryTest, ConsentIsNotAskedOnceLearningIsOn)
{
    const TypingMemoryStore store = makeStore();
    defaults().set(u"mac.typingMemory.fullTextLearningEnabled"_s, true);
    EXPECT_FALSE(store.shouldPromptForFullTextLearningConsent());
    // The prompt returns when learning is switched off, because the prompted key was not set in
    // this test.
    defaults().set(u"mac.typingMemory.fullTextLearningEnabled"_s, false);
    EXPECT_TRUE(store.shouldPromptForFullTextLearningConsent());
}

TEST_F(TypingMemoryTest, RecordsBaseCanBeGiven)
{
    TypingMemoryStore::Dependencies deps;
    // Replaces the default location under the data home, group folder included; TypingMemory is
    // still appended to it.
    deps.recordsBaseDirectory = currentHome() + u"/base"_s;
    const TypingMemoryStore store(deps);
    EXPECT_EQ(store.recordsDirectory(), currentHome() + u"/base/TypingMemory"_s);
}

// ---- decoding ----------------------------------------------------------------------------------

struct DecodeCase : NamedCase
{
    const char* json;
    qint64 pending; // -1: not decodable
};

class DecodeTest : public TypingMemoryTest, public ::testing::WithParamInterface<DecodeCase>
{
};

// Checks the static decoder and the store on the same bytes, so that both agree on what is
// readable. The last line shows that counting leaves the file as it was, even when it cannot be
// decoded.
TEST_P(DecodeTest, IsStrict)
{
    const TypingMemoryStore store = makeStore();
    writeFile(*store.suggestionsFilePath(), GetParam().json);
    EXPECT_EQ(Suggestion::decodeList(GetParam().json).has_value(), GetParam().pending >= 0);
    // The store reports an unreadable file as zero pending suggestions, so the -1 of such a case
    // is raised to 0 here.
    EXPECT_EQ(store.pendingLocalSuggestionCount(), std::max<qint64>(GetParam().pending, 0));
    EXPECT_EQ(readFile(*store.suggestionsFilePath()), QByteArray(GetParam().json));
}

// Builds one JSON entry by joining adjacent string literals, so the arguments must be literals
// themselves. The count goes in without quotes: "2" gives a number, while "\"2\"" gives a JSON
// string for the case that must fail.
#define ENTRY(first, count, status)                                                                \
    R"({"text":"你好","trigger":"nihao","count":)" count R"(,"firstSeenAt":")" first               \
    R"(","lastSeenAt":"2025-03-01T09:30:00Z","status":")" status R"("})"

// Valid holds two readable entries but expects 1, since the accepted one is not pending.
// FractionalSeconds puts a good entry before a bad one and expects -1: a single bad entry rejects
// the whole list instead of being skipped.
INSTANTIATE_TEST_SUITE_P(
    Files, DecodeTest,
    ::testing::Values(
        DecodeCase {{"Valid"},
                    "[" ENTRY("2025-03-01T09:30:00Z", "2",
                              "suggested") "," ENTRY("2025-03-01T09:30:00Z", "2", "accepted") "]",
                    1},
        DecodeCase {
            {"OffsetDate"}, "[" ENTRY("2025-03-01T17:30:00+08:00", "2", "suggested") "]", 1},
        DecodeCase {
            {"OtherStatusNotCounted"}, "[" ENTRY("2025-03-01T09:30:00Z", "2", "ignored") "]", 0},
        DecodeCase {{"Empty"}, "[]", 0},
        DecodeCase {{"FractionalSeconds"},
                    "[" ENTRY("2025-03-01T09:30:00Z", "2", "suggested") "," ENTRY(
                        "2025-03-01T09:30:00.5Z", "2", "suggested") "]",
                    -1},
        DecodeCase {{"NoTimeZone"}, "[" ENTRY("2025-03-01T09:30:00", "2", "suggested") "]", -1},
        DecodeCase {
            {"ImpossibleDate"}, "[" ENTRY("2025-02-30T09:30:00Z", "2", "suggested") "]", -1},
        DecodeCase {
            {"CountAsText"}, "[" ENTRY("2025-03-01T09:30:00Z", "\"2\"", "suggested") "]", -1},
        DecodeCase {
            {"FractionalCount"}, "[" ENTRY("2025-03-01T09:30:00Z", "2.5", "suggested") "]", -1},
        DecodeCase {
            {"MissingStatus"},
            R"([{"text":"a","trigger":"a","count":1,"firstSeenAt":"2025-03-01T09:30:00Z","lastSeenAt":"2025-03-01T09:30:00Z"}])",
            -1},
        DecodeCase {{"NotAnArray"}, R"({"text":"a"})", -1}, DecodeCase {{"NotJson"}, "[", -1}),
    CaseName());

TEST_F(TypingMemoryTest, EncodingRoundTripsInUtc)
{
    const std::vector<Suggestion> list {suggestion(u"你好"_s, u"nihao"_s, 4)};
    const QByteArray bytes = Suggestion::encodeList(list);
    EXPECT_TRUE(bytes.contains("\"firstSeenAt\":\"2025-03-01T09:30:00Z\"")) << bytes.constData();
    EXPECT_EQ(Suggestion::decodeList(bytes), list);
    // An offset is converted, not dropped: 17:30 at +08:00 is 09:30 in UTC.
    EXPECT_EQ(Suggestion::formatDate(utc("2025-03-01T17:30:00+08:00")), u"2025-03-01T09:30:00Z"_s);
}

// ---- accepting -------------------------------------------------------------------------------

TEST_F(TypingMemoryTest, AcceptsUsableSuggestionsInPlace)
{
    TypingMemoryStore store = makeStore();
    writeSuggestions(store,
                     {
                         suggestion(u"  你好 \n"_s, u"Ni Hao"_s, 3),
                         suggestion(u"旧词"_s, u"jiuci"_s, 5, u"accepted"_s),
                         suggestion(u"一二"_s, u"12"_s, 2), // trigger normalises to nothing
                         suggestion(u"   "_s, u"kong"_s, 2),
                         suggestion(u"世界"_s, u"shijie"_s, 9, u"dismissed"_s),
                         suggestion(u"桥岚"_s, u"qiaolan"_s, 1),
                     });
    // The first and last of the six are taken. The others fail in turn: already accepted, a
    // trigger of digits that normalises to nothing, a text of spaces, and a dismissed status.
    EXPECT_EQ(store.acceptPendingLocalSuggestions(), 2);

    const auto after = Suggestion::decodeList(readFile(*store.suggestionsFilePath()));
    ASSERT_TRUE(after);
    // Accepted entries are saved in cleaned form, with the text trimmed and Ni Hao turned into
    // nihao. The rest keep their place and content, so the three spaces are still there.
    const std::vector<Suggestion> expected {
        suggestion(u"你好"_s, u"nihao"_s, 3, u"accepted"_s),
        suggestion(u"旧词"_s, u"jiuci"_s, 5, u"accepted"_s),
        suggestion(u"一二"_s, u"12"_s, 2),
        suggestion(u"   "_s, u"kong"_s, 2),
        suggestion(u"世界"_s, u"shijie"_s, 9, u"dismissed"_s),
        suggestion(u"桥岚"_s, u"qiaolan"_s, 1, u"accepted"_s),
    };
    EXPECT_EQ(*after, expected);
    ASSERT_EQ(accepted.size(), 2u);
    EXPECT_EQ(accepted[0], expected[0]);
    EXPECT_EQ(dictionaryCalls, 1) << "one call for all of them";
    EXPECT_EQ(learned, (QStringList {u"nihao|你好|3"_s, u"qiaolan|桥岚|1"_s}));
    // The two unusable entries keep the status suggested, so they still count as pending although
    // accepting will pass them over again.
    EXPECT_EQ(store.pendingLocalSuggestionCount(), 2);

    // Nothing left to accept: the file is not rewritten.
    const QByteArray before = readFile(*store.suggestionsFilePath());
    const QDateTime modified = QFileInfo(*store.suggestionsFilePath()).lastModified();
    // Without the pause a rewrite could fall on the same timestamp and go unnoticed by the check
    // of the modification time.
    QThread::msleep(20);
    EXPECT_EQ(store.acceptPendingLocalSuggestions(), 0);
    EXPECT_EQ(readFile(*store.suggestionsFilePath()), before);
    EXPECT_EQ(QFileInfo(*store.suggestionsFilePath()).lastModified(), modified);
}

TEST_F(TypingMemoryTest, UndecodableFileIsNeitherAcceptedNorOverwritten)
{
    TypingMemoryStore store = makeStore();
    writeFile(*store.suggestionsFilePath(), "not json");
    // An unreadable file counts as nothing to accept; writing a fresh list over it would destroy
    // whatever it still holds.
    EXPECT_EQ(store.acceptPendingLocalSuggestions(), 0);
    EXPECT_EQ(readFile(*store.suggestionsFilePath()), QByteArray("not json"));
    EXPECT_TRUE(accepted.empty());
}

TEST_F(TypingMemoryTest, SharedStepAddsCustomPhrasesWithClampedPriority)
{
    // With no callbacks set, the store uses its own dictionary step, which writes to
    // DictionaryPhraseStore; that is why the test reads the phrases back from there.
    TypingMemoryStore::Dependencies deps; // the dictionary step of the shared instance
    TypingMemoryStore store(deps);
    writeSuggestions(
        store, {suggestion(u"你好"_s, u"nihao"_s, 0), suggestion(u"桥岚"_s, u"qiaolan"_s, 20)});
    EXPECT_EQ(store.acceptPendingLocalSuggestions(), 2);
    std::map<QString, std::pair<qint64, qint64>> stored;
    for (const DictionaryEntry& entry : DictionaryPhraseStore::entries(true)) {
        EXPECT_EQ(entry.source, u"typing_memory"_s);
        EXPECT_FALSE(entry.isDisabled);
        EXPECT_FALSE(entry.isAutoHotword);
        stored[entry.trigger + u'|' + entry.phraseText] = {entry.priority, entry.usageCount};
    }
    // The priority is the count held between 1 and 8, while the usage count keeps the raw value: a
    // count of 0 gives priority 1 and usage 0, a count of 20 gives 8 and 20.
    EXPECT_EQ(stored,
              (std::map<QString, std::pair<qint64, qint64>> {{u"nihao|你好"_s, {1, 0}},
                                                             {u"qiaolan|桥岚"_s, {8, 20}}}));

    // Offered again (a save that failed): merged into the same phrase, not added twice.
    writeSuggestions(store, {suggestion(u"你好"_s, u"nihao"_s, 2)});
    EXPECT_EQ(store.acceptPendingLocalSuggestions(), 1);
    EXPECT_EQ(DictionaryPhraseStore::entries(true).size(), 2u);
}

// The input method's side: takes the lock, leaves a marker, rewrites the file with one more
// suggestion after a pause, then releases.
VELLIPER_CHILD_MAIN(typing_memory_writer)
{
    const QString path = arguments.value(0);
    // The name must be the one the store locks, the file's path plus .lock, or the two processes
    // would not exclude each other.
    const FileLock lock(path + u".lock"_s);
    if (!lock.held())
        return 2;
    // Created once the lock is held, so a parent that sees the marker knows the lock is taken. The
    // pause after it gives the parent time to start accepting while the lock is still held.
    QFile marker(path + u".locked"_s);
    marker.open(QIODevice::WriteOnly);
    marker.close();
    QThread::msleep(300);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 3;
    auto list = Suggestion::decodeList(file.readAll());
    file.close();
    if (!list)
        return 4;
    list->push_back(suggestion(u"新词"_s, u"xinci"_s, 2));
    // Written while the lock is still in scope; it is released when the function returns, so a
    // waiting process finds the longer list.
    paths::writeFileAtomically(path, Suggestion::encodeList(*list));
    return 0;
}

TEST_F(TypingMemoryTest, AcceptWaitsForTheInputMethodsWrite)
{
    TypingMemoryStore store = makeStore();
    writeSuggestions(store, {suggestion(u"你好"_s, u"nihao"_s, 3)});
    const auto writer = startChild(u"typing_memory_writer"_s, {*store.suggestionsFilePath()});
    // Accepting before the marker exists could win the lock ahead of the child, and the test would
    // then fail by chance.
    ASSERT_TRUE(waitUntil(
        [&] { return QFile::exists(*store.suggestionsFilePath() + u".locked"_s); }, 10000));

    // The count of 2 proves the wait: reading before the child's write would find a single
    // suggestion and return 1. It also shows that the file is read after the lock is obtained, not
    // before.
    EXPECT_EQ(store.acceptPendingLocalSuggestions(), 2);
    ASSERT_TRUE(writer->waitForFinished(10000));
    EXPECT_EQ(writer->exitCode(), 0);
    const auto after = Suggestion::decodeList(readFile(*store.suggestionsFilePath()));
    ASSERT_TRUE(after);
    EXPECT_EQ(*after,
              (std::vector<Suggestion> {suggestion(u"你好"_s, u"nihao"_s, 3, u"accepted"_s),
                                        suggestion(u"新词"_s, u"xinci"_s, 2, u"accepted"_s)}));
}

// ---- clearing --------------------------------------------------------------------------------

TEST_F(TypingMemoryTest, ClearDeletesBothFilesAndTheSessionKeysOnly)
{
    TypingMemoryStore store = makeStore();
    writeSuggestions(
        store, {suggestion(u"甲"_s, u"jia"_s), suggestion(u"乙"_s, u"yi"_s, 1, u"accepted"_s)});
    writeFile(*store.recordsFilePath(), "{}\n");
    for (const char16_t* key :
         {TypingMemoryStore::kCurrentSessionIDKey, TypingMemoryStore::kCurrentSessionAppBundleIDKey,
          TypingMemoryStore::kCurrentSessionLastWriteAtKey})
        defaults().set(QString::fromUtf16(key), u"x"_s);
    defaults().set(u"mac.typingMemory.fullTextLearningEnabled"_s, true);
    defaults().set(u"mac.typingMemory.fullTextLearningPrompted.anonymous"_s, true);

    EXPECT_TRUE(store.clearLocalRecords());
    EXPECT_FALSE(QFileInfo::exists(*store.recordsFilePath()));
    EXPECT_FALSE(QFileInfo::exists(*store.suggestionsFilePath()));
    // Texts are forgotten whatever their status, in file order. They stand nowhere but in the
    // suggestions file, so the store has to read it before deleting it.
    EXPECT_EQ(forgotten, (QStringList {u"甲"_s, u"乙"_s}));
    EXPECT_FALSE(defaults().contains(u"mac.typingMemory.currentSessionID"_s));
    EXPECT_FALSE(defaults().contains(u"mac.typingMemory.currentSessionAppBundleID"_s));
    EXPECT_FALSE(defaults().contains(u"mac.typingMemory.currentSessionLastWriteAt"_s));
    // The learning switch and the prompted mark are the user's choices, not records, so clearing
    // must leave them; otherwise the user would be asked for consent again.
    EXPECT_TRUE(defaults().boolValue(u"mac.typingMemory.fullTextLearningEnabled"_s));
    EXPECT_TRUE(defaults().boolValue(u"mac.typingMemory.fullTextLearningPrompted.anonymous"_s));

    // Nothing to clear is a success too.
    EXPECT_TRUE(store.clearLocalRecords());
}

TEST_F(TypingMemoryTest, ClearReportsAFileThatCouldNotBeDeleted)
{
    TypingMemoryStore store = makeStore();
    // A folder where the records file should be cannot be unlinked.
    QDir().mkpath(*store.recordsFilePath() + u"/inside"_s);
    writeSuggestions(store, {suggestion(u"甲"_s, u"jia"_s)});
    // The result is false, yet the suggestions file must be gone: one failed deletion does not
    // spare the other file. The inner folder keeps the blocking one from being empty, so removing
    // it as a directory would fail too.
    EXPECT_FALSE(store.clearLocalRecords());
    EXPECT_FALSE(QFileInfo::exists(*store.suggestionsFilePath()));
}

// The temporary copies a writer killed inside its write left hold the user's words too: whoever
// takes the file's lock (accepting, clearing) removes them, and only them.
TEST_F(TypingMemoryTest, CopiesOfDeadWritersGoWhenTheFileIsLocked)
{
    TypingMemoryStore store = makeStore();
    const QString path = *store.suggestionsFilePath();
    const QString folder = QFileInfo(path).path();
    // One copy is a complete list and the other is cut off after its first byte, so removal cannot
    // depend on whether a copy decodes.
    const auto plantCopies = [&] {
        writeFile(path + u".tmp-Dead01"_s,
                  Suggestion::encodeList({suggestion(u"丙"_s, u"bing"_s)}));
        writeFile(path + u".tmp-Dead02"_s, "[");
    };
    // Lists the temporary copies of both files, since the records and suggestions files share this
    // folder.
    const auto copies = [&] {
        QStringList found;
        for (const QString& name : QDir(folder).entryList(QDir::Files)) {
            if (paths::isTemporaryCopyName(name))
                found << name;
        }
        return found;
    };
    // Belongs to the records file, whose lock is not the one taken here, so a living writer might
    // still be using such a copy.
    writeFile(*store.recordsFilePath() + u".tmp-Other1"_s, "not ours to take");

    writeSuggestions(store, {suggestion(u"甲"_s, u"jia"_s)});
    plantCopies();
    // The 1 comes from the real file; the suggestion inside the complete copy is thrown away with
    // it and not accepted.
    EXPECT_EQ(store.acceptPendingLocalSuggestions(), 1);
    EXPECT_EQ(copies(),
              QStringList {QFileInfo(*store.recordsFilePath()).fileName() + u".tmp-Other1"_s});

    plantCopies();
    // With the suggestions file itself gone, clearing must still remove the copies, or the words
    // in them would remain on disk after a reported success.
    QFile::remove(path);
    EXPECT_TRUE(store.clearLocalRecords());
    // The records copy outlasts clearing as well, although clearing does delete the records file.
    EXPECT_EQ(copies(),
              QStringList {QFileInfo(*store.recordsFilePath()).fileName() + u".tmp-Other1"_s});
}

} // namespace
} // namespace velliper::test
