// The two voice stores that keep audio beside an "index.json": the recovery store and the
// diagnostic store.
#include "RecordsTestSupport.h"
#include "foundation/Json.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Paths.h"
#include "foundation/Uuid.h"
#include "records/DiagnosticVoiceStore.h"
#include "records/VoiceRecoveryStore.h"
#include "support/ChildProcess.h"
#include "support/NetworkTestSupport.h"

#include <QJsonArray>
#include <QRandomGenerator>
#include <QThread>

#include <csignal>
#include <future>
#include <gtest/gtest.h>
#include <thread>

using namespace velliper;
using test::caseFolder;
using test::fileNames;
using test::readBytes;
using test::writeBytes;

namespace {

// The fill byte tells recordings apart when contents are compared, as with pcm(64000, 1) against
// pcm(16000, 2). The expectations below treat 32000 bytes as one second of audio, so the byte
// count also fixes the expected duration.
QByteArray pcm(qsizetype bytes, char fill = 7)
{
    return QByteArray(bytes, fill);
}

// Reads the index straight from disk, past the store, so that a test sees what was written and not
// what the store makes of it. Text that does not parse, or whose top level is not an array, gives
// an empty array, so a size check fails instead of crashing.
QJsonArray indexArray(const QString& folder)
{
    return QJsonDocument::fromJson(readBytes(folder + QStringLiteral("/index.json"))).array();
}

// gtest builds a new fixture object for each test. The folder must stay declared before the store,
// because members are initialised in declaration order and the store is built from that path.
class RecoveryStoreTest : public ::testing::Test
{
protected:
    QString folder = caseFolder(QStringLiteral("VoiceRecovery"));
    VoiceRecoveryStore store {folder};

    // ASSERT macros need a function returning void, so a failed save is recorded with EXPECT and a
    // default item is handed back; the test then goes on with empty fields. The default 3200 bytes
    // stand for a tenth of a second.
    VoiceRecoveryItem save(const QString& session, qsizetype bytes = 3200)
    {
        auto item
            = store.save(pcm(bytes), session, VoiceOutputMode::Translation, QStringLiteral("英语"));
        EXPECT_TRUE(item);
        return item.value_or(VoiceRecoveryItem {});
    }
};

} // namespace

TEST_F(RecoveryStoreTest, EmptyRecordingTouchesNothing)
{
    EXPECT_FALSE(store.save({}, QStringLiteral("s"), VoiceOutputMode::OralTranscript, {}));
    // The fixture has already built the store, so this also shows that building one does not
    // create its folder.
    EXPECT_FALSE(QFileInfo::exists(folder));
    // An empty recording is turned away without being counted as a failed save, so no failure
    // event may be queued for it.
    EXPECT_TRUE(test::queuedEvents(QStringLiteral("mac_voice_recovery_save_failed")).empty());
}

TEST_F(RecoveryStoreTest, SaveKeepsTheAudioAndDescribesIt)
{
    const QByteArray audio = pcm(32000, 3);
    const auto item = store.save(audio, QStringLiteral("S-1"), VoiceOutputMode::WrittenCleanup,
                                 QStringLiteral("日语"));
    ASSERT_TRUE(item);
    EXPECT_TRUE(parseUuid(item->id));
    EXPECT_EQ(item->id, item->id.toUpper());
    EXPECT_EQ(item->audioFilename, item->id + QStringLiteral(".pcm"));
    EXPECT_EQ(item->audioBytes, 32000);
    // 32000 bytes at 32000 bytes per second give exactly 1.0, which a double holds without
    // rounding, so plain equality works.
    EXPECT_EQ(item->audioSeconds, 1.0);
    EXPECT_EQ(item->retryCount, 0);
    EXPECT_EQ(store.audioData(*item), audio);
    EXPECT_EQ(store.item(item->id), item);
    // The mask picks the read bits of group and others. Both must be clear, since the file holds a
    // person's speech.
    EXPECT_EQ(QFileInfo(folder + u'/' + item->audioFilename).permissions()
                  & (QFile::ReadGroup | QFile::ReadOther),
              0);

    const auto events = test::queuedEvents(QStringLiteral("mac_voice_recovery_saved"));
    // This has to be an ASSERT: the lines after it index events[0], which would be out of range on
    // an empty list.
    ASSERT_EQ(events.size(), 1u);
    // Event values are text, so the duration is compared in its printed form with three decimals.
    EXPECT_EQ(events[0].value(QStringLiteral("audio_seconds")), QStringLiteral("1.000"));
    EXPECT_EQ(events[0].value(QStringLiteral("audio_bytes")), QStringLiteral("32000"));
    EXPECT_EQ(events[0].value(QStringLiteral("mode")), QStringLiteral("writtenCleanup"));
    EXPECT_EQ(events[0].value(QStringLiteral("recovery_id")), item->id);
    EXPECT_EQ(events[0].value(QStringLiteral("recording_session_id")), QStringLiteral("S-1"));

    const QJsonObject stored = indexArray(folder).at(0).toObject();
    // The nine keys are id, sessionID, mode, targetLanguage, audioFilename, audioBytes,
    // audioSeconds, createdAt and retryCount. A field added to the stored record changes this
    // count.
    EXPECT_EQ(stored.keys().size(), 9);
    EXPECT_EQ(stored.value(QStringLiteral("mode")).toString(), QStringLiteral("writtenCleanup"));
}

