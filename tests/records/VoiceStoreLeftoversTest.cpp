// What writers that died leave in the voice stores' folders, and names a damaged or foreign index
// may give its audio: the opening clean-up, the refused reserved names, the archive names, and
// writers killed in the middle of their writes.
#include "RecordsTestSupport.h"
#include "foundation/FileLock.h"
#include "foundation/Paths.h"
#include "records/DiagnosticVoiceStore.h"
#include "records/DiagnosticZipWriter.h"
#include "records/VoiceAssetStore.h"
#include "records/VoiceRecoveryStore.h"
#include "support/ChildProcess.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QSet>

#include <csignal>
#include <functional>
#include <gtest/gtest.h>

using namespace velliper;
using test::caseFolder;
using test::fileNames;
using test::readBytes;
using test::writeBytes;

namespace {

// Builds a complete, readable record, so that a test can spoil one thing at a time. The 4 bytes
// match the "1234" that many tests write as audio, and 4 / 32000 gives the 0.000125 seconds.
QJsonObject recoveryRecord(const QString& id, const QString& audio, double createdAt = 100)
{
    return QJsonObject {{QStringLiteral("id"), id},
                        {QStringLiteral("sessionID"), QStringLiteral("s-") + id},
                        {QStringLiteral("mode"), QStringLiteral("oralTranscript")},
                        {QStringLiteral("targetLanguage"), QString()},
                        {QStringLiteral("audioFilename"), audio},
                        {QStringLiteral("audioBytes"), 4},
                        {QStringLiteral("audioSeconds"), 0.000125},
                        {QStringLiteral("createdAt"), createdAt},
                        {QStringLiteral("retryCount"), 0}};
}

// Has all the fields of a diagnostic record including the processed ones, so both file names are
// under the test's control.
QJsonObject diagnosticRecord(const QString& id, const QString& audio, const QString& processed)
{
    return QJsonObject {{QStringLiteral("id"), id},
                        {QStringLiteral("platform"), QStringLiteral("mac")},
                        {QStringLiteral("source"), QStringLiteral("mac_voice")},
                        {QStringLiteral("sessionID"), QStringLiteral("s")},
                        {QStringLiteral("mode"), QStringLiteral("oralTranscript")},
                        {QStringLiteral("targetLanguage"), QString()},
                        {QStringLiteral("audioFilename"), audio},
                        {QStringLiteral("audioBytes"), 4},
                        {QStringLiteral("audioSeconds"), 0.000125},
                        {QStringLiteral("processedAudioFilename"), processed},
                        {QStringLiteral("processedAudioBytes"), 4},
                        {QStringLiteral("processedAudioSeconds"), 0.000125},
                        {QStringLiteral("rawText"), QStringLiteral("r")},
                        {QStringLiteral("outputText"), QStringLiteral("o")},
                        {QStringLiteral("createdAt"), 100}};
}

// Writes the index without a store, so the folder can be laid out before one opens it, or changed
// behind an open one.
void writeIndex(const QString& path, const QJsonArray& records)
{
    writeBytes(path, QJsonDocument(records).toJson());
}

// Uses the program's own rule for such names, so these checks follow it if the naming pattern
// changes.
QStringList temporaryCopies(const QString& folder)
{
    QStringList copies;
    for (const QString& name : fileNames(folder)) {
        if (paths::isTemporaryCopyName(name))
            copies << name;
    }
    return copies;
}

// ".pcm" files that no record of "index.json" names under `keys`.
QStringList unnamedAudio(const QString& folder, const QStringList& keys)
{
    // With a missing or unreadable index this set stays empty and every ".pcm" file counts as
    // unnamed. A record lacking one of the keys adds an empty string, which matches no file.
    QSet<QString> named;
    const QJsonArray index
        = QJsonDocument::fromJson(readBytes(folder + QStringLiteral("/index.json"))).array();
    for (const QJsonValue& record : index) {
        for (const QString& key : keys)
            named.insert(record.toObject().value(key).toString());
    }
    QStringList unnamed;
    for (const QString& name : fileNames(folder)) {
        if (name.endsWith(QStringLiteral(".pcm")) && !named.contains(name))
            unnamed << name;
    }
    return unnamed;
}

const QStringList kRecoveryKeys {QStringLiteral("audioFilename")};
// A diagnostic record owns two files. Looking under the first key alone would report the processed
// audio as unnamed.
const QStringList kDiagnosticKeys {QStringLiteral("audioFilename"),
                                   QStringLiteral("processedAudioFilename")};

} // namespace

