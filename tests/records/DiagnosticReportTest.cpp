/*
 * Runs the diagnostic report's sender with a fixed clock, fixed proxy settings and a desktop that
 * only records, then reads the written zip back with Python, so that the archive is judged by a
 * reader other than the program's own. The fixture's members are the sender's inputs: a test
 * changes them, calls configuration() and hands the result to a new sender. History, telemetry and
 * defaults are not passed in but reached through the program's own stores. The later tables call
 * the resolver, proxy and heartbeat readers directly, without a report. python3 has to be
 * installed.
 */
#include "RecordsTestSupport.h"
#include "core/AppConfig.h"
#include "foundation/MainThread.h"
#include "foundation/Paths.h"
#include "platform/Bundle.h"
#include "platform/UserDefaults.h"
#include "platform/desktop/DesktopSharing.h"
#include "platform/desktop/SystemProxySettings.h"
#include "records/DiagnosticEnvironmentSummary.h"
#include "records/DiagnosticReportSender.h"
#include "records/RecordSettingKeys.h"
#include "records/VoiceMonitorStore.h"

#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QTimeZone>

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>

using namespace velliper;
using test::caseFolder;
using test::readBytes;
using test::SetClock;
using test::writeBytes;

namespace {

// Proxy settings that do not depend on the machine. Without a value it stands for a desktop whose
// settings cannot be read, which the report shows as "available": false.
class FixedProxy final : public SystemProxySettings
{
public:
    explicit FixedProxy(std::optional<QVariantMap> settings)
        : m_settings(std::move(settings))
    { }
    std::optional<QVariantMap> currentSettings() override { return m_settings; }

private:
    std::optional<QVariantMap> m_settings;
};

// The desktop as the report sees it: whether a composer takes the mail, and what was handed over.
class RecordingSharing final : public DesktopSharing
{
public:
    // The flag is the answer composeMail() gives; false drives the sender to its other way,
    // showing the file.
    explicit RecordingSharing(bool composerAvailable)
        : m_composerAvailable(composerAvailable)
    { }
    // The draft is kept even when it is then refused, so a test can learn the attachment's path in
    // that case too.
    bool composeMail(const MailDraft& draft) override
    {
        // sendDiagnosticReport() gets here from another thread than the test's, so the lists are
        // filled under the lock. The tests read them without it, but only once the sender is done.
        std::lock_guard lock(mutex);
        drafts.append(draft);
        ranOnMainThread = isMainThread();
        return m_composerAvailable;
    }
    void revealInFileManager(const QString& path) override
    {
        std::lock_guard lock(mutex);
        revealed.append(path);
    }