// S0 to S20 are saved against a limit of 20 records. S0 must lose both its record and its audio,
// S1 to S20 must keep theirs, and position 0 of the index holds the newest, S20.
TEST_F(RecoveryStoreTest, TwentyFirstSaveDropsExactlyTheOldestAudio)
{
    QList<VoiceRecoveryItem> saved;
    for (int i = 0; i < 21; ++i)
        saved.append(save(QStringLiteral("S%1").arg(i)));
    const QJsonArray index = indexArray(folder);
    EXPECT_EQ(index.size(), 20);
    EXPECT_EQ(index.at(0).toObject().value(QStringLiteral("id")).toString(), saved.last().id);
    EXPECT_FALSE(QFile::exists(folder + u'/' + saved.first().audioFilename));
    for (int i = 1; i < 21; ++i)
        EXPECT_TRUE(QFile::exists(folder + u'/' + saved[i].audioFilename)) << i;
    EXPECT_FALSE(store.item(saved.first().id));
    EXPECT_EQ(fileNames(folder).size(), 21); // 20 recordings and the index
}

// The two saves under one session stay separate records with their own ids, and the lookup takes
// the later one even with another session saved between them. Session names are matched with
// regard to case, so "SAME" finds nothing.
TEST_F(RecoveryStoreTest, LatestItemOfASessionIsTheNewest)
{
    const auto first = save(QStringLiteral("same"));
    save(QStringLiteral("other"));
    const auto second = save(QStringLiteral("same"));
    EXPECT_EQ(store.latestItem(QStringLiteral("same"))->id, second.id);
    EXPECT_NE(first.id, second.id);
    EXPECT_FALSE(store.latestItem(QStringLiteral("SAME")));
}

// The stored count is 0 while the caller's copy says 5. The result is 6 and not 1, so the count is
// taken from the copy handed in, and a caller holding an old copy overwrites what the index says.
TEST_F(RecoveryStoreTest, MarkRetryCountsFromTheGivenCopy)
{
    auto item = save(QStringLiteral("r"));
    item.retryCount = 5;
    const auto counted = store.markRetry(item);
    ASSERT_TRUE(counted);
    EXPECT_EQ(counted->retryCount, 6);
    EXPECT_EQ(store.item(item.id)->retryCount, 6);

    VoiceRecoveryItem unknown = item;
    unknown.id = QStringLiteral("NOT-THERE");
    const QByteArray before = readBytes(folder + QStringLiteral("/index.json"));
    // For an id the index does not hold, the item comes back as it was given, which is a value and
    // not a failure. The unchanged index bytes show that no record was added for it.
    EXPECT_EQ(store.markRetry(unknown), unknown);
    EXPECT_EQ(readBytes(folder + QStringLiteral("/index.json")), before);
}

TEST_F(RecoveryStoreTest, DeleteRemovesRecordAndAudioAndIgnoresUnknownIds)
{
    const auto kept = save(QStringLiteral("k"));
    const auto removed = save(QStringLiteral("d"));
    const QByteArray before = readBytes(folder + QStringLiteral("/index.json"));
    // Deleting an unknown id reports success, because the record is absent afterwards as asked.
    // Callers therefore cannot use the result to learn whether there was something to delete.
    EXPECT_TRUE(store.deleteItem(QStringLiteral("NOT-THERE")));
    EXPECT_EQ(readBytes(folder + QStringLiteral("/index.json")), before);

    EXPECT_TRUE(store.deleteItem(removed.id));
    EXPECT_FALSE(store.item(removed.id));
    EXPECT_FALSE(QFile::exists(folder + u'/' + removed.audioFilename));
    // The caller still holds the removed item with its file name. Asking for its audio must give
    // an empty result now that the file is gone.
    EXPECT_FALSE(store.audioData(removed));
    EXPECT_TRUE(store.item(kept.id));
}

