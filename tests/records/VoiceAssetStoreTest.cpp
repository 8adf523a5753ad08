/*
 * Checks the store that keeps voice assets as one JSON file per id in a folder, with an index in
 * memory that answers once it is loaded. Local changes enter through upsert, which stamps
 * modifiedAt and leaves the record pending; pendingForSync hands out copies, and markSynced
 * confirms them by setting syncedAt to modifiedAt. Remote records enter through mergeRemote,
 * already in step. Many tests open a second store on the same folder to see what is really on disk
 * rather than in the first store's index. Failures are provoked by putting a file or folder in the
 * way, and show up as queued events.
 */
#include "records/VoiceAssetStore.h"

#include "RecordsTestSupport.h"
#include "foundation/Json.h"
#include "foundation/Uuid.h"

#include <QJsonArray>
#include <QThread>

#include <gtest/gtest.h>
#include <thread>

using namespace velliper;
using test::caseFolder;
using test::readBytes;
using test::readObject;
using test::writeBytes;

namespace {

// A succeeded dictation with its main fields filled in, so a test changes only what it is about.
// Without an id the store has to create one. The generatedAt argument is in seconds since the
// reference date and drives the order of listings.
VoiceAssetUpsertInput input(std::optional<QString> id = std::nullopt, double generatedAt = 1000)
{
    VoiceAssetUpsertInput in;
    in.id = std::move(id);
    in.accountID = QStringLiteral("user-1");
    in.platform = VoiceAssetPlatform::MacOS;
    in.source = QStringLiteral("mac_voice");
    in.captureSessionID = QStringLiteral("session-1");
    in.mode = QStringLiteral("writtenCleanup");
    in.targetLanguage = QString();
    in.rawTranscript = QStringLiteral("今天下午开会");
    in.processedText = QStringLiteral("今天下午开会。");
    in.displayText = QStringLiteral("今天下午开会。");
    in.assetStatus = VoiceAssetStatus::Succeeded;
    in.audioSeconds = 3.25;
    in.audioRetention = VoiceAssetAudioRetention::DiagnosticRecent;
    in.ingestionStatus = VoiceAssetIngestionStatus::NotStarted;
    in.generatedAt = ReferenceDate::fromSecondsSinceReferenceDate(generatedAt);
    return in;
}

class VoiceAssetStoreTest : public ::testing::Test
{
protected:
    // Must stay declared before store, whose initialiser reads it. The folder does not exist yet:
    // the store creates it on the first write.
    QString folder = caseFolder(QStringLiteral("VoiceAssets"));
    VoiceAssetStore store {folder};

    // Uses the id as it is, so it matches a stored file only for an id the store accepts without
    // trimming.
    QString path(const QString& id) const { return folder + u'/' + id + QStringLiteral(".json"); }
    QStringList ids(const QList<VoiceAssetItem>& items) const
    {
        QStringList out;
        for (const auto& item : items)
            out << item.id;
        return out;
    }
};

// A complete, valid record file, for the decoding cases to damage one key at a time.
QJsonObject validRecord(const QString& id)
{
    // The times matter to the sync tests: modifiedAt is 6 and syncedAt is absent, so the record is
    // pending until a syncedAt of 6 or more is put in.
    VoiceAssetItem item;
    item.id = id;
    item.accountID = QStringLiteral("u");
    item.source = QStringLiteral("voice_input");
    item.captureSessionID = id;
    item.mode = QStringLiteral("oralTranscript");
    item.generatedAt = ReferenceDate::fromSecondsSinceReferenceDate(5);
    item.modifiedAt = ReferenceDate::fromSecondsSinceReferenceDate(6);
    return item.toJson();
}

} // namespace

TEST_F(VoiceAssetStoreTest, UpsertWritesPrettySortedFileAndReadsBackEqual)
{
    const auto stored = store.upsert(input(QStringLiteral("A1")));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->id, QStringLiteral("A1"));
    const QByteArray bytes = readBytes(path(QStringLiteral("A1")));
    // Four spaces of indentation and one key per line.
    EXPECT_TRUE(bytes.contains("\n    \"accountID\": \"user-1\",\n")) << bytes.constData();
    // Keys are in alphabetical order, so the same record gives the same text.
    EXPECT_LT(bytes.indexOf("\"accountID\""), bytes.indexOf("\"assetStatus\""));
    EXPECT_LT(bytes.indexOf("\"audioSeconds\""), bytes.indexOf("\"captureSessionID\""));
    // Absent optional values leave their key out instead of writing null.
    EXPECT_FALSE(bytes.contains("deletedAt"));
    EXPECT_FALSE(bytes.contains("syncedAt"));
    EXPECT_FALSE(bytes.contains("recoveryTaskID"));

    // A new store has no index yet, so equality here proves the file and not the memory of the
    // first store.
    VoiceAssetStore reopened(folder);
    EXPECT_EQ(reopened.item(QStringLiteral("A1")), stored);
    EXPECT_EQ(reopened.list(20, false), QList<VoiceAssetItem> {*stored});
}