    std::mutex mutex;
    QList<MailDraft> drafts;
    QStringList revealed;
    // Starts as true so that the check for false also fails when composeMail() was never called.
    std::atomic<bool> ranOnMainThread {true};

private:
    bool m_composerAvailable;
};

// The archive as Python's zipfile reads it: member names in order and each member's bytes.
struct ReadArchive
{
    // Both lists run in step: contents[i] belongs to names[i].
    QStringList names;
    QList<QByteArray> contents;
};

// Python checks each member's checksum with testzip(), and a failed assertion ends it with a
// status other than 0, which is reported here with its error text. The bytes travel as Base64
// because JSON has no way to carry raw audio.
ReadArchive readArchive(const QString& path)
{
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys, json, zipfile, base64\n"
                                 "z = zipfile.ZipFile(sys.argv[1])\n"
                                 "assert z.testzip() is None\n"
                                 "print(json.dumps([[i.filename, base64.b64encode(z.read(i))"
                                 ".decode()] for i in z.infolist()]))\n"),
                  path});
    EXPECT_TRUE(python.waitForFinished(60000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().constData();
    ReadArchive archive;
    for (const QJsonValue& member :
         QJsonDocument::fromJson(python.readAllStandardOutput()).array()) {
        archive.names << member.toArray().at(0).toString();
        archive.contents << QByteArray::fromBase64(member.toArray().at(1).toString().toLatin1());
    }
    return archive;
}

// Each test gets fresh members, and the sender sees them only through configuration(), so changes
// to shared pointers such as sharing have to be made before that call.
class DiagnosticReportTest : public ::testing::Test
{
protected:
    QString reports = caseFolder(QStringLiteral("reports"));
    QString resolver = caseFolder(QStringLiteral("resolv.conf"));
    std::shared_ptr<DiagnosticVoiceStore> voices
        = std::make_shared<DiagnosticVoiceStore>(caseFolder(QStringLiteral("DiagnosticVoice")));
    // Shared with the sender, so that what was recorded can be read after a temporary sender is
    // gone.
    std::shared_ptr<RecordingSharing> sharing = std::make_shared<RecordingSharing>(true);
    // This moment is 1741335330 seconds after 1970, and the expected file names and times below
    // follow from it.
    SetClock clock {QDateTime(QDate(2025, 3, 7), QTime(8, 15, 30), Qt::UTC)};
    // Empty means signed out.
    std::optional<QString> userID;

    // The result refers to this fixture through the clock's address and a captured this, so a
    // sender built from it must not outlive the test.
    DiagnosticReportSender::Configuration configuration()
    {
        DiagnosticReportSender::Configuration c;
        c.folder = reports;
        c.voices = voices;
        c.proxy = std::make_shared<FixedProxy>(std::nullopt);
        c.sharing = sharing;
        c.resolverPath = resolver;
        // Reads the member when it is called, so a userID set after configuration() still counts.
        c.currentUserID = [this] { return userID; };
        // The second entry is bait: the report has to take api_base_url from AppConfig and only
        // the primary address from here.
        c.routeAttributes = [] {
            return DiagnosticAttributes {
                {QStringLiteral("primary_api_base_url"),
                 QStringLiteral("https://primary.example/")},
                {QStringLiteral("api_base_url"), QStringLiteral("not this one")}};
        };
        c.clock = &clock;
        return c;
    }

    QJsonObject reportJson(const ReadArchive& archive)
    {
        // value() gives an empty string for an archive without members, so that shows up as a
        // failed check and not as an access past the end.
        EXPECT_EQ(archive.names.value(0), QStringLiteral("diagnostic.json"));
        return QJsonDocument::fromJson(archive.contents.value(0)).object();
    }
};

} // namespace