TEST_F(RecoveryStoreTest, ListsEveryRecordNewestFirstAndAnnouncesEachDeletion)
{
    EXPECT_TRUE(store.items().isEmpty());
    const auto older = save(QStringLiteral("a"));
    const auto newer = save(QStringLiteral("b"));
    EXPECT_EQ(store.items(), (QList<VoiceRecoveryItem> {newer, older}));

    QStringList announced;
    QObject context;
    NotificationCenter::shared().observe(
        QString::fromUtf16(VoiceRecoveryStore::kDidDeleteNotification), &context,
        [&](const Notification& n) {
            announced << n.userInfo.value(QStringLiteral("id")).toString();
        });
    store.deleteItem(QStringLiteral("NOT-THERE"));
    store.deleteItem(older.id);
    // The thread builds its own store over the same folder, so the fixture's store is not shared
    // between threads. Joining at once keeps the captured references valid and fixes the order of
    // the two deletions.
    std::thread([&] { VoiceRecoveryStore(folder).deleteItem(newer.id); }).join();
    // The one on another thread was announced there: delivered here by the event loop.
    EXPECT_TRUE(test::waitUntil([&] { return announced.size() == 2; }, 5000));
    // Two ids in order of deletion also prove that the unknown id was not announced: it would have
    // come first and spoilt the comparison.
    EXPECT_EQ(announced, (QStringList {older.id, newer.id}));
    EXPECT_TRUE(store.items().isEmpty());
}

// The item comes from a real save and only its file name is changed, to one that climbs out of the
// folder with "..". A file is written outside beforehand, so that the refusal is not owed to there
// being nothing to read.
TEST_F(RecoveryStoreTest, AudioOfAFileNameOutsideTheFolderIsRefused)
{
    writeBytes(caseFolder(QStringLiteral("outside.pcm")), "secret");
    VoiceRecoveryItem forged = save(QStringLiteral("f"));
    forged.audioFilename = QStringLiteral("../outside.pcm");
    EXPECT_FALSE(store.audioData(forged));
}

// One record without "retryCount" among good ones: the others stay readable, the next save keeps
// them and the original file is kept aside.
TEST_F(RecoveryStoreTest, BadRecordAmongGoodOnesCostsOnlyItself)
{
    const auto a = save(QStringLiteral("a"));
    const auto b = save(QStringLiteral("b"));
    QJsonArray index = indexArray(folder);
    // Position 0 is the newest record, b. Its copy gets an id of its own, so the missing
    // "retryCount" is the one thing that makes the record unreadable.
    QJsonObject broken = index.at(0).toObject();
    broken.remove(QStringLiteral("retryCount"));
    broken.insert(QStringLiteral("id"), QStringLiteral("BROKEN"));
    index.append(broken);
    const QByteArray damaged = QJsonDocument(index).toJson();
    writeBytes(folder + QStringLiteral("/index.json"), damaged);

    EXPECT_TRUE(store.item(a.id));
    EXPECT_TRUE(store.item(b.id));
    EXPECT_FALSE(store.item(QStringLiteral("BROKEN")));
    const auto c = save(QStringLiteral("c"));
    // The three records are a, b and c. The broken one is not carried into the new index; it lives
    // on in "index.json.bad", which must match the damaged file byte for byte.
    EXPECT_EQ(indexArray(folder).size(), 3);
    EXPECT_TRUE(store.item(a.id) && store.item(b.id) && store.item(c.id));
    EXPECT_EQ(readBytes(folder + QStringLiteral("/index.json.bad")), damaged);
}

// The name becomes the suffix of the generated test's name, so it must differ from case to case.
// The contents are written to the index as they stand.
struct DamagedIndexCase
{
    const char* name;
    QByteArray contents;
};