// Runs on values whose nearest short decimal form is a different double. Writing too few digits,
// or rounding to milliseconds, would change them.
class ExactDoubleTest : public VoiceAssetStoreTest, public ::testing::WithParamInterface<double>
{
};

TEST_P(ExactDoubleTest, DatesAndLengthsSurviveAFileRoundTripBitForBit)
{
    const double value = GetParam();
    VoiceAssetItem remote;
    remote.id = QStringLiteral("R1");
    remote.mode = QStringLiteral("translation");
    remote.audioSeconds = value;
    remote.generatedAt = ReferenceDate::fromSecondsSinceReferenceDate(value);
    remote.modifiedAt = ReferenceDate::fromSecondsSinceReferenceDate(value);
    remote.deletedAt = ReferenceDate::fromSecondsSinceReferenceDate(value);
    // Merging is used rather than upsert because upsert sets modifiedAt from the clock, while a
    // merge keeps the given times.
    ASSERT_TRUE(store.mergeRemote(remote));

    VoiceAssetStore reopened(folder);
    const auto read = reopened.item(QStringLiteral("R1"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->audioSeconds, value);
    EXPECT_EQ(read->generatedAt.secondsSinceReferenceDate(), value);
    EXPECT_EQ(read->modifiedAt.secondsSinceReferenceDate(), value);
    EXPECT_EQ(read->deletedAt->secondsSinceReferenceDate(), value);
    // The merge itself fills in syncedAt, copying modifiedAt.
    EXPECT_EQ(read->syncedAt->secondsSinceReferenceDate(), value);
    // markSynced compares exactly: the copy read back from disk must still match.
    EXPECT_TRUE(reopened.pendingForSync(10).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Values, ExactDoubleTest,
                         ::testing::Values(0.1, 1.0 / 3.0, 762000000.123456789, 7.62e8 + 1e-6,
                                           -978307200.5, 1e-300, 5e15 + 0.5, 123456789.987654321));

// One change to an otherwise valid record, and whether the store should still load it.
struct DecodingCase
{
    const char* name;
    QString key;
    QJsonValue value; // Undefined removes the key
    bool loads;
};

class StrictDecodingTest : public VoiceAssetStoreTest,
                           public ::testing::WithParamInterface<DecodingCase>
{
};

TEST_P(StrictDecodingTest, OneFilePerCase)
{
    const DecodingCase& c = GetParam();
    QJsonObject record = validRecord(QStringLiteral("D1"));
    if (c.value.isUndefined())
        record.remove(c.key);
    else
        record.insert(c.key, c.value);
    writeBytes(path(QStringLiteral("D1")), QJsonDocument(record).toJson());
    // The second, valid file shows that a damaged one is skipped alone and does not stop the
    // folder from loading.
    writeBytes(path(QStringLiteral("GOOD")),
               QJsonDocument(validRecord(QStringLiteral("GOOD"))).toJson());

    EXPECT_EQ(store.all(true).size(), c.loads ? 2 : 1) << c.name;
    EXPECT_EQ(store.item(QStringLiteral("D1")).has_value(), c.loads) << c.name;
    // A skipped file stays on disk untouched.
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("D1"))));
}

// Has to be Undefined explicitly: a default QJsonValue is null, and a null key is a separate case
// from a missing one.
const QJsonValue kMissing(QJsonValue::Undefined);