// ---- the opening clean-up ---------------------------------------------------------------------

TEST(VoiceStoreOpening, RemovesUnnamedAudioAndCopiesAndKeepsEverythingNamed)
{
    const QString folder = caseFolder(QStringLiteral("VoiceRecovery"));
    writeIndex(folder + QStringLiteral("/index.json"),
               {recoveryRecord(QStringLiteral("A"), QStringLiteral("A.pcm"), 200),
                recoveryRecord(QStringLiteral("B"), QStringLiteral("B.pcm"), 100)});
    // The records of an index set aside keep their audio: that copy exists to be recovered from.
    writeIndex(folder + QStringLiteral("/index.json.bad"),
               {recoveryRecord(QStringLiteral("D"), QStringLiteral("D.pcm"))});
    // C.pcm is named by neither index and must go, as must the two temporary copies. D.pcm stays
    // for the index set aside, and notes.txt stays because it is neither audio nor a copy.
    for (const char* name : {"A.pcm", "B.pcm", "C.pcm", "D.pcm", "notes.txt", "A.pcm.tmp-abcdef",
                             "index.json.tmp-Q1w2E3"})
        writeBytes(folder + u'/' + QString::fromLatin1(name), "1234");

    VoiceRecoveryStore store(folder);
    // The store is queried before the folder is inspected, so the check does not depend on whether
    // the clean-up runs on construction or on first use.
    EXPECT_TRUE(store.item(QStringLiteral("A")));
    EXPECT_EQ(fileNames(folder),
              (QStringList {QStringLiteral("A.pcm"), QStringLiteral("B.pcm"),
                            QStringLiteral("D.pcm"), QStringLiteral("index.json"),
                            QStringLiteral("index.json.bad"), QStringLiteral("notes.txt")}));
    EXPECT_EQ(store.audioData(*store.item(QStringLiteral("B"))), QByteArray("1234"));
}

TEST(VoiceStoreOpening, DiagnosticStoreKeepsBothNamedFilesOfARecord)
{
    const QString folder = caseFolder(QStringLiteral("DiagnosticVoice"));
    writeIndex(folder + QStringLiteral("/index.json"),
               {diagnosticRecord(QStringLiteral("A"), QStringLiteral("A-original.pcm"),
                                 QStringLiteral("A-processed.pcm"))});
    // The first two files are named by the record, one under each key. B-original.pcm has no
    // record, and the last name is a temporary copy, so these two must go.
    for (const char* name :
         {"A-original.pcm", "A-processed.pcm", "B-original.pcm", "B-processed.pcm.tmp-zzzzzz"})
        writeBytes(folder + u'/' + QString::fromLatin1(name), "1234");

    DiagnosticVoiceStore store(folder);
    EXPECT_EQ(store.items(20).size(), 1);
    EXPECT_EQ(fileNames(folder),
              (QStringList {QStringLiteral("A-original.pcm"), QStringLiteral("A-processed.pcm"),
                            QStringLiteral("index.json")}));
}

// ---- audio that an unreadable index may name ---------------------------------------------------

namespace {

// How an index naming the store's recordings came to be unreadable.
struct DamagedIndexCase
{
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing. Each
    // receives the good records and returns the bytes to write as the index.
    QByteArray (*damage)(const QJsonArray& records);
};

// Cutting to two thirds loses the closing bracket, so the text no longer parses. The object is
// valid JSON with the records one level too deep. The stray control byte goes in right after the
// opening bracket, where JSON does not allow it.
const DamagedIndexCase kDamagedIndexes[] {
    {"CutShort",
     [](const QJsonArray& records) {
         const QByteArray whole = QJsonDocument(records).toJson();
         return whole.left(whole.size() * 2 / 3);
     }},
    {"AnObjectOfANewerFormat",
     [](const QJsonArray& records) {
         return QJsonDocument(QJsonObject {{QStringLiteral("version"), 2},
                                           {QStringLiteral("items"), records}})
             .toJson();
     }},
    {"AStrayByte",
     [](const QJsonArray& records) { return QJsonDocument(records).toJson().insert(1, '\x01'); }},
};

class DamagedIndex : public ::testing::TestWithParam<DamagedIndexCase>
{
};

// The names have the form of the ids the recovery store gives out, uppercase UUIDs. That form
// matters: once the index is unreadable, the file name is what a recording's id can be taken from.
const QStringList kEarlierRecordings {QStringLiteral("1B4E28BA-2FA1-11D2-883F-0016D3CCA427"),
                                      QStringLiteral("6FA459EA-EE8A-3CA4-894E-DB77E160355E"),
                                      QStringLiteral("886313E1-3B8A-5372-9B90-0C9AEE199E5D")};

} // namespace