// Deriving from the recovery fixture brings in its folder, store and save helper, while
// WithParamInterface adds GetParam, which TEST_P needs.
class DamagedRecoveryIndexTest : public RecoveryStoreTest,
                                 public ::testing::WithParamInterface<DamagedIndexCase>
{
};

// An index with nothing usable in it reads as empty and does not block recording. After the next
// save the new index holds just that recording, and the earlier bytes are found unchanged under
// the ".bad" name.
TEST_P(DamagedRecoveryIndexTest, ReadsEmptyAndIsKeptAsideOnTheNextSave)
{
    writeBytes(folder + QStringLiteral("/index.json"), GetParam().contents);
    EXPECT_FALSE(store.latestItem(QStringLiteral("x")));
    const auto item = save(QStringLiteral("after"));
    EXPECT_EQ(indexArray(folder).size(), 1);
    EXPECT_EQ(readBytes(folder + QStringLiteral("/index.json.bad")), GetParam().contents);
}

// The cases fail at different depths: text that does not parse, valid JSON that is not an array, a
// record with fields of the wrong type, and two records complete but for one value. In those two,
// the unknown mode or the count outside the range must be the sole reason for refusal.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedRecoveryIndexTest,
    ::testing::Values(DamagedIndexCase {"truncated", "[{\"id\": \"A\""},
                      DamagedIndexCase {"object", "{\"id\": \"A\"}"},
                      DamagedIndexCase {"wrong_type", "[{\"id\": 5, \"retryCount\": \"x\"}]"},
                      DamagedIndexCase {"unknown_mode",
                                        "[{\"audioBytes\":2,\"audioFilename\":\"A.pcm\","
                                        "\"audioSeconds\":0,\"createdAt\":1,\"id\":\"A\","
                                        "\"mode\":\"shouting\",\"retryCount\":0,\"sessionID\":"
                                        "\"s\",\"targetLanguage\":\"\"}]"},
                      // Rounds to -2^63 as a double: refused all the same.
                      DamagedIndexCase {"count_below_64_bits",
                                        "[{\"audioBytes\":2,\"audioFilename\":\"A.pcm\","
                                        "\"audioSeconds\":0,\"createdAt\":1,\"id\":\"A\","
                                        "\"mode\":\"aiWriting\",\"retryCount\":"
                                        "-9223372036854775809,\"sessionID\":"
                                        "\"s\",\"targetLanguage\":\"\"}]"}),
    [](const auto& info) { return std::string(info.param.name); });

// Number forms are judged by value and not by spelling: 2.0 is accepted as the whole number 2, and
// 1 as a duration in seconds. The fraction .125 is one eighth, which binary holds exactly, so the
// date can be compared with plain equality.
TEST_F(RecoveryStoreTest, AcceptsAnIndexWithFractionalDatesAndWholeNumbers)
{
    writeBytes(folder + QStringLiteral("/index.json"),
               "[{\"audioBytes\":2.0,\"audioFilename\":\"A.pcm\",\"audioSeconds\":1,"
               "\"createdAt\":762000000.125,\"id\":\"A\",\"mode\":\"aiWriting\",\"retryCount\":0,"
               "\"sessionID\":\"s\",\"targetLanguage\":\"\"}]");
    const auto item = store.item(QStringLiteral("A"));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->createdAt.secondsSinceReferenceDate(), 762000000.125);
    EXPECT_EQ(item->mode, VoiceOutputMode::AIWriting);
    EXPECT_EQ(item->audioBytes, 2);
}