TEST_F(DiagnosticReportTest, EmptyStateStillGivesEverySection)
{
    writeBytes(resolver, "nameserver 192.0.2.53\n");
    const DiagnosticReportSender sender(configuration());
    const QString path = sender.writeReport();
    EXPECT_EQ(path, reports + QStringLiteral("/桥岚输入法诊断日志-2025-03-07T08-15-30Z.zip"));
    // Folder and archive may hold recordings and texts of the user, so neither may be readable by
    // the group or by others.
    EXPECT_EQ(QFileInfo(reports).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);

    const ReadArchive archive = readArchive(path);
    EXPECT_EQ(archive.names, QStringList {QStringLiteral("diagnostic.json")});
    const QJsonObject report = reportJson(archive);
    // QJsonObject gives its keys sorted, so the expected names are in alphabetical order whatever
    // their order in the file.
    EXPECT_EQ(report.keys(),
              (QStringList {QStringLiteral("account"), QStringLiteral("app"),
                            QStringLiteral("diagnostic_schema"), QStringLiteral("diagnostic_voice"),
                            QStringLiteral("generated_at"), QStringLiteral("network"),
                            QStringLiteral("system"), QStringLiteral("telemetry"),
                            QStringLiteral("transcription_history")}));
    EXPECT_EQ(report.value(QStringLiteral("diagnostic_schema")).toString(),
              QStringLiteral("mac.local_report.v2"));
    // Plain seconds since 1970: midnight of that day is 1741305600, and 8 h 15 min 30 s add 29730.
    EXPECT_EQ(report.value(QStringLiteral("generated_at")).toDouble(), 1741335330.0);
    EXPECT_TRUE(report.value(QStringLiteral("transcription_history")).toArray().isEmpty());
    EXPECT_TRUE(report.value(QStringLiteral("diagnostic_voice")).toArray().isEmpty());
    const QJsonObject account = report.value(QStringLiteral("account")).toObject();
    EXPECT_EQ(account.value(QStringLiteral("user_id")).toString(), QString());
    // The default of true makes a missing key fail as well.
    EXPECT_FALSE(account.value(QStringLiteral("signed_in")).toBool(true));

    const QJsonObject app = report.value(QStringLiteral("app")).toObject();
    EXPECT_EQ(app.value(QStringLiteral("name")).toString(), QStringLiteral("桥岚输入法"));
    EXPECT_EQ(app.value(QStringLiteral("bundle_id")).toString(),
              QStringLiteral("com.norvessa.velliper.mac"));
    EXPECT_FALSE(app.value(QStringLiteral("version")).toString().isEmpty());
    EXPECT_EQ(app.value(QStringLiteral("build")).toString(),
              Bundle::infoString(QStringLiteral("CFBundleVersion")));

    const QJsonObject network = report.value(QStringLiteral("network")).toObject();
    EXPECT_EQ(network.value(QStringLiteral("api_base_url")).toString(),
              AppConfig::apiBaseURL().toString());
    EXPECT_EQ(network.value(QStringLiteral("primary_api_base_url")).toString(),
              QStringLiteral("https://primary.example/"));
    const QJsonObject environment = network.value(QStringLiteral("local_environment")).toObject();
    // The object is compared whole: when the settings cannot be read, no switch or count may stand
    // beside "available".
    EXPECT_EQ(environment.value(QStringLiteral("proxy")).toObject(),
              (QJsonObject {{QStringLiteral("available"), false}}));
    EXPECT_EQ(
        environment.value(QStringLiteral("dns")).toObject().value(QStringLiteral("nameservers")),
        QJsonArray {QStringLiteral("192.0.2.53")});

    const QJsonObject telemetry = report.value(QStringLiteral("telemetry")).toObject();
    EXPECT_EQ(telemetry.value(QStringLiteral("install_id")).toString(),
              UsageTelemetry::installID());
    // How many events there are is left open; only the count and the list have to agree.
    EXPECT_EQ(telemetry.value(QStringLiteral("event_count")).toInteger(),
              telemetry.value(QStringLiteral("events")).toArray().size());

    const QJsonObject system = report.value(QStringLiteral("system")).toObject();
    // The values depend on the machine, so just the presence of the keys is checked.
    for (const char* key : {"os", "host", "locale", "region", "language", "preferred_languages",
                            "time_zone", "time_zone_seconds_from_gmt"})
        EXPECT_TRUE(system.contains(QString::fromLatin1(key))) << key;
    EXPECT_LE(system.value(QStringLiteral("preferred_languages")).toArray().size(), 5);

    // Pretty-printed with sorted keys at every level.
    const QByteArray json = archive.contents.value(0);
    // Looks at the raw bytes, since a parsed object would hide both the indentation and the order
    // of the keys. It also proves that user_id is really there when signed out, which the empty
    // string read above does not.
    EXPECT_TRUE(json.contains(
        "\n    \"account\": {\n        \"signed_in\": false,\n        \"user_id\": \"\"\n"))
        << json.left(300).constData();
}