// The recordings an index named while it cannot be read, through its being set aside by the next
// save and the opening after that: nothing is deleted, and each is listed for a retry under the
// id its file name gives.
TEST_P(DamagedIndex, RecoveryStoreListsTheRecordingsItNamedForARetry)
{
    const QString folder = caseFolder(QStringLiteral("VoiceRecovery"));
    QJsonArray records;
    for (qsizetype i = 0; i < kEarlierRecordings.size(); ++i) {
        const QString audio = kEarlierRecordings[i] + QStringLiteral(".pcm");
        records.append(recoveryRecord(kEarlierRecordings[i], audio, 100 + i));
        // Each file gets its own text, so that the check further down can tell whether a recording
        // came back under the right id.
        writeBytes(folder + u'/' + audio, "speech " + QByteArray::number(i));
    }
    writeBytes(folder + QStringLiteral("/index.json"), GetParam().damage(records));
    writeBytes(folder + QStringLiteral("/index.json.tmp-abcdef"), "[");

    // The store is a temporary that is gone after this statement, so what follows depends on what
    // it left on disk. Its save is the one that must set the damaged index aside.
    const auto saved = VoiceRecoveryStore(folder).save(QByteArray(3200, 1), QStringLiteral("s"),
                                                       VoiceOutputMode::OralTranscript, {});
    ASSERT_TRUE(saved);
    ASSERT_TRUE(QFile::exists(folder + QStringLiteral("/index.json.bad")));

    VoiceRecoveryStore reopened(folder);
    QStringList listed;
    for (const VoiceRecoveryItem& item : reopened.items())
        listed << item.id;
    // Three earlier recordings and the one just saved make 4. The message lists the ids, so a
    // failure shows which are missing or extra.
    EXPECT_EQ(listed.size(), 4) << listed.join(u' ').toStdString();
    EXPECT_TRUE(listed.contains(saved->id));
    for (qsizetype i = 0; i < kEarlierRecordings.size(); ++i) {
        SCOPED_TRACE(kEarlierRecordings[i].toStdString());
        const auto item = reopened.item(kEarlierRecordings[i]);
        ASSERT_TRUE(item);
        EXPECT_EQ(reopened.audioData(*item), "speech " + QByteArray::number(i));
        EXPECT_EQ(item->audioFilename, kEarlierRecordings[i] + QStringLiteral(".pcm"));
        // The count in the lost record is not available, so a relisted recording starts again from
        // 0.
        EXPECT_EQ(item->retryCount, 0);
    }
    // Reads the index on disk and not the store's answers: the relisted recordings must have been
    // written into it. The copy planted at the start must be gone too.
    EXPECT_EQ(unnamedAudio(folder, kRecoveryKeys), QStringList());
    EXPECT_EQ(temporaryCopies(folder), QStringList());
}