// The index outgrows the size limit while the audio stays below it: the index write fails on its
// own, for root as well.
TEST_F(RecoveryStoreTest, FailedIndexWriteFailsTheSaveAndLeavesNoOrphan)
{
    test::TwoRoutes service; // the failure is uploaded at once
    service.primary.setRoute(QStringLiteral("POST"), QStringLiteral("api/telemetry/events"),
                             {200, {}, {}});
    // The character takes three bytes in UTF-8, so each record adds about 9000 bytes. Four records
    // come to some 36000 bytes, well above the limit of 16384, while an audio file has only 1000.
    const QString longLanguage(3000, u'语');
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(store.save(pcm(1000), QStringLiteral("s%1").arg(i),
                               VoiceOutputMode::Translation, longLanguage));
    const QByteArray before = readBytes(folder + QStringLiteral("/index.json"));
    const QStringList filesBefore = fileNames(folder);
    // Guards the premise of the test: with an index below the limit, the save further down would
    // succeed and prove nothing.
    ASSERT_GT(before.size(), 16 * 1024);
    {
        // The limit lives as long as this block, so the comparisons that follow run without it.
        test::FileSizeLimit limit(16 * 1024);
        EXPECT_FALSE(store.save(pcm(1000), QStringLiteral("failing"), VoiceOutputMode::Translation,
                                longLanguage));
    }
    EXPECT_EQ(readBytes(folder + QStringLiteral("/index.json")), before);
    // The audio of the failing save fits under the limit and could have been written before the
    // index failed. An equal file list means that neither it nor a temporary copy stayed behind.
    EXPECT_EQ(fileNames(folder), filesBefore);
    EXPECT_FALSE(store.latestItem(QStringLiteral("failing")));
    const auto events
        = test::uploadedEvents(service.primary, QStringLiteral("mac_voice_recovery_save_failed"));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].value(QStringLiteral("recording_session_id")), QStringLiteral("failing"));
    EXPECT_EQ(events[0].value(QStringLiteral("audio_bytes")), QStringLiteral("1000"));
    EXPECT_EQ(events[0].value(QStringLiteral("mode")), QStringLiteral("translation"));
    // Four events for the four saves made before the limit: the failing save must not be reported
    // as saved as well.
    EXPECT_EQ(
        test::uploadedEvents(service.primary, QStringLiteral("mac_voice_recovery_saved")).size(),
        4u);
}

// Both operations have to rewrite the index of about 36000 bytes, which the limit of 16384
// prevents. They must report failure and leave the record, its count and its audio as they were.
TEST_F(RecoveryStoreTest, FailedIndexWriteFailsRetryAndDeleteAndChangesNothing)
{
    const QString longLanguage(3000, u'语');
    QList<VoiceRecoveryItem> items;
    for (int i = 0; i < 4; ++i)
        items.append(*store.save(pcm(1000), QStringLiteral("s%1").arg(i),
                                 VoiceOutputMode::Translation, longLanguage));
    const QByteArray before = readBytes(folder + QStringLiteral("/index.json"));
    {
        test::FileSizeLimit limit(16 * 1024);
        EXPECT_FALSE(store.markRetry(items[0]));
        EXPECT_FALSE(store.deleteItem(items[1].id));
    }
    EXPECT_EQ(readBytes(folder + QStringLiteral("/index.json")), before);
    EXPECT_EQ(store.item(items[0].id)->retryCount, 0);
    EXPECT_TRUE(store.item(items[1].id));
    // The audio survives the failed delete. This is why a delete may remove the file only after
    // the index without the record has been written: the other order would leave a record pointing
    // at nothing.
    EXPECT_EQ(store.audioData(items[1]), pcm(1000));
}

TEST_F(RecoveryStoreTest, FolderThatCannotBeMadeFailsTheSave)
{
    test::TwoRoutes service;
    // A plain file at the folder's own path makes it impossible to create the directory there, and
    // this works without changing permissions.
    writeBytes(folder, "a file in the way");
    EXPECT_FALSE(store.save(pcm(10), QStringLiteral("s"), VoiceOutputMode::OralTranscript, {}));
    // The unscripted route refuses the upload: the event stays queued.
    EXPECT_EQ(test::queuedEvents(QStringLiteral("mac_voice_recovery_save_failed")).size(), 1u);
    // One POST shows that an upload was tried, so the event above is still queued because the
    // upload failed and not because none was made.
    EXPECT_EQ(
        service.primary.requests(QStringLiteral("POST"), QStringLiteral("api/telemetry/events"))
            .size(),
        1);
}

// The two halves depend on their order. A file at the data folder's path first forces the
// fallback; once it is removed, the same call must return to the data folder, so the fallback is
// not remembered.
TEST(RecoveryStoreLocation, DataFolderOrPrivateTemporaryFolder)
{
    // No data folder to be had: the private temporary folder, never a shared one.
    const QString dataFolder = paths::dataHome() + QStringLiteral("/桥岚输入法");
    writeBytes(dataFolder, "in the way");
    const QString fallback = VoiceRecoveryStore::defaultDirectory();
    EXPECT_EQ(fallback,
              paths::privateTemporaryDirectory() + QStringLiteral("/桥岚输入法/VoiceRecovery"));
    EXPECT_TRUE(fallback.startsWith(paths::cacheHome()));

    QFile::remove(dataFolder);
    EXPECT_EQ(VoiceRecoveryStore::defaultDirectory(),
              dataFolder + QStringLiteral("/VoiceRecovery"));
}