// A required key that is missing, null or of the wrong type rejects the record, with no
// conversion: neither 1 nor "true" passes for a flag. Enumerated texts must match exactly,
// including case. Optional keys may be null but not of a wrong type. Unknown keys are ignored, so
// a file with fields added later still loads.
INSTANTIATE_TEST_SUITE_P(
    Cases, StrictDecodingTest,
    ::testing::Values(
        DecodingCase {"complete", QStringLiteral("id"), QStringLiteral("D1"), true},
        DecodingCase {"mode missing", QStringLiteral("mode"), kMissing, false},
        DecodingCase {"mode null", QStringLiteral("mode"), QJsonValue::Null, false},
        DecodingCase {"mode a number", QStringLiteral("mode"), 3, false},
        DecodingCase {"accountID missing", QStringLiteral("accountID"), kMissing, false},
        DecodingCase {"platform linux", QStringLiteral("platform"), QStringLiteral("linux"), false},
        DecodingCase {"status in capitals", QStringLiteral("assetStatus"),
                      QStringLiteral("SUCCEEDED"), false},
        DecodingCase {"retention unknown", QStringLiteral("audioRetention"),
                      QStringLiteral("forever"), false},
        DecodingCase {"ingestion missing", QStringLiteral("ingestionStatus"), kMissing, false},
        DecodingCase {"flag as text", QStringLiteral("hasRecoverableAudio"), QStringLiteral("true"),
                      false},
        DecodingCase {"flag as number", QStringLiteral("hasRecoverableAudio"), 1, false},
        DecodingCase {"generatedAt as text", QStringLiteral("generatedAt"), QStringLiteral("5"),
                      false},
        DecodingCase {"modifiedAt missing", QStringLiteral("modifiedAt"), kMissing, false},
        DecodingCase {"deletedAt null", QStringLiteral("deletedAt"), QJsonValue::Null, true},
        DecodingCase {"syncedAt null", QStringLiteral("syncedAt"), QJsonValue::Null, true},
        DecodingCase {"recoveryTaskID null", QStringLiteral("recoveryTaskID"), QJsonValue::Null,
                      true},
        DecodingCase {"audioSeconds null", QStringLiteral("audioSeconds"), QJsonValue::Null, true},
        DecodingCase {"audioSeconds as text", QStringLiteral("audioSeconds"), QStringLiteral("1"),
                      false},
        DecodingCase {"deletedAt as text", QStringLiteral("deletedAt"), QStringLiteral("x"), false},
        DecodingCase {"unknown extra key", QStringLiteral("futureField"), 1, true}),
    [](const auto& info) {
        // Test names may not contain spaces. The case names hold no other punctuation, so
        // replacing spaces is enough; a new name with a comma or hyphen would need more.
        QString name = QString::fromLatin1(info.param.name);
        name.replace(u' ', u'_');
        return name.toStdString();
    });

// The decoding cases show only that such a record loads. This one shows that null becomes an empty
// optional, not a zero date, which would make the record count as deleted.
TEST_F(VoiceAssetStoreTest, NullOptionalsReadAsAbsent)
{
    QJsonObject record = validRecord(QStringLiteral("N1"));
    record.insert(QStringLiteral("deletedAt"), QJsonValue::Null);
    record.insert(QStringLiteral("recoveryTaskID"), QJsonValue::Null);
    writeBytes(path(QStringLiteral("N1")), QJsonDocument(record).toJson());
    const auto item = store.item(QStringLiteral("N1"));
    ASSERT_TRUE(item);
    EXPECT_FALSE(item->deletedAt);
    EXPECT_FALSE(item->recoveryTaskID);
}

// An expected value of nullopt means the id is refused as a file name.
struct IdCase
{
    const char* name;
    QString id;
    std::optional<QString> expected;
};

class FileNameRuleTest : public ::testing::TestWithParam<IdCase>
{
};

TEST_P(FileNameRuleTest, SanitizedID)
{
    EXPECT_EQ(VoiceAssetStore::sanitizedID(GetParam().id), GetParam().expected) << GetParam().name;
}

// White space is trimmed first and the rules apply to what is left, so " .. " is refused as two
// dots. Separators, a colon, a NUL, a leading dot and two dots in a row are refused; a single dot
// inside is fine. The limit of 250 leaves room for ".json": 250 + 5 = 255, the usual longest file
// name.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileNameRuleTest,
    ::testing::Values(IdCase {"plain", QStringLiteral("ABC-1"), QStringLiteral("ABC-1")},
                      IdCase {"padded", QStringLiteral("  ABC \n"), QStringLiteral("ABC")},
                      IdCase {"blank", QStringLiteral(" \t "), std::nullopt},
                      IdCase {"dot", QStringLiteral("."), std::nullopt},
                      IdCase {"two dots padded", QStringLiteral(" .. "), std::nullopt},
                      IdCase {"two dots inside", QStringLiteral("a..b"), std::nullopt},
                      IdCase {"slash", QStringLiteral("a/b"), std::nullopt},
                      IdCase {"backslash", QStringLiteral("a\\b"), std::nullopt},
                      IdCase {"colon", QStringLiteral("a:b"), std::nullopt},
                      IdCase {"nul", QStringLiteral("a") + QChar(0) + QStringLiteral("b"),
                              std::nullopt},
                      IdCase {"hidden", QStringLiteral(".profile"), std::nullopt},
                      IdCase {"one dot inside", QStringLiteral("a.b"), QStringLiteral("a.b")},
                      IdCase {"chinese", QStringLiteral("记录一"), QStringLiteral("记录一")},
                      IdCase {"too long for a file name", QString(251, u'a'), std::nullopt},
                      IdCase {"longest", QString(250, u'a'), QString(250, u'a')}),
    [](const auto& info) {
        QString name = QString::fromLatin1(info.param.name);
        name.replace(u' ', u'_');
        return name.toStdString();
    });