// Unlike the recovery store, this one does not list the old recordings again: just the newly saved
// record is found. Their files must nevertheless stay, both originals and processed ones.
TEST_P(DamagedIndex, DiagnosticStoreKeepsTheFilesItNamed)
{
    const QString folder = caseFolder(QStringLiteral("DiagnosticVoice"));
    QJsonArray records;
    QStringList files;
    for (const char* id : {"A", "B"}) {
        const QString original = QString::fromLatin1(id) + QStringLiteral("-original.pcm");
        const QString processed = QString::fromLatin1(id) + QStringLiteral("-processed.pcm");
        records.append(diagnosticRecord(QString::fromLatin1(id), original, processed));
        files << original << processed;
    }
    for (const QString& file : files)
        writeBytes(folder + u'/' + file, "1234");
    writeBytes(folder + QStringLiteral("/index.json"), GetParam().damage(records));

    DiagnosticVoiceStore(folder).save(QByteArray(40, 1), std::nullopt, QStringLiteral("mac"),
                                      QStringLiteral("mac_voice"), QStringLiteral("s"),
                                      VoiceOutputMode::OralTranscript, {}, QStringLiteral("r"),
                                      QStringLiteral("o"));
    // Checks the premise for the second opening: the damaged index has moved to the ".bad" name,
    // so the files are now protected by an index that cannot be read.
    ASSERT_TRUE(QFile::exists(folder + QStringLiteral("/index.json.bad")));

    DiagnosticVoiceStore reopened(folder);
    EXPECT_EQ(reopened.items(20).size(), 1);
    for (const QString& file : files)
        EXPECT_TRUE(QFile::exists(folder + u'/' + file)) << file.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedIndex, ::testing::ValuesIn(kDamagedIndexes),
                         [](const auto& info) { return std::string(info.param.name); });

// A record that names its audio in a way this version cannot read leaves that audio unknown too.
TEST(VoiceStoreOpening, ARecordNamingItsAudioUnreadablyKeepsTheUnnamedAudio)
{
    const QString folder = caseFolder(QStringLiteral("DiagnosticVoice"));
    QJsonObject newer = diagnosticRecord(QStringLiteral("A"), QStringLiteral("A-original.pcm"),
                                         QStringLiteral("A-processed.pcm"));
    // The name is now an object where a string is expected. The record is still valid JSON, so
    // this differs from an index that cannot be parsed at all.
    newer.insert(QStringLiteral("processedAudioFilename"),
                 QJsonObject {{QStringLiteral("name"), QStringLiteral("A-processed.pcm")}});
    writeIndex(folder + QStringLiteral("/index.json"), {newer});
    for (const char* name : {"A-original.pcm", "A-processed.pcm", "A-processed.pcm.tmp-abcdef"})
        writeBytes(folder + u'/' + QString::fromLatin1(name), "1234");

    DiagnosticVoiceStore store(folder);
    // The record itself is refused, yet neither audio file may be removed, as one of them is named
    // in a form that was not understood. The temporary copy goes regardless, since no record needs
    // it.
    EXPECT_TRUE(store.items(20).isEmpty());
    EXPECT_EQ(fileNames(folder),
              (QStringList {QStringLiteral("A-original.pcm"), QStringLiteral("A-processed.pcm"),
                            QStringLiteral("index.json")}));
}

TEST(VoiceStoreOpening, NothingIsTakenWhileAnotherWriterHoldsTheFolder)
{
    const QString folder = caseFolder(QStringLiteral("VoiceRecovery"));
    writeIndex(folder + QStringLiteral("/index.json"), {});
    // The index is readable and empty, so this audio has no record and would be removed by a
    // normal opening. It stands for a recording whose writer has not yet reached the index.
    writeBytes(folder + QStringLiteral("/IN-FLIGHT.pcm"), "1234");
    writeBytes(folder + QStringLiteral("/index.json.tmp-abcdef"), "[]");
    const QStringList before = fileNames(folder);
    {
        // The lock must outlive the store opened under it, hence the order of the declarations:
        // the store is destroyed first at the end of the block.
        const FileLock writer = FileLock::onFolder(folder);
        ASSERT_TRUE(writer.held());
        VoiceRecoveryStore store(folder);
        // The query still gets its answer while the folder is locked; what is left undone is the
        // removal of files.
        EXPECT_FALSE(store.latestItem(QStringLiteral("s")));
        EXPECT_EQ(fileNames(folder), before);
    }
    // A new store is opened once the lock is released. It now removes both leftovers, which shows
    // that the lock alone had held the clean-up back.
    VoiceRecoveryStore reopened(folder);
    EXPECT_FALSE(reopened.latestItem(QStringLiteral("s")));
    EXPECT_EQ(fileNames(folder), QStringList {QStringLiteral("index.json")});
}