// ---- a save killed half-way -------------------------------------------------------------------

VELLIPER_CHILD_MAIN(recovery_saver)
{
    // The loop has no exit: the parent ends this process with SIGKILL. The audio length runs from
    // 64000 to 70000 bytes in steps of 1000.
    VoiceRecoveryStore store(arguments.value(0));
    for (int i = 0;; ++i)
        store.save(QByteArray(64000 + (i % 7) * 1000, char(i)), QStringLiteral("child-%1").arg(i),
                   VoiceOutputMode::OralTranscript, QStringLiteral("语言"));
}

TEST_F(RecoveryStoreTest, KilledSaveLeavesAReadableIndex)
{
    for (int round = 0; round < 6; ++round) {
        auto child = test::startChild(QStringLiteral("recovery_saver"), {folder});
        // The first round waits for the first index to appear. Later rounds pass at once, because
        // the index of the earlier writer is still in the folder.
        ASSERT_TRUE(test::waitUntil(
            [&] { return QFile::exists(folder + QStringLiteral("/index.json")); }, 20000));
        // The pause is 20 to 139 milliseconds, since bounded(120) gives 0 to 119, so the kills
        // land at differing points of the writer's loop.
        QThread::msleep(20 + QRandomGenerator::global()->bounded(120));
        ::kill(pid_t(child->processId()), SIGKILL);
        child->waitForFinished(10000);

        // Loads through the index file itself, which also tells whether it was damaged; a store's
        // queries would show a damaged index merely as missing records.
        const auto loaded = VoiceIndexFile(folder).load<VoiceRecoveryItem>();
        EXPECT_FALSE(loaded.damaged) << "round " << round;
        EXPECT_FALSE(loaded.items.isEmpty());
        EXPECT_LE(loaded.items.size(), 20);
        // A kill may leave audio without a record but not a record without audio. That holds if
        // the audio is written before the index naming it, and dropped audio is deleted after the
        // index that no longer names it.
        for (const auto& item : loaded.items)
            EXPECT_TRUE(QFile::exists(folder + u'/' + item.audioFilename)) << "round " << round;
    }
}

// ---- diagnostic store -------------------------------------------------------------------------

namespace {

// As in the recovery fixture, the folder is declared first because the store is built from it.
class DiagnosticStoreTest : public ::testing::Test
{
protected:
    QString folder = caseFolder(QStringLiteral("DiagnosticVoice"));
    DiagnosticVoiceStore store {folder};

    // The default texts have 4 and 6 characters, which the event checks below rely on. Nothing is
    // returned, so the tests learn the outcome from the folder, the records and the events.
    void save(const QByteArray& original, std::optional<QByteArray> processed = std::nullopt,
              const QString& raw = QStringLiteral("你好世界"),
              const QString& session = QStringLiteral("S"))
    {
        store.save(original, processed, QStringLiteral("mac"), QStringLiteral("mac_voice"), session,
                   VoiceOutputMode::OralTranscript, QString(), raw, QStringLiteral("你好，世界。"));
    }
};

} // namespace

TEST_F(DiagnosticStoreTest, WithoutProcessedAudioBothFilesHoldTheOriginal)
{
    // Processed audio that is absent and processed audio that is present but empty must have the
    // same effect: the original bytes are written to both files.
    for (const auto& processed :
         {std::optional<QByteArray>(), std::optional<QByteArray>(QByteArray())}) {
        save(pcm(32000, 1), processed);
        const auto item = store.items(1).value(0);
        EXPECT_EQ(readBytes(folder + u'/' + item.audioFilename), pcm(32000, 1));
        EXPECT_EQ(readBytes(folder + u'/' + *item.processedAudioFilename), pcm(32000, 1));
        EXPECT_EQ(item.audioBytes, 32000);
        EXPECT_EQ(item.processedAudioBytes, 32000);
        EXPECT_EQ(item.audioSeconds, 1.0);
        EXPECT_EQ(item.processedAudioSeconds, 1.0);
    }
    const auto events = test::queuedEvents(QStringLiteral("mac_diagnostic_voice_saved"));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].value(QStringLiteral("audio_seconds")), QStringLiteral("1.000"));
    EXPECT_EQ(events[0].value(QStringLiteral("processed_audio_seconds")), QStringLiteral("1.000"));
    // Lengths count characters and not bytes: the four characters of the raw text would be 12
    // bytes in UTF-8.
    EXPECT_EQ(events[0].value(QStringLiteral("raw_text_len")), QStringLiteral("4"));
    EXPECT_EQ(events[0].value(QStringLiteral("output_text_len")), QStringLiteral("6"));
    EXPECT_EQ(events[0].size(), 9 + 2); // the recorder adds client_ts and event_id
}