// Fills both stores beyond the empty state and follows the entries into the report: order, limit,
// converted times and the audio members.
TEST_F(DiagnosticReportTest, HistoryRecordingsAndAccountAreIncluded)
{
    userID = QStringLiteral("user-42");
    QJsonArray history;
    // 27 entries, oldest first, more than the 20 the report takes. Times count seconds from 2001,
    // and only the last entry has another status.
    for (int i = 0; i < 27; ++i) {
        history.append(
            QJsonObject {{QStringLiteral("id"), QStringLiteral("H%1").arg(i)},
                         {QStringLiteral("text"), QStringLiteral("第%1条").arg(i)},
                         {QStringLiteral("generatedAt"), 700000000.0 + i},
                         {QStringLiteral("status"),
                          i == 26 ? QStringLiteral("retryable") : QStringLiteral("succeeded")},
                         {QStringLiteral("recoveryID"), QStringLiteral("R%1").arg(i)}});
    }
    history.append(QJsonObject {{QStringLiteral("id"), QStringLiteral("BAD")}}); // no text: skipped
    HistorySettingKeys::itemsMirror().set(QJsonDocument(history).toJson());
    // One recording with processed audio of its own and one without. Sizes and fill bytes all
    // differ, so each archive member can be traced back to its source.
    voices->save(QByteArray(3200, 1), QByteArray(1600, 2), QStringLiteral("mac"),
                 QStringLiteral("mac_voice"), QStringLiteral("S1"), VoiceOutputMode::Translation,
                 QStringLiteral("英语"), QStringLiteral("原文"), QStringLiteral("译文"));
    voices->save(QByteArray(6400, 3), std::nullopt, QStringLiteral("mac"),
                 QStringLiteral("mac_voice"), QStringLiteral("S2"), VoiceOutputMode::OralTranscript,
                 QString(), QStringLiteral("直说"), QStringLiteral("直说。"));
    const auto items = voices->items(20);

    const ReadArchive archive = readArchive(DiagnosticReportSender(configuration()).writeReport());
    // Each recording brings its raw audio and then its processed audio, newest recording first,
    // after the JSON.
    EXPECT_EQ(archive.names,
              (QStringList {QStringLiteral("diagnostic.json"),
                            QStringLiteral("audio/") + items[0].audioFilename,
                            QStringLiteral("audio/") + *items[0].processedAudioFilename,
                            QStringLiteral("audio/") + items[1].audioFilename,
                            QStringLiteral("audio/") + *items[1].processedAudioFilename}));
    EXPECT_EQ(archive.contents[1], QByteArray(6400, 3));
    // Saved without processed audio, this recording still has a processed file, with the same
    // bytes as the raw one.
    EXPECT_EQ(archive.contents[2], QByteArray(6400, 3));
    EXPECT_EQ(archive.contents[3], QByteArray(3200, 1));
    EXPECT_EQ(archive.contents[4], QByteArray(1600, 2));

    const QJsonObject report = reportJson(archive);
    const QJsonArray rows = report.value(QStringLiteral("transcription_history")).toArray();
    // Newest first, so the 20 rows run from H26 down to H7. The entry without text takes up no
    // row.
    ASSERT_EQ(rows.size(), 20);
    const QJsonObject newest = rows.at(0).toObject();
    EXPECT_EQ(newest.value(QStringLiteral("id")).toString(), QStringLiteral("H26"));
    EXPECT_EQ(newest.value(QStringLiteral("status")).toString(), QStringLiteral("retryable"));
    EXPECT_EQ(newest.value(QStringLiteral("raw_text")).toString(), QStringLiteral("第26条"));
    EXPECT_EQ(newest.value(QStringLiteral("recovery_id")).toString(), QStringLiteral("R26"));
    // The stored entries have no audio length, which reads as 0.
    EXPECT_EQ(newest.value(QStringLiteral("audio_seconds")).toDouble(), 0.0);
    // From 1970 to the start of 2001 there are 978307200 seconds. Added to the stored 700000026
    // this gives 1678307226, the time on the Unix scale that the rest of the report uses.
    EXPECT_EQ(newest.value(QStringLiteral("generated_at")).toDouble(), 978307200.0 + 700000026.0);
    // Fields the stored entry lacks are written all the same, so the number of keys is fixed.
    EXPECT_EQ(newest.keys().size(), 11);
    EXPECT_EQ(rows.at(19).toObject().value(QStringLiteral("id")).toString(), QStringLiteral("H7"));

    const QJsonArray recordings = report.value(QStringLiteral("diagnostic_voice")).toArray();
    ASSERT_EQ(recordings.size(), 2);
    EXPECT_EQ(recordings.at(0).toObject().value(QStringLiteral("session_id")).toString(),
              QStringLiteral("S2"));
    // There is no separate flag for being signed in; it follows from having a user id.
    EXPECT_EQ(report.value(QStringLiteral("account")).toObject(),
              (QJsonObject {{QStringLiteral("user_id"), QStringLiteral("user-42")},
                            {QStringLiteral("signed_in"), true}}));
}

TEST_F(DiagnosticReportTest, SendOffersMailElseShowsTheFileAndSaysWhereItIs)
{
    // The default outcome carries no message: when the mail program takes over, there is nothing
    // left to tell the user.
    EXPECT_EQ(DiagnosticReportSender(configuration()).send(), DiagnosticReportOutcome {});
    ASSERT_EQ(sharing->drafts.size(), 1);
    const MailDraft& draft = sharing->drafts[0];
    EXPECT_EQ(draft.subject, QStringLiteral("桥岚输入法诊断日志"));
    EXPECT_EQ(draft.body, QStringLiteral("请保留附件发送给开发者。"));
    EXPECT_EQ(draft.recipients.size(), 1);
    // The file has to outlive send(), because the mail program reads the attachment later.
    EXPECT_TRUE(QFile::exists(draft.attachmentPath));
    EXPECT_TRUE(sharing->revealed.isEmpty());

    // A new recorder starts with empty lists, and the next configuration() call picks it up. This
    // one refuses the mail.
    sharing = std::make_shared<RecordingSharing>(false);
    const DiagnosticReportOutcome saved = DiagnosticReportSender(configuration()).send();
    EXPECT_EQ(sharing->revealed.size(), 1);
    // The refused draft tells which file was written; the same one has to be shown and named in
    // the message.
    const QString path = sharing->drafts.value(0).attachmentPath;
    EXPECT_EQ(sharing->revealed.value(0), path);
    EXPECT_EQ(saved.kind, DiagnosticReportOutcome::Kind::Saved);
    EXPECT_EQ(
        saved.text,
        QStringLiteral("诊断日志已保存到 %1，请作为附件发送至 support@norvessa.com").arg(path));
}