TEST(VoiceStoreOpening, AssetStoreRemovesOnlyCopies)
{
    const QString folder = caseFolder(QStringLiteral("VoiceAssets"));
    // The first name ends in six characters after "tmp-" and counts as a temporary copy. "ABC12"
    // has five, so that file is left alone like any foreign file, and notes.txt with it.
    for (const char* name : {"A.json.tmp-abcdef", "notes.txt", "B.json.tmp-ABC12"})
        writeBytes(folder + u'/' + QString::fromLatin1(name), "{}");
    VoiceAssetStore store(folder);
    EXPECT_TRUE(store.list(20, false).isEmpty());
    EXPECT_EQ(fileNames(folder),
              (QStringList {QStringLiteral("B.json.tmp-ABC12"), QStringLiteral("notes.txt")}));
}

// ---- names an index may not give its audio ----------------------------------------------------

namespace {

// The name labels the generated test; audioName is what the forged record gives as its audio file.
struct ReservedNameCase
{
    const char* name;
    QString audioName;
};

class ReservedAudioName : public ::testing::TestWithParam<ReservedNameCase>
{
};

} // namespace

// A record whose audio is named like one of the folder's own files: deleting it (the history's
// delete) must not take that file, nor may its "audio" be read.
TEST_P(ReservedAudioName, IsNeitherReadNorDeleted)
{
    const QString folder = caseFolder(QStringLiteral("VoiceRecovery"));
    const QString reserved = GetParam().audioName;
    VoiceRecoveryStore store(folder);
    // This query comes before any file is laid out, so that the opening clean-up has nothing to
    // take. Run later, it could remove "index.json.tmp-Live01" as a leftover and the test would
    // blame the delete.
    ASSERT_FALSE(store.item(QStringLiteral("opened")));
    writeIndex(folder + QStringLiteral("/index.json"),
               {recoveryRecord(QStringLiteral("HOSTILE"), reserved, 200),
                recoveryRecord(QStringLiteral("KEPT"), QStringLiteral("KEPT.pcm"), 100)});
    writeBytes(folder + QStringLiteral("/KEPT.pcm"), "kept");
    // In the index case the file already exists with the two records, and overwriting it would
    // destroy the list under test.
    if (!QFile::exists(folder + u'/' + reserved))
        writeBytes(folder + u'/' + reserved, "reserved");

    const auto hostile = store.item(QStringLiteral("HOSTILE"));
    ASSERT_TRUE(hostile);
    // The file exists and has contents, so an empty result means that the name was refused and not
    // that there was nothing to read.
    EXPECT_FALSE(store.audioData(*hostile));
    // The record can still be deleted: the delete succeeds and just leaves the reserved file in
    // place. Failing instead would keep such an entry in the history for good.
    EXPECT_TRUE(store.deleteItem(QStringLiteral("HOSTILE")));

    EXPECT_TRUE(QFile::exists(folder + u'/' + reserved));
    // Matters most when the name is "index.json": removing the record's audio after writing the
    // new index would take the whole list with it.
    ASSERT_TRUE(store.item(QStringLiteral("KEPT"))) << "the list survives";
    EXPECT_EQ(store.audioData(*store.item(QStringLiteral("KEPT"))), QByteArray("kept"));
}

// Live01 has six characters, so the third name has the form of a temporary copy that a running
// writer may own.
INSTANTIATE_TEST_SUITE_P(
    Table, ReservedAudioName,
    ::testing::Values(ReservedNameCase {"TheIndex", QStringLiteral("index.json")},
                      ReservedNameCase {"TheIndexSetAside", QStringLiteral("index.json.bad")},
                      ReservedNameCase {"ACopyInFlight", QStringLiteral("index.json.tmp-Live01")}),
    [](const auto& info) { return std::string(info.param.name); });