// An unusable id must not lose the dictation, so upsert stores it under a fresh UUID. Callers
// therefore have to go on with the id of the returned record, not the one they passed in.
TEST_F(VoiceAssetStoreTest, RefusedIdsGetANewUpperCaseUuid)
{
    for (const QString& id : {QStringLiteral("a/b"), QStringLiteral(" .. "), QStringLiteral("x..y"),
                              QStringLiteral(".hidden")}) {
        const auto stored = store.upsert(input(id));
        ASSERT_TRUE(stored);
        EXPECT_TRUE(parseUuid(stored->id)) << id.toStdString();
        EXPECT_EQ(stored->id, stored->id.toUpper());
        EXPECT_TRUE(QFile::exists(path(stored->id)));
    }
    // Padding alone is no reason to refuse: the trimmed id is kept.
    const auto padded = store.upsert(input(QStringLiteral("  KEEP  ")));
    EXPECT_EQ(padded->id, QStringLiteral("KEEP"));
    const auto fresh = store.upsert(input());
    EXPECT_TRUE(parseUuid(fresh->id));
}

// Text is trimmed before it is stored, and blank values get a fallback: the source becomes
// "voice_input", the session takes the record's own id, and a blank recovery id becomes absent, so
// its key is not written either.
TEST_F(VoiceAssetStoreTest, UpsertNormalisesSourceSessionAndRecoveryId)
{
    VoiceAssetUpsertInput in = input(QStringLiteral("N2"));
    in.source = QStringLiteral("   ");
    in.captureSessionID = QStringLiteral("\n");
    in.recoveryTaskID = QStringLiteral("   ");
    in.rawTranscript = QStringLiteral("  你好  ");
    const auto stored = store.upsert(in);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->source, QStringLiteral("voice_input"));
    EXPECT_EQ(stored->captureSessionID, QStringLiteral("N2"));
    EXPECT_FALSE(stored->recoveryTaskID);
    EXPECT_EQ(stored->rawTranscript, QStringLiteral("你好"));
    EXPECT_FALSE(readObject(path(QStringLiteral("N2"))).contains(QStringLiteral("recoveryTaskID")));
}

TEST_F(VoiceAssetStoreTest, SecondUpsertKeepsFirstGeneratedAtAndSyncedAtAndRevives)
{
    const auto first = store.upsert(input(QStringLiteral("S1"), 100));
    ASSERT_TRUE(first);
    store.markSynced({*first});
    VoiceAssetItem deleted = *store.item(QStringLiteral("S1"));
    deleted.deletedAt = ReferenceDate::fromSecondsSinceReferenceDate(50);
    // Has to lie after the modifiedAt that upsert just took from the clock, or the merge would
    // keep the local record and the deletion would not arrive.
    deleted.modifiedAt = ReferenceDate::fromSecondsSinceReferenceDate(1e9);
    ASSERT_TRUE(store.mergeRemote(deleted));

    VoiceAssetUpsertInput second = input(QStringLiteral("S1"), 999);
    second.displayText = QStringLiteral("新的内容");
    second.assetStatus = VoiceAssetStatus::AiFailed;
    // Taken just before the call, so that the two comparisons at the end pin modifiedAt to the
    // time of this upsert.
    const ReferenceDate before = ReferenceDate::now();
    const auto updated = store.upsert(second);
    ASSERT_TRUE(updated);
    // The first creation time wins: 999 from the second input is ignored.
    EXPECT_EQ(updated->generatedAt.secondsSinceReferenceDate(), 100);
    // The sync mark is carried over from the merged record instead of being cleared, while the
    // deletion mark is dropped, which brings the record back.
    EXPECT_EQ(updated->syncedAt, deleted.modifiedAt);
    EXPECT_FALSE(updated->deletedAt);
    EXPECT_EQ(updated->displayText, QStringLiteral("新的内容"));
    EXPECT_EQ(updated->assetStatus, VoiceAssetStatus::AiFailed);
    EXPECT_GE(updated->modifiedAt, before);
    EXPECT_LE(updated->modifiedAt, ReferenceDate::now());
}