TEST_F(DiagnosticReportTest, ActionRunsOffTheGuiThreadAndRecordsItself)
{
    auto sender = std::make_shared<const DiagnosticReportSender>(configuration());
    // waitFor() keeps this thread's event loop running until the coroutine is done, so the work
    // can go on elsewhere and still come back here.
    const auto outcome = QCoro::waitFor(DiagnosticReportSender::sendDiagnosticReport(sender));
    EXPECT_EQ(outcome, DiagnosticReportOutcome {});
    EXPECT_FALSE(sharing->ranOnMainThread);
    const auto events = test::queuedEvents(QStringLiteral("diagnostic_report"));
    // Success adds no second event: the one event records the action, and it has no result key.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].value(QStringLiteral("action")), QStringLiteral("compose_email"));
    EXPECT_EQ(events[0].value(QStringLiteral("source")), QStringLiteral("settings"));
    EXPECT_FALSE(events[0].contains(QStringLiteral("result")));
}

TEST_F(DiagnosticReportTest, FailedActionGivesTheStatusTextAndAFailureEvent)
{
    // A plain file under the folder's name keeps the folder from being created. Unlike taking away
    // permissions, this also works when the tests run as root.
    writeBytes(reports, "a file where the folder should be");
    auto sender = std::make_shared<const DiagnosticReportSender>(configuration());
    const auto outcome = QCoro::waitFor(DiagnosticReportSender::sendDiagnosticReport(sender));
    EXPECT_EQ(outcome,
              (DiagnosticReportOutcome {DiagnosticReportOutcome::Kind::Failed,
                                        QStringLiteral("诊断日志生成失败")}));
    // The failure comes before the desktop is involved, so no mail without an attachment may be
    // offered.
    EXPECT_TRUE(sharing->drafts.isEmpty());
    const auto events = test::queuedEvents(QStringLiteral("diagnostic_report"));
    // The action is recorded first and its failure after it, so the failure is the second event.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].value(QStringLiteral("result")), QStringLiteral("failure"));
    EXPECT_EQ(events[1].value(QStringLiteral("error")),
              QStringLiteral("domain=NSCocoaErrorDomain code=513"));
}

TEST_F(DiagnosticReportTest, ReportsOlderThanAWeekAreRemoved)
{
    // Three files for two conditions: old has the report's name and is past the week, recent has
    // the name but is within it, and unrelated is just as old under a foreign name.
    const QString old = reports + QStringLiteral("/桥岚输入法诊断日志-2025-02-01T00-00-00Z.zip");
    const QString recent = reports + QStringLiteral("/桥岚输入法诊断日志-2025-03-05T00-00-00Z.zip");
    const QString unrelated = reports + QStringLiteral("/notes.zip");
    for (const QString& path : {old, recent, unrelated})
        writeBytes(path, "zip");
    // Freshly written files carry the real present time, so their ages are set by hand, counted
    // from the fixture's clock, which is the one the sender goes by. Setting a time needs the file
    // to be open.
    for (const QString& path : {old, unrelated}) {
        QFile file(path);
        file.open(QIODevice::ReadWrite);
        file.setFileTime(clock.now().addDays(-8), QFileDevice::FileModificationTime);
    }
    QFile recentFile(recent);
    recentFile.open(QIODevice::ReadWrite);
    recentFile.setFileTime(clock.now().addDays(-2), QFileDevice::FileModificationTime);
    recentFile.close();

    const QString written = DiagnosticReportSender(configuration()).writeReport();
    EXPECT_FALSE(QFile::exists(old));
    EXPECT_TRUE(QFile::exists(recent));
    // Age alone is no reason to delete; the name has to be that of a report too.
    EXPECT_TRUE(QFile::exists(unrelated));
    EXPECT_TRUE(QFile::exists(written));
}