// The oldest record, dropped by the 21st save, names the index as its processed audio.
TEST(ReservedAudioNames, TrimmingNeverRemovesTheIndexItJustWrote)
{
    const QString folder = caseFolder(QStringLiteral("DiagnosticVoice"));
    DiagnosticVoiceStore store(folder);
    const auto save = [&](const QString& session) {
        store.save(QByteArray(40, 1), std::nullopt, QStringLiteral("mac"),
                   QStringLiteral("mac_voice"), session, VoiceOutputMode::OralTranscript, {},
                   QStringLiteral("r"), QStringLiteral("o"));
    };
    for (int i = 0; i < 20; ++i)
        save(QStringLiteral("S%1").arg(i));
    const QString indexPath = folder + QStringLiteral("/index.json");
    QJsonArray index = QJsonDocument::fromJson(readBytes(indexPath)).array();
    // The index is ordered newest first, so the last entry is S0, the one the next save pushes
    // out.
    QJsonObject oldest = index.last().toObject();
    oldest.insert(QStringLiteral("processedAudioFilename"), QStringLiteral("index.json"));
    index.replace(index.size() - 1, oldest);
    writeIndex(indexPath, index);

    // The new index with 20 records is written and S0's files are then due for removal. Were the
    // forged name followed, the index just written would disappear and both counts below would be
    // 0.
    save(QStringLiteral("S20"));
    EXPECT_EQ(QJsonDocument::fromJson(readBytes(indexPath)).array().size(), 20);
    EXPECT_EQ(store.items(50).size(), 20);
}

// ---- archive member names ---------------------------------------------------------------------

// Names that are plain files here but separators elsewhere: the archive's members are named
// from the safe alphabet, so no unpacker can write them outside its folder.
TEST(DiagnosticArchiveNames, HostileAudioNamesBecomeSafeMemberNames)
{
    const QString folder = caseFolder(QStringLiteral("DiagnosticVoice"));
    const QStringList hostile {QStringLiteral("a\\..\\..\\evil.pcm"), QStringLiteral("C:evil.pcm"),
                               QStringLiteral("x\\y:z.pcm"), QStringLiteral("报告 1.pcm")};
    QJsonArray index;
    for (qsizetype i = 0; i < hostile.size(); ++i) {
        // The processed file is named but not created, so the archive leaves it out and each
        // record gives exactly one member.
        index.append(diagnosticRecord(QStringLiteral("R%1").arg(i), hostile[i],
                                      QStringLiteral("R%1-processed.pcm").arg(i)));
        writeBytes(folder + u'/' + hostile[i], "audio");
    }
    writeIndex(folder + QStringLiteral("/index.json"), index);

    QStringList members;
    for (const DiagnosticZipEntry& entry : DiagnosticVoiceStore(folder).archiveFiles(20))
        members << entry.path;
    // Each character outside the safe alphabet becomes one underscore. In the last name the two
    // Chinese characters and the space give three of them. Dots are kept, as ".." does no harm
    // once the separators around it are gone.
    EXPECT_EQ(
        members,
        (QStringList {QStringLiteral("audio/a_.._.._evil.pcm"), QStringLiteral("audio/C_evil.pcm"),
                      QStringLiteral("audio/x_y_z.pcm"), QStringLiteral("audio/___1.pcm")}));
    // Checks the names against the zip writer's own rule, so that the two sides cannot drift apart
    // unnoticed.
    for (const QString& member : members)
        EXPECT_TRUE(DiagnosticZipWriter::isSafeMemberName(member)) << member.toStdString();
}

// Names that become the same safe name stay apart, and a name safe already keeps its own.
TEST(DiagnosticArchiveNames, SafeMemberNamesStayDistinct)
{
    const QString folder = caseFolder(QStringLiteral("DiagnosticVoice"));
    // Three names compete for "a_b.pcm": "a:b.pcm", "a_b.pcm" and "a?b.pcm". The third record also
    // holds "a_b-2.pcm" as a real name, which is the first number a renamed file would try.
    const QList<std::pair<QString, QString>> pairs {
        {QStringLiteral("a:b.pcm"), QStringLiteral("a_b.pcm")},
        {QStringLiteral("x\\y.pcm"), QStringLiteral("x_y.pcm")},
        {QStringLiteral("a_b-2.pcm"), QStringLiteral("a?b.pcm")}};
    QJsonArray index;
    for (qsizetype i = 0; i < pairs.size(); ++i) {
        index.append(
            diagnosticRecord(QStringLiteral("R%1").arg(i), pairs[i].first, pairs[i].second));
        writeBytes(folder + u'/' + pairs[i].first, "first " + QByteArray::number(i));
        writeBytes(folder + u'/' + pairs[i].second, "second " + QByteArray::number(i));
    }
    writeIndex(folder + QStringLiteral("/index.json"), index);

    QStringList members;
    for (const DiagnosticZipEntry& entry : DiagnosticVoiceStore(folder).archiveFiles(20))
        members << entry.path;
    // Names that are safe already are reserved first, even those in later records. So "a:b.pcm"
    // finds "a_b.pcm" and "a_b-2.pcm" taken and becomes "a_b-3.pcm", and "a?b.pcm" then becomes
    // "a_b-4.pcm". Members keep the order of the records, with the original before the processed
    // file.
    EXPECT_EQ(members,
              (QStringList {QStringLiteral("audio/a_b-3.pcm"), QStringLiteral("audio/a_b.pcm"),
                            QStringLiteral("audio/x_y-2.pcm"), QStringLiteral("audio/x_y.pcm"),
                            QStringLiteral("audio/a_b-2.pcm"), QStringLiteral("audio/a_b-4.pcm")}));
    EXPECT_EQ(QSet<QString>(members.cbegin(), members.cend()).size(), members.size());
}