TEST_F(DiagnosticStoreTest, EmptyOriginalDoesNothing)
{
    // The original decides alone: the 10 bytes of processed audio given here do not cause a save.
    save({}, pcm(10));
    EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST_F(DiagnosticStoreTest, ProcessedAudioIsKeptAsGiven)
{
    save(pcm(64000, 1), pcm(16000, 2), QStringLiteral("三个字"));
    const auto item = store.items(20).value(0);
    EXPECT_EQ(item.processedAudioBytes, 16000);
    // 16000 of 32000 bytes per second give 0.5. The processed duration comes from the processed
    // bytes and not from the original, which lasts two seconds here.
    EXPECT_EQ(item.processedAudioSeconds, 0.5);
    EXPECT_EQ(readBytes(folder + u'/' + *item.processedAudioFilename), pcm(16000, 2));
    EXPECT_EQ(item.audioFilename, item.id + QStringLiteral("-original.pcm"));
    EXPECT_EQ(test::queuedEvents(QStringLiteral("mac_diagnostic_voice_saved"))[0].value(
                  QStringLiteral("raw_text_len")),
              QStringLiteral("3"));
}

// S0 is dropped and S1 to S20 remain, newest first. Each of the 20 records owns two files, which
// with the index makes 41; asking for 50 records gives no more than the 20 kept.
TEST_F(DiagnosticStoreTest, TwentyFirstSaveDropsBothFilesOfTheOldest)
{
    for (int i = 0; i < 21; ++i)
        save(pcm(100 + i), pcm(50 + i), QStringLiteral("t"), QStringLiteral("S%1").arg(i));
    const auto items = store.items(50);
    EXPECT_EQ(items.size(), 20);
    EXPECT_EQ(items.first().sessionID, QStringLiteral("S20"));
    EXPECT_EQ(items.last().sessionID, QStringLiteral("S1"));
    EXPECT_EQ(fileNames(folder).size(), 41);
}

TEST_F(DiagnosticStoreTest, ReportPayloadAndArchiveOfARecordWithoutProcessedAudio)
{
    writeBytes(folder + QStringLiteral("/OLD-original.pcm"), pcm(40));
    // This record has none of the three processed fields. It must still load, unlike a recovery
    // record without its retry count.
    writeBytes(folder + QStringLiteral("/index.json"),
               R"([{"audioBytes":40,"audioFilename":"OLD-original.pcm","audioSeconds":0.00125,
                 "createdAt":10.5,"id":"OLD","mode":"oralTranscript","outputText":"",
                 "platform":"mac","rawText":"r","sessionID":"s","source":"mac_voice",
                 "targetLanguage":""}])");
    const QJsonObject payload = store.metadataPayload(20).at(0).toObject();
    // All 15 keys are present even for such a record: the missing processed values are reported as
    // an empty name, 0 bytes and 0 seconds.
    EXPECT_EQ(payload.keys().size(), 15);
    EXPECT_EQ(payload.value(QStringLiteral("processed_audio_filename")).toString(), QString());
    EXPECT_EQ(payload.value(QStringLiteral("processed_audio_bytes")).toInteger(), 0);
    EXPECT_EQ(payload.value(QStringLiteral("processed_audio_seconds")).toDouble(), 0.0);
    EXPECT_EQ(payload.value(QStringLiteral("session_id")).toString(), QStringLiteral("s"));
    // The store counts seconds from the start of 2001, the payload from 1970. The distance is
    // 978307200 seconds, so 10.5 becomes 978307210.5.
    EXPECT_EQ(payload.value(QStringLiteral("created_at")).toDouble(), 978307210.5);
    const auto files = store.archiveFiles(20);
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files[0].path, QStringLiteral("audio/OLD-original.pcm"));
}