// The records are added in an order that is neither ascending nor descending, so the result has to
// come from sorting by generatedAt. A limit below 1 is raised to 1, so 0 and -5 both return the
// newest record.
TEST_F(VoiceAssetStoreTest, ListIsNewestFirstWithAtLeastOneRecord)
{
    store.upsert(input(QStringLiteral("OLD"), 10));
    store.upsert(input(QStringLiteral("NEW"), 30));
    store.upsert(input(QStringLiteral("MID"), 20));
    EXPECT_EQ(ids(store.list(0, false)), QStringList {QStringLiteral("NEW")});
    EXPECT_EQ(ids(store.list(-5, false)), QStringList {QStringLiteral("NEW")});
    EXPECT_EQ(ids(store.list(2, false)),
              (QStringList {QStringLiteral("NEW"), QStringLiteral("MID")}));
    EXPECT_EQ(ids(store.list(20, false)),
              (QStringList {QStringLiteral("NEW"), QStringLiteral("MID"), QStringLiteral("OLD")}));
}

// All generatedAt values are 10, which leaves modifiedAt to decide. The third call updates FIRST
// again and moves it ahead of SECOND.
TEST_F(VoiceAssetStoreTest, EqualGeneratedAtListsLaterModifiedFirst)
{
    store.upsert(input(QStringLiteral("FIRST"), 10));
    store.upsert(input(QStringLiteral("SECOND"), 10));
    store.upsert(input(QStringLiteral("FIRST"), 10)); // modified last
    EXPECT_EQ(ids(store.list(5, false)),
              (QStringList {QStringLiteral("FIRST"), QStringLiteral("SECOND")}));
}

TEST_F(VoiceAssetStoreTest, DeletedRecordsOnlyWhereAsked)
{
    store.upsert(input(QStringLiteral("LIVE"), 10));
    VoiceAssetItem gone = VoiceAssetItem::fromJson(validRecord(QStringLiteral("GONE")));
    gone.recoveryTaskID = QStringLiteral("REC-9");
    gone.deletedAt = ReferenceDate::fromSecondsSinceReferenceDate(7);
    // A deleted record can only be brought in by a merge here, as upsert clears deletedAt.
    ASSERT_TRUE(store.mergeRemote(gone));

    EXPECT_EQ(ids(store.list(20, false)), QStringList {QStringLiteral("LIVE")});
    EXPECT_EQ(store.all(false).size(), 1);
    EXPECT_EQ(store.all(true).size(), 2);
    EXPECT_EQ(store.list(20, true).size(), 2);
    // Lookups by id or by recovery id also find deleted records; only listings hide them unless
    // asked.
    EXPECT_TRUE(store.item(QStringLiteral("GONE")));
    // The argument is trimmed before it is compared, a blank one matches nothing, and case
    // matters.
    EXPECT_EQ(store.firstWithRecoveryTaskID(QStringLiteral("  REC-9 "))->id,
              QStringLiteral("GONE"));
    EXPECT_FALSE(store.firstWithRecoveryTaskID(QStringLiteral("   ")));
    EXPECT_FALSE(store.firstWithRecoveryTaskID(QStringLiteral("rec-9")));
}

// The names cover an upper-case extension, a suffix after .json, a hidden file and unreadable
// JSON; none of them may load. The first file is valid but named differently from the id inside
// it, and the id inside is the one that counts.
TEST_F(VoiceAssetStoreTest, OnlyVisibleJsonFilesLoadUnderTheirInnerId)
{
    writeBytes(path(QStringLiteral("REAL")),
               QJsonDocument(validRecord(QStringLiteral("INNER"))).toJson());
    writeBytes(folder + QStringLiteral("/CAPS.JSON"),
               QJsonDocument(validRecord(QStringLiteral("CAPS"))).toJson());
    writeBytes(folder + QStringLiteral("/MORE.json.bak"),
               QJsonDocument(validRecord(QStringLiteral("MORE"))).toJson());
    writeBytes(folder + QStringLiteral("/.HIDDEN.json"),
               QJsonDocument(validRecord(QStringLiteral("HIDDEN"))).toJson());
    writeBytes(folder + QStringLiteral("/BROKEN.json"), "{ not json");

    // Comes before the single lookups on purpose, as it loads the index they are answered from.
    EXPECT_EQ(ids(store.all(true)), QStringList {QStringLiteral("INNER")});
    EXPECT_TRUE(store.item(QStringLiteral("INNER")));
    // Once loaded, the index answers: the file named after the id is not consulted.
    EXPECT_FALSE(store.item(QStringLiteral("REAL")));
}