// ---- writers killed in the middle of their writes ---------------------------------------------

VELLIPER_CHILD_MAIN(leftover_recovery_saver)
{
    // Saves without end until the parent kills the process. The index is rewritten on each save,
    // which gives the parent many chances to hit that moment.
    VoiceRecoveryStore store(arguments.value(0));
    for (int i = 0;; ++i)
        store.save(QByteArray(48000 + (i % 5) * 1000, char(i)), QStringLiteral("child-%1").arg(i),
                   VoiceOutputMode::OralTranscript, QString());
}

VELLIPER_CHILD_MAIN(leftover_diagnostic_saver)
{
    // Writes two audio files per save, so a kill during the index write can leave a whole pair
    // without a record.
    DiagnosticVoiceStore store(arguments.value(0));
    for (int i = 0;; ++i)
        store.save(QByteArray(48000, char(i)), QByteArray(24000, char(i)), QStringLiteral("mac"),
                   QStringLiteral("mac_voice"), QStringLiteral("child-%1").arg(i),
                   VoiceOutputMode::OralTranscript, QString(), QStringLiteral("r"),
                   QStringLiteral("o"));
}

VELLIPER_CHILD_MAIN(leftover_asset_upserter)
{
    VoiceAssetStore store(arguments.value(0));
    VoiceAssetUpsertInput input;
    // 20000 characters are about 60000 bytes in UTF-8, so that a write takes long enough for a
    // kill to land inside it.
    input.rawTranscript = QString(20000, u'字');
    for (int i = 0;; ++i) {
        // The 40 ids are used in turn, so the folder does not grow without limit and later rounds
        // replace existing assets.
        input.id = QStringLiteral("ASSET-%1").arg(i % 40);
        store.upsert(input);
    }
}

namespace {

// Starts the child writer over `folder` and kills it the moment a new temporary copy that
// `killOn` picks shows up, so that the kill lands inside that write; repeated until `leftBehind`
// sees what a dead writer leaves, at most 30 times. True when it did.
bool killWritersMidWrite(const QString& child, const QString& folder,
                         const std::function<bool(const QString& copy)>& killOn,
                         const std::function<bool()>& leftBehind)
{
    for (int round = 0; round < 30; ++round) {
        // Copies left by earlier rounds are noted first. Otherwise they would trigger the kill at
        // once, before the new writer has begun a write.
        const QStringList before = temporaryCopies(folder);
        const auto due = [&] {
            for (const QString& copy : temporaryCopies(folder)) {
                if (!before.contains(copy) && killOn(copy))
                    return true;
            }
            return false;
        };
        auto writer = test::startChild(child, {folder});
        QElapsedTimer watchdog;
        watchdog.start();
        // Polls without sleeping, because a temporary copy may exist for a very short time. After
        // 60 seconds the writer is killed anyway, so a child that does not write cannot hang the
        // test.
        while (!due() && watchdog.elapsed() < 60000) { }
        ::kill(pid_t(writer->processId()), SIGKILL);
        // The folder is judged once the process has ended, so that it is no longer changing. If
        // the write finished before the signal arrived, nothing is left behind and another round
        // follows.
        writer->waitForFinished(10000);
        if (leftBehind())
            return true;
    }
    return false;
}

// A kill while a later index is written: the audio it would name is already in place.
std::function<bool(const QString&)> whileALaterIndexIsWritten(const QString& folder)
{
    // The folder is captured by value, since the returned function is used after this call has
    // ended. Requiring an existing index rules out the very first write, so that the reopened
    // store has records to show.
    return [folder](const QString& copy) {
        return copy.startsWith(QStringLiteral("index.json.tmp-"))
            && QFile::exists(folder + QStringLiteral("/index.json"));
    };
}

} // namespace