// A report written while a diagnostic index names its audio with separators of other systems: every
// member of the archive is a plain relative name, and the copy a killed report writer left (the
// user's recordings inside) is gone.
TEST_F(DiagnosticReportTest, HostileAudioNamesStayInsideTheArchiveAndDeadCopiesGo)
{
    // The folder the fixture's voice store uses, so the index written by hand below is taken for
    // its own.
    const QString voiceFolder = caseFolder(QStringLiteral("DiagnosticVoice"));
    // On Linux a backslash and a colon are ordinary characters in a file name, so such files can
    // really exist. An unpacker on another system would read them as folders or a drive.
    writeBytes(voiceFolder + QStringLiteral("/a\\..\\..\\evil.pcm"), "audio");
    writeBytes(voiceFolder + QStringLiteral("/C:evil.pcm"), "audio");
    // The raw string keeps both backslashes of each pair, and JSON turns a pair into one, so the
    // names match the two files above.
    writeBytes(voiceFolder + QStringLiteral("/index.json"),
               R"([{"audioBytes":5,"audioFilename":"a\\..\\..\\evil.pcm","audioSeconds":0,
                 "createdAt":10,"id":"A","mode":"oralTranscript","outputText":"",
                 "platform":"mac","processedAudioFilename":"C:evil.pcm","rawText":"r",
                 "sessionID":"s","source":"mac_voice","targetLanguage":""}])");
    // The stamp is one second before the clock's time, so this cannot be the temporary file of the
    // report about to be written.
    const QString deadCopy
        = reports + QStringLiteral("/桥岚输入法诊断日志-2025-03-07T08-15-29Z.zip.tmp-Dead01");
    writeBytes(deadCopy, "PK half an archive");

    const ReadArchive archive = readArchive(DiagnosticReportSender(configuration()).writeReport());
    // Every backslash and the colon become an underscore: a\..\..\evil.pcm turns into
    // a_.._.._evil.pcm and C:evil.pcm into C_evil.pcm. The dots may stay, as without separators
    // they no longer lead up a folder.
    EXPECT_EQ(
        archive.names,
        (QStringList {QStringLiteral("diagnostic.json"), QStringLiteral("audio/a_.._.._evil.pcm"),
                      QStringLiteral("audio/C_evil.pcm")}));
    // It goes although it was written a moment ago, so the week that finished reports are kept
    // does not apply to it.
    EXPECT_FALSE(QFile::exists(deadCopy));
}

// Shanghai is eight hours ahead, so 16:15:30 there is 08:15:30 in the name. Dashes replace the
// colons of the time, which not every file system allows in names.
TEST(DiagnosticReportFileName, UtcStampWithDashes)
{
    const QDateTime local(QDate(2025, 3, 7), QTime(16, 15, 30),
                          QTimeZone(QByteArrayLiteral("Asia/Shanghai")));
    EXPECT_EQ(DiagnosticReportSender::reportFileName(local),
              QStringLiteral("桥岚输入法诊断日志-2025-03-07T08-15-30Z.zip"));
}

TEST(DiagnosticReportFolder, PrivateTemporaryFolderByDefault)
{
    DiagnosticReportSender::Configuration c;
    c.proxy = std::make_shared<FixedProxy>(std::nullopt);
    c.sharing = std::make_shared<RecordingSharing>(true);
    c.voices = std::make_shared<DiagnosticVoiceStore>(caseFolder(QStringLiteral("voices")));
    c.currentUserID = [] { return std::nullopt; };
    c.routeAttributes = [] { return DiagnosticAttributes {}; };
    const QString path = DiagnosticReportSender(c).writeReport();
    EXPECT_TRUE(path.startsWith(paths::privateTemporaryDirectory()
                                + QStringLiteral("/VelliperDiagnostics/")))
        << path.toStdString();
    // The folder must not lie directly in the temporary directory that all users share, where
    // others could create it first.
    EXPECT_FALSE(path.startsWith(QDir::tempPath() + QStringLiteral("/VelliperDiagnostics")));
}

// ---- environment summaries --------------------------------------------------------------------

struct DnsCase
{
    const char* name;
    QByteArray contents;
    QJsonArray nameservers;
    QJsonArray search;
};