TEST_F(VoiceAssetStoreTest, LoadedIndexIsAuthoritativeOverLaterFileChanges)
{
    store.upsert(input(QStringLiteral("K1"), 1));
    // This listing loads the index. A file put in the folder afterwards stays unseen by this
    // store, and only a store opened later finds both.
    ASSERT_EQ(store.list(20, false).size(), 1);
    writeBytes(path(QStringLiteral("OTHER")),
               QJsonDocument(validRecord(QStringLiteral("OTHER"))).toJson());
    EXPECT_EQ(store.list(20, false).size(), 1);
    EXPECT_EQ(VoiceAssetStore(folder).list(20, false).size(), 2);
}

// Reading has no side effect on disk: listing a missing folder gives an empty result and does not
// create it.
TEST_F(VoiceAssetStoreTest, MissingFolderListsNothingUntilTheFirstUpsert)
{
    EXPECT_TRUE(store.list(20, false).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folder));
    ASSERT_TRUE(store.upsert(input(QStringLiteral("F1"))));
    EXPECT_EQ(ids(store.list(20, false)), QStringList {QStringLiteral("F1")});
    // Transcripts are private, so group and others must have no read access to the folder.
    EXPECT_EQ(QFileInfo(folder).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
}

TEST_F(VoiceAssetStoreTest, FailedUpsertIsAnEventAndNoResult)
{
    // With a plain file at this path the folder cannot be created, so the write fails whatever the
    // user's rights.
    writeBytes(folder, "a file where the folder should be");
    const auto stored = store.upsert(input(QStringLiteral("X1")));
    EXPECT_FALSE(stored);
    // The caller gets just an empty result; the reason is found in the event, with platform and
    // status in their stored spelling.
    const auto events = test::queuedEvents(QStringLiteral("voice_asset_upsert_failed"));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].value(QStringLiteral("platform")), QStringLiteral("macos"));
    EXPECT_EQ(events[0].value(QStringLiteral("status")), QStringLiteral("succeeded"));
    EXPECT_TRUE(events[0].value(QStringLiteral("error")).startsWith(QStringLiteral("domain=")));
}

TEST_F(VoiceAssetStoreTest, FailedWriteLeavesFileAndIndexAsTheyWere)
{
    const auto first = store.upsert(input(QStringLiteral("W1"), 5));
    ASSERT_TRUE(first);
    // Loads the index before the failure, so the later listing shows that the refused record did
    // not slip into memory without a file.
    ASSERT_EQ(store.list(20, false).size(), 1);
    // A folder in the way of the file: the rename into place fails, also for root.
    const QString blocked = path(QStringLiteral("W2"));
    QDir().mkpath(blocked + QStringLiteral("/inside"));
    EXPECT_FALSE(store.upsert(input(QStringLiteral("W2"), 6)));
    EXPECT_EQ(ids(store.list(20, false)), QStringList {QStringLiteral("W1")});
    // Also shows that no temporary file is left behind by the failed write.
    EXPECT_EQ(test::fileNames(folder), QStringList {QStringLiteral("W1.json")});
}

// Four threads with 25 ids each share one store, mixing writes with listings, so both the index
// and the folder are used at the same time. The ids differ, hence 4 * 25 = 100 records if no
// update is lost.
TEST_F(VoiceAssetStoreTest, CallsFromManyThreadsAllLand)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 25; ++i) {
                store.upsert(input(QStringLiteral("T%1-%2").arg(t).arg(i), t * 100 + i));
                store.list(5, false);
            }
        });
    }
    // Joined before anything is checked, since the threads use the fixture's store.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(store.all(false).size(), 100);
    // Counts again from the files alone, as the index could be complete while a file is missing.
    EXPECT_EQ(VoiceAssetStore(folder).all(false).size(), 100);
}

// ---- sync hooks -----------------------------------------------------------------------------

TEST_F(VoiceAssetStoreTest, UpsertedRecordIsPendingUntilConfirmed)
{
    store.upsert(input(QStringLiteral("P1"), 1));
    const auto pending = store.pendingForSync(10);
    ASSERT_EQ(ids(pending), QStringList {QStringLiteral("P1")});
    store.markSynced(pending);
    EXPECT_TRUE(store.pendingForSync(10).isEmpty());
    const QJsonObject file = readObject(path(QStringLiteral("P1")));
    // The mark is the record's own modifiedAt, not the time of confirmation. A later change then
    // gives a larger modifiedAt and makes the record pending again.
    EXPECT_EQ(file.value(QStringLiteral("syncedAt")).toDouble(),
              file.value(QStringLiteral("modifiedAt")).toDouble());
    EXPECT_TRUE(VoiceAssetStore(folder).pendingForSync(10).isEmpty());
}