TEST(KilledVoiceWriters, RecoveryStoreOpensWithoutTheirLeftovers)
{
    const QString folder = caseFolder(QStringLiteral("VoiceRecovery"));
    ASSERT_TRUE(killWritersMidWrite(QStringLiteral("leftover_recovery_saver"), folder,
                                    whileALaterIndexIsWritten(folder),
                                    [&] {
                                        // Both traces are required: the copy proves that the index
                                        // write was cut off, and the unnamed audio that its
                                        // recording was already on disk.
                                        return !temporaryCopies(folder).isEmpty()
                                            && !unnamedAudio(folder, kRecoveryKeys).isEmpty();
                                    }))
        << "no kill landed between an audio file and its index";

    VoiceRecoveryStore reopened(folder);
    // Takes the records from the index file itself, as the standard against which the reopened
    // store is measured.
    const auto loaded = VoiceIndexFile(folder).load<VoiceRecoveryItem>();
    ASSERT_FALSE(loaded.items.isEmpty());
    EXPECT_TRUE(reopened.item(loaded.items.first().id));
    EXPECT_EQ(temporaryCopies(folder), QStringList());
    EXPECT_EQ(unnamedAudio(folder, kRecoveryKeys), QStringList());
    // Guards against a clean-up that goes too far: the recordings named by the surviving index
    // must still be readable.
    for (const auto& item : loaded.items)
        EXPECT_TRUE(reopened.audioData(item)) << "named audio stays";
}

TEST(KilledVoiceWriters, DiagnosticStoreOpensWithoutTheirLeftovers)
{
    const QString folder = caseFolder(QStringLiteral("DiagnosticVoice"));
    ASSERT_TRUE(killWritersMidWrite(QStringLiteral("leftover_diagnostic_saver"), folder,
                                    whileALaterIndexIsWritten(folder),
                                    [&] {
                                        return !temporaryCopies(folder).isEmpty()
                                            && !unnamedAudio(folder, kDiagnosticKeys).isEmpty();
                                    }))
        << "no kill landed between the audio files and their index";

    DiagnosticVoiceStore reopened(folder);
    const auto items = reopened.items(20);
    ASSERT_FALSE(items.isEmpty());
    EXPECT_EQ(temporaryCopies(folder), QStringList());
    EXPECT_EQ(unnamedAudio(folder, kDiagnosticKeys), QStringList());
    // Each record has to give its original and its processed file, hence twice the number of
    // records. The argument 20 limits records and not files, so up to 40 members are possible.
    EXPECT_EQ(reopened.archiveFiles(20).size(), 2 * items.size()) << "named audio stays";
}

TEST(KilledVoiceWriters, AssetStoreOpensWithoutTheirCopies)
{
    const QString folder = caseFolder(QStringLiteral("VoiceAssets"));
    // The pattern has to match the whole name, so "X.json.tmp-abcdef" does not count as an asset.
    // Waiting for a finished one ensures that the list below has something to show after the kill.
    const auto afterAFirstAsset = [&](const QString&) {
        return !QDir(folder).entryList({QStringLiteral("*.json")}, QDir::Files).isEmpty();
    };
    ASSERT_TRUE(killWritersMidWrite(QStringLiteral("leftover_asset_upserter"), folder,
                                    afterAFirstAsset,
                                    [&] { return !temporaryCopies(folder).isEmpty(); }))
        << "no kill landed inside a write";

    VoiceAssetStore reopened(folder);
    // The list is asked for before the folder is checked, so the opening clean-up has had its
    // chance to run. A finished asset must survive it while the copies go.
    EXPECT_FALSE(reopened.list(20, false).isEmpty());
    EXPECT_EQ(temporaryCopies(folder), QStringList());
}