TEST_F(DiagnosticStoreTest, ArchiveSkipsMissingAndEmptyFilesAndKeepsOriginalFirst)
{
    save(pcm(100, 1), pcm(60, 2), QStringLiteral("a"), QStringLiteral("older"));
    save(pcm(80, 3), pcm(40, 4), QStringLiteral("b"), QStringLiteral("newer"));
    const auto items = store.items(20);
    // Records come newest first, so items[1] is the older one. One file is missing and another is
    // empty, each in a different record, so both records still have one file to offer.
    QFile::remove(folder + u'/' + items[1].audioFilename); // the older original, by hand
    writeBytes(folder + u'/' + *items[0].processedAudioFilename, {}); // the newer processed, empty

    const auto files = store.archiveFiles(20);
    QStringList paths;
    for (const auto& file : files)
        paths << file.path;
    EXPECT_EQ(paths,
              (QStringList {QStringLiteral("audio/") + items[0].audioFilename,
                            QStringLiteral("audio/") + *items[1].processedAudioFilename}));
    // The newest record alone gives one member, its original, because its processed file has just
    // been emptied.
    EXPECT_EQ(store.archiveFiles(1).size(), 1);
}

TEST_F(DiagnosticStoreTest, BadRecordAmongGoodOnesCostsOnlyItself)
{
    save(pcm(10), std::nullopt, QStringLiteral("a"), QStringLiteral("A"));
    QJsonArray index = indexArray(folder);
    QJsonObject broken = index.at(0).toObject();
    broken.insert(QStringLiteral("audioBytes"), QStringLiteral("ten"));
    // The broken copy goes to the front, where the newest record belongs, so reading must carry on
    // past a bad first entry.
    index.prepend(broken);
    const QByteArray damaged = QJsonDocument(index).toJson();
    writeBytes(folder + QStringLiteral("/index.json"), damaged);
    EXPECT_EQ(store.items(20).size(), 1);
    save(pcm(10), std::nullopt, QStringLiteral("b"), QStringLiteral("B"));
    EXPECT_EQ(store.items(20).size(), 2);
    EXPECT_EQ(readBytes(folder + QStringLiteral("/index.json.bad")), damaged);
}

TEST_F(DiagnosticStoreTest, FailedIndexWriteIsAFailedSaveWithoutOrphans)
{
    test::TwoRoutes service;
    service.primary.setRoute(QStringLiteral("POST"), QStringLiteral("api/telemetry/events"),
                             {200, {}, {}});
    // The raw text is stored in the index, so 3000 characters of three bytes add about 9000 bytes
    // per record. The index passes the limit of 16384 while the audio of 1000 bytes stays below
    // it.
    const QString longText(3000, u'字');
    for (int i = 0; i < 4; ++i)
        save(pcm(1000), std::nullopt, longText, QStringLiteral("s%1").arg(i));
    const QStringList filesBefore = fileNames(folder);
    {
        test::FileSizeLimit limit(16 * 1024);
        save(pcm(1000), std::nullopt, longText, QStringLiteral("failing"));
    }
    EXPECT_EQ(fileNames(folder), filesBefore);
    EXPECT_EQ(store.items(20).size(), 4);
    // One failed save is reported twice under different names: once for the index and once for the
    // save as a whole, which carries the session.
    EXPECT_EQ(test::uploadedEvents(service.primary, QStringLiteral("diagnostic_voice_index_failed"))
                  .size(),
              1u);
    const auto failed
        = test::uploadedEvents(service.primary, QStringLiteral("mac_diagnostic_voice_save_failed"));
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].value(QStringLiteral("recording_session_id")), QStringLiteral("failing"));
    EXPECT_EQ(
        test::uploadedEvents(service.primary, QStringLiteral("mac_diagnostic_voice_saved")).size(),
        4u);
}

// With a file at the group folder's path the store falls back to the application's data folder.
// After its removal the same call picks the group folder, so the choice is made anew on each call.
TEST(DiagnosticStoreLocation, AppGroupContainerFirst)
{
    const QString group = paths::dataHome() + QStringLiteral("/group.com.norvessa.velliper.app");
    writeBytes(group, "in the way");
    EXPECT_EQ(DiagnosticVoiceStore::defaultDirectory(),
              paths::dataHome() + QStringLiteral("/桥岚输入法/DiagnosticVoice"));
    QFile::remove(group);
    EXPECT_EQ(DiagnosticVoiceStore::defaultDirectory(), group + QStringLiteral("/DiagnosticVoice"));
}