class DnsSummaryTest : public ::testing::TestWithParam<DnsCase>
{
};

TEST_P(DnsSummaryTest, Summary)
{
    const QString path = caseFolder(QStringLiteral("resolv.conf"));
    writeBytes(path, GetParam().contents);
    const QJsonObject dns = DiagnosticEnvironmentSummary::dnsSummary(path);
    // The file could be read, so the summary is available even in the case where both lists are
    // empty.
    EXPECT_TRUE(dns.value(QStringLiteral("available")).toBool());
    EXPECT_EQ(dns.value(QStringLiteral("nameservers")).toArray(), GetParam().nameservers);
    EXPECT_EQ(dns.value(QStringLiteral("search")).toArray(), GetParam().search);
}

// A server counts only after "nameserver" and a space, with blanks around it trimmed; a tab or a
// missing address gives no entry. Five of six servers are kept. Search and domain lines share a
// limit of three and are kept whole with their keyword, so "search e" falls away while the options
// line does not use up a place. The carriage return of a CRLF line is not part of the address.
INSTANTIATE_TEST_SUITE_P(
    Cases, DnsSummaryTest,
    ::testing::Values(
        DnsCase {
            "spacing_and_comments",
            "# generated\nnameserver 192.0.2.1\n   nameserver   192.0.2.2   \nsearch example.org\n",
            {QStringLiteral("192.0.2.1"), QStringLiteral("192.0.2.2")},
            {QStringLiteral("search example.org")}},
        DnsCase {"keyword_alone_or_with_a_tab",
                 "nameserver\nnameserver\t192.0.2.9\nnameserver \n",
                 {},
                 {}},
        DnsCase {
            "first_five_servers",
            "nameserver a\nnameserver b\nnameserver c\nnameserver d\nnameserver e\nnameserver f\n",
            {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"),
             QStringLiteral("e")},
            {}},
        DnsCase {
            "first_three_search_and_domain_lines",
            "domain a.example\nsearch b.example c.example\noptions ndots:2\nsearch d\nsearch e\n",
            {},
            {QStringLiteral("domain a.example"), QStringLiteral("search b.example c.example"),
             QStringLiteral("search d")}},
        DnsCase {"crlf_lines", "nameserver 192.0.2.7\r\n\r\n", {QStringLiteral("192.0.2.7")}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DnsSummary, UnreadableFileIsUnavailable)
{
    const QJsonObject unavailable {{QStringLiteral("available"), false}};
    EXPECT_EQ(DiagnosticEnvironmentSummary::dnsSummary(caseFolder(QStringLiteral("missing"))),
              unavailable);
    // The single byte E9 is not valid UTF-8, and such a file counts as unreadable as a whole. The
    // escape ends at the full stop; a hexadecimal digit in its place would be drawn into it.
    const QString latin1 = caseFolder(QStringLiteral("latin1.conf"));
    writeBytes(latin1, "search caf\xe9.example\n");
    EXPECT_EQ(DiagnosticEnvironmentSummary::dnsSummary(latin1), unavailable);
}

struct IntValueCase
{
    const char* name;
    QVariant value;
    qint64 expected;
};

class IntValueTest : public ::testing::TestWithParam<IntValueCase>
{
};

TEST_P(IntValueTest, Reading)
{
    EXPECT_EQ(DiagnosticEnvironmentSummary::intValue(GetParam().value), GetParam().expected)
        << GetParam().name;
}

// A fraction is cut off, not rounded: 2.9 gives 2. Text has to be a whole number with at most a
// sign, so a leading blank already gives 0. So does a number too large for 64 bits, which is not
// clamped to the largest value. A list gives 0 even when it holds a number.
INSTANTIATE_TEST_SUITE_P(
    Cases, IntValueTest,
    ::testing::Values(
        IntValueCase {"int", QVariant(1), 1}, IntValueCase {"double", QVariant(2.9), 2},
        IntValueCase {"true", QVariant(true), 1}, IntValueCase {"false", QVariant(false), 0},
        IntValueCase {"text_1", QVariant(QStringLiteral("1")), 1},
        IntValueCase {"text_plus", QVariant(QStringLiteral("+7")), 7},
        IntValueCase {"text_minus", QVariant(QStringLiteral("-3")), -3},
        IntValueCase {"text_yes", QVariant(QStringLiteral("yes")), 0},
        IntValueCase {"text_spaces", QVariant(QStringLiteral(" 1")), 0},
        IntValueCase {"text_overflow", QVariant(QStringLiteral("99999999999999999999")), 0},
        IntValueCase {"nothing", QVariant(), 0},
        IntValueCase {"list", QVariant(QVariantList {1}), 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProxySummary, SwitchesAndCountsOnly)
{
    // Switches in the forms a settings source may give them: "1" is on, "yes" is off because it is
    // no number, and false is off. The last entry is a host name that must not get into the
    // report.
    const QVariantMap settings {
        {QStringLiteral("HTTPEnable"), QStringLiteral("1")},
        {QStringLiteral("HTTPSEnable"), QStringLiteral("yes")},
        {QStringLiteral("SOCKSEnable"), 1},
        {QStringLiteral("ProxyAutoConfigEnable"), false},
        {QStringLiteral("ExceptionsList"),
         QVariantList {QStringLiteral("*.corp"), QStringLiteral("10.0.0.0/8")}},
        {QStringLiteral("HTTPProxy"), QStringLiteral("proxy.secret.example")},
    };
    const QJsonObject summary = DiagnosticEnvironmentSummary::proxySummary(settings);
    // Comparing the whole object makes any extra key fail, the proxy's host among them. The switch
    // for simple host names is not in the input and has to come out as false.
    EXPECT_EQ(summary,
              (QJsonObject {{QStringLiteral("available"), true},
                            {QStringLiteral("http_enabled"), true},
                            {QStringLiteral("https_enabled"), false},
                            {QStringLiteral("socks_enabled"), true},
                            {QStringLiteral("auto_config_enabled"), false},
                            {QStringLiteral("exclude_simple_hostnames"), false},
                            {QStringLiteral("exception_count"), 2}}));
    // A value that is no list has no entries; the 5 must not be taken for a count.
    EXPECT_EQ(DiagnosticEnvironmentSummary::proxySummary(
                  QVariantMap {{QStringLiteral("ExceptionsList"), 5}})
                  .value(QStringLiteral("exception_count"))
                  .toInteger(),
              0);
}

// ---- monitor heartbeat --------------------------------------------------------------------------

struct HeartbeatCase
{
    const char* name;
    std::optional<double> storedAgo; // seconds before the reference; nothing: not stored
    // Takes precedence over storedAgo and writes the number 0 itself.
    bool storeZero;
    std::optional<double> age;
    bool alive;
};

class HeartbeatTest : public ::testing::TestWithParam<HeartbeatCase>
{
};

TEST_P(HeartbeatTest, Age)
{
    const auto& c = GetParam();
    // Half a second past the whole one: .5 has an exact binary form, so subtracting 1.5 or 2.0
    // leaves no rounding error and the ages can be compared for equality.
    const QDateTime reference = QDateTime::fromMSecsSinceEpoch(1741335330500, Qt::UTC);
    UserDefaults& group = UserDefaults::appGroupOrStandard();
    if (c.storeZero)
        group.set(QStringLiteral("ios.bridge.monitor.heartbeat"), 0.0);
    else if (c.storedAgo)
        group.set(QStringLiteral("ios.bridge.monitor.heartbeat"), 1741335330.5 - *c.storedAgo);
    // Written out before the monitor's functions read the value.
    group.synchronize();
    EXPECT_EQ(VoiceMonitorStore::monitorHeartbeatAgeSeconds(reference), c.age) << c.name;
    EXPECT_EQ(VoiceMonitorStore::isMonitorAlive(reference), c.alive) << c.name;
}

// Alive holds at 1.5 seconds but no longer at exactly 2. A stored 0 counts as nothing stored, not
// as a beat in 1970. A beat 30 seconds ahead, as after the clock was set back, gives the age 0
// instead of -30 and counts as alive.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeartbeatTest,
    ::testing::Values(HeartbeatCase {"missing", std::nullopt, false, std::nullopt, false},
                      HeartbeatCase {"zero", std::nullopt, true, std::nullopt, false},
                      HeartbeatCase {"fresh", 1.5, false, 1.5, true},
                      HeartbeatCase {"two_seconds", 2.0, false, 2.0, false},
                      HeartbeatCase {"future", -30.0, false, 0.0, true}),
    [](const auto& info) { return std::string(info.param.name); });