TEST_F(VoiceAssetStoreTest, ConfirmationOfAnOutdatedCopyIsSkipped)
{
    store.upsert(input(QStringLiteral("P2"), 1));
    const auto copies = store.pendingForSync(10);
    VoiceAssetUpsertInput newer = input(QStringLiteral("P2"), 1);
    newer.displayText = QStringLiteral("改过了");
    store.upsert(newer);
    // The copies carry the modifiedAt from before the second upsert. Accepting them would mark the
    // new text as synced although it was not sent, so a confirmation counts only if modifiedAt
    // still matches exactly.
    store.markSynced(copies);
    const auto pending = store.pendingForSync(10);
    ASSERT_EQ(pending.size(), 1);
    EXPECT_EQ(pending[0].displayText, QStringLiteral("改过了"));
    EXPECT_FALSE(pending[0].syncedAt);
}

TEST_F(VoiceAssetStoreTest, ConfirmationWorksOnFilesBeforeTheIndexIsLoaded)
{
    VoiceAssetStore writer(folder);
    const auto stored = writer.upsert(input(QStringLiteral("P3"), 1));
    // This store has not read anything yet, as the record was written through another one. The
    // confirmation has to find the record on disk.
    store.markSynced({*stored});
    EXPECT_EQ(store.item(QStringLiteral("P3"))->syncedAt, stored->modifiedAt);
}

// The order is that of the upserts, by modifiedAt. Sorting by generatedAt would give E2, E3, E1
// instead. As with listings, a limit of 0 still returns one record.
TEST_F(VoiceAssetStoreTest, PendingIsOldestModifiedFirstAndAtLeastOne)
{
    store.upsert(input(QStringLiteral("E1"), 50));
    store.upsert(input(QStringLiteral("E2"), 10));
    store.upsert(input(QStringLiteral("E3"), 30));
    EXPECT_EQ(ids(store.pendingForSync(0)), QStringList {QStringLiteral("E1")});
    EXPECT_EQ(ids(store.pendingForSync(10)),
              (QStringList {QStringLiteral("E1"), QStringLiteral("E2"), QStringLiteral("E3")}));
}

// Against a modifiedAt of 6, a syncedAt of 7 counts as in step and 5.5 as behind. The test is
// whether syncedAt is earlier, not whether the two differ.
TEST_F(VoiceAssetStoreTest, SyncedAfterModifiedIsNeverPending)
{
    QJsonObject record = validRecord(QStringLiteral("L1"));
    record.insert(QStringLiteral("syncedAt"), 7.0);
    writeBytes(path(QStringLiteral("L1")), QJsonDocument(record).toJson());
    QJsonObject behind = validRecord(QStringLiteral("L2"));
    behind.insert(QStringLiteral("syncedAt"), 5.5);
    writeBytes(path(QStringLiteral("L2")), QJsonDocument(behind).toJson());
    EXPECT_EQ(ids(store.pendingForSync(10)), QStringList {QStringLiteral("L2")});
}

TEST_F(VoiceAssetStoreTest, MergeKeepsAStrictlyNewerLocalRecord)
{
    const auto local = store.upsert(input(QStringLiteral("M1"), 1));
    const QByteArray before = readBytes(path(QStringLiteral("M1")));
    VoiceAssetItem remote = *local;
    remote.displayText = QStringLiteral("远端");
    remote.modifiedAt = ReferenceDate::fromSecondsSinceReferenceDate(
        local->modifiedAt.secondsSinceReferenceDate() - 1);
    // One second older than the local record, so the merge is refused and the file keeps its
    // bytes.
    EXPECT_FALSE(store.mergeRemote(remote));
    EXPECT_EQ(readBytes(path(QStringLiteral("M1"))), before);

    // On equal times the remote record wins; only a strictly newer local one is kept.
    remote.modifiedAt = local->modifiedAt;
    EXPECT_TRUE(store.mergeRemote(remote));
    const auto merged = store.item(QStringLiteral("M1"));
    EXPECT_EQ(merged->displayText, QStringLiteral("远端"));
    EXPECT_EQ(merged->syncedAt, local->modifiedAt);
}

TEST_F(VoiceAssetStoreTest, MergedDeletionIsInStepAndHiddenUntilUpsertedAgain)
{
    VoiceAssetItem remote = VoiceAssetItem::fromJson(validRecord(QStringLiteral("G1")));
    remote.deletedAt = ReferenceDate::fromSecondsSinceReferenceDate(9);
    ASSERT_TRUE(store.mergeRemote(remote));
    // A merged deletion is in step at once, so it is not sent back to where it came from.
    EXPECT_TRUE(store.pendingForSync(10).isEmpty());
    EXPECT_TRUE(store.list(20, false).isEmpty());

    const auto revived = store.upsert(input(QStringLiteral("G1"), 1));
    EXPECT_FALSE(revived->deletedAt);
    // The merge left syncedAt at 6, the remote modifiedAt. The upsert stamps the present time,
    // which is later, so the revived record is due for sync.
    EXPECT_EQ(ids(store.pendingForSync(10)), QStringList {QStringLiteral("G1")});
    EXPECT_EQ(ids(store.list(20, false)), QStringList {QStringLiteral("G1")});
}

// Unlike upsert, a merge does not replace a refused id with a new one, nor does it trim a padded
// one: the record is turned away whole.
class RefusedRemoteIdTest : public VoiceAssetStoreTest,
                            public ::testing::WithParamInterface<QString>
{
};

TEST_P(RefusedRemoteIdTest, MergeWritesNothing)
{
    VoiceAssetItem remote = VoiceAssetItem::fromJson(validRecord(QStringLiteral("x")));
    remote.id = GetParam();
    EXPECT_FALSE(store.mergeRemote(remote));
    EXPECT_TRUE(test::fileNames(folder).isEmpty());
    // A refused id is told apart from a failed write: it returns false without queuing an event.
    EXPECT_TRUE(test::queuedEvents(QStringLiteral("voice_asset_merge_remote_failed")).empty());
}

// A padded id would be written under its untrimmed name; a leading dot hides the file from
// every later listing.
INSTANTIATE_TEST_SUITE_P(Ids, RefusedRemoteIdTest,
                         ::testing::Values(QStringLiteral("a/b"), QStringLiteral(" PADDED"),
                                           QStringLiteral("PADDED\n"), QStringLiteral(".hidden"),
                                           QStringLiteral(""), QStringLiteral("..")));

// With no local record under this id there is nothing to compare times with, so the merge goes
// ahead.
TEST_F(VoiceAssetStoreTest, MergeOfANewIdWritesItsFile)
{
    VoiceAssetItem remote = VoiceAssetItem::fromJson(validRecord(QStringLiteral("NEW-R")));
    EXPECT_TRUE(store.mergeRemote(remote));
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("NEW-R"))));
}

TEST_F(VoiceAssetStoreTest, FailedConfirmationIsAnEventAndStaysPending)
{
    const auto stored = store.upsert(input(QStringLiteral("C1"), 1));
    // Taken while the file is still there; this also loads the index, which goes on answering
    // after the file is removed.
    const auto copies = store.pendingForSync(10);
    QFile::remove(path(QStringLiteral("C1")));
    // A folder with something in it cannot be replaced by a file, so writing the confirmation
    // fails.
    QDir().mkpath(path(QStringLiteral("C1")) + QStringLiteral("/inside"));
    store.markSynced(copies);
    // The index must not take the sync mark before the file has it. The record stays pending and
    // can be confirmed again later.
    EXPECT_EQ(ids(store.pendingForSync(10)), QStringList {QStringLiteral("C1")});
    const auto events = test::queuedEvents(QStringLiteral("voice_asset_mark_synced_failed"));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].value(QStringLiteral("asset_id")), QStringLiteral("C1"));
    EXPECT_EQ(events[0].value(QStringLiteral("platform")), QStringLiteral("macos"));
}

// The id is valid here and only the write fails, blocked by a folder under the file's name. That
// is the case which queues an event, in contrast to a refused id.
TEST_F(VoiceAssetStoreTest, FailedMergeIsAnEvent)
{
    QDir().mkpath(path(QStringLiteral("B1")) + QStringLiteral("/inside"));
    VoiceAssetItem remote = VoiceAssetItem::fromJson(validRecord(QStringLiteral("B1")));
    EXPECT_FALSE(store.mergeRemote(remote));
    const auto events = test::queuedEvents(QStringLiteral("voice_asset_merge_remote_failed"));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].value(QStringLiteral("asset_id")), QStringLiteral("B1"));
}
