/*
 * Exercises UsageTelemetry end to end: diagnostic events go into a stored queue, the queue is
 * exported, install and session ids are created, and a request is stamped with common headers.
 * Results are read at three levels: the queue telemetry returns, the value in the settings store,
 * and the settings file on disk, because a stored value can reach the file later than the call
 * that set it. Tests that need a second process start a child main defined here and pass results
 * through files under the test's home directory. Expected counts, such as one event after one
 * recording, depend on each test starting with an empty queue.
 */
#include "core/UsageTelemetry.h"

#include "core/AccountCredentialsSource.h"
#include "core/TelemetryKeys.h"
#include "foundation/Uuid.h"
#include "platform/Bundle.h"
#include "platform/UserDefaults.h"
#include "support/ChildProcess.h"
#include "support/HeldLockFile.h"
#include "support/HeldWrites.h"
#include "support/PrintQString.h"
#include "support/TestEnvironment.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace velliper;

namespace {

// The store in which the tests seed, delete and inspect values. It has to be the one telemetry
// itself uses, or a seeded queue or id would have no effect on the calls under test.
UserDefaults& group()
{
    return UserDefaults::appGroupOrStandard();
}

const QString kQueueKey = TelemetryKeys::diagnosticQueue.key();
const QString kInstallKey = TelemetryKeys::installID.key();

// Reads through the settings object, not the file, so it also sees values not yet saved. An absent
// value, text that is not JSON and a top-level object all come back as an empty array.
QJsonArray storedQueueJson()
{
    const auto data = group().data(kQueueKey);
    return data ? QJsonDocument::fromJson(*data).array() : QJsonArray();
}

// Comparing with the lower-cased text rejects upper-case hex digits, whatever spelling parseUuid
// accepts.
bool isLowerUuid(const QString& text)
{
    return parseUuid(text).has_value() && text == text.toLower();
}

// Credentials fixed at construction, so a header test can choose the token. An empty string is
// still a present token here, which is different from std::nullopt.
class Signed final : public AccountCredentialsSource
{
public:
    explicit Signed(std::optional<QString> token)
        : m_token(std::move(token))
    { }
    AccountCredentialSnapshot credentials() override { return {m_token, QStringLiteral("r")}; }

private:
    std::optional<QString> m_token;
};

} // namespace

TEST(UsageTelemetryRecording, EventCarriesIdentityStampsAndNoDuration)
{
    auto& telemetry = UsageTelemetry::shared();
    telemetry.recordDiagnosticEvent("network_result", {{"stage", "account"}});

    const QJsonArray stored = storedQueueJson();
    // Stops the test before first() is called on an empty array.
    ASSERT_EQ(stored.size(), 1);
    const QJsonObject event = stored.first().toObject();
    EXPECT_FALSE(event.contains("duration_seconds"));
    EXPECT_EQ(event.value("event_type").toString(), "network_result");
    EXPECT_EQ(event.value("platform").toString(), "macos");
    EXPECT_EQ(event.value("app_version").toString(), Bundle::shortVersionString());
    EXPECT_EQ(event.value("install_id").toString(), UsageTelemetry::installID());
    EXPECT_EQ(event.value("session_id").toString(), UsageTelemetry::currentSessionID());
    // Both ids are lower-case UUIDs, so only this comparison would notice one being used in place
    // of the other.
    EXPECT_NE(UsageTelemetry::installID(), UsageTelemetry::currentSessionID());

    const QJsonObject attributes = event.value("attributes").toObject();
    EXPECT_EQ(attributes.value("stage").toString(), "account");
    EXPECT_TRUE(isLowerUuid(attributes.value("event_id").toString()));
    const QString stamp = attributes.value("client_ts").toString();
    // The stamp is text: ten digits of Unix seconds, a dot and three digits of milliseconds, as in
    // 1700000000.123. Checking the text catches dropped trailing zeros, which a numeric comparison
    // would miss.
    EXPECT_TRUE(QRegularExpression("^\\d{10}\\.\\d{3}$").match(stamp).hasMatch())
        << stamp.toStdString();
    // Dividing by 1000.0 keeps the milliseconds and gives seconds, the stamp's unit. The tolerance
    // is 60 seconds either way.
    EXPECT_NEAR(stamp.toDouble(), QDateTime::currentMSecsSinceEpoch() / 1000.0, 60.0);
}

namespace {

// The event ids of the queue as another process would find it in the settings file now.
QStringList eventIDsOnDisk()
{
    // Opens the file itself instead of asking the settings object, whose answer could include
    // values that have not been written yet.
    QFile file(group().filePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The file nests each setting as values, then the key, then an object with a "value" member. A
    // missing level yields an empty object, so the result is then an empty list and not an error.
    const QJsonObject node = QJsonDocument::fromJson(file.readAll())
                                 .object()
                                 .value("values")
                                 .toObject()
                                 .value(kQueueKey)
                                 .toObject();
    // The queue is stored as bytes, which the file holds as base64 text; decoding gives the JSON
    // array of events.
    const QByteArray queue = QByteArray::fromBase64(node.value("value").toString().toLatin1());
    QStringList ids;
    for (const QJsonValue& event : QJsonDocument::fromJson(queue).array())
        ids.append(event.toObject().value("attributes").toObject().value("event_id").toString());
    return ids;
}

} // namespace

TEST(UsageTelemetryRecording, TheEventIsInTheFileWhenTheCallReturns)
{
    // The file is read straight after each call with no waiting, so a save deferred to another
    // thread would show up as a missing id.
    auto& telemetry = UsageTelemetry::shared();
    for (const char* id : {"first", "second"}) {
        telemetry.recordDiagnosticEvent("e", {{"event_id", id}});
        EXPECT_EQ(eventIDsOnDisk().last(), id);
    }
    EXPECT_EQ(eventIDsOnDisk(), (QStringList {"first", "second"}));
}

// Records events until killed; after each recording returns, appends its id to the file named by
// the argument, so the parent knows which recordings were acknowledged.
VELLIPER_CHILD_MAIN(recordUntilKilled)
{
    // A plain descriptor is used because write() hands each line to the kernel at once. Lines held
    // in a buffer of this process would be lost with SIGKILL, and the parent would check fewer ids
    // than were acknowledged.
    const int acknowledged = ::open(QFile::encodeName(arguments.value(0)).constData(),
                                    O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (acknowledged < 0)
        return 1;
    auto& telemetry = UsageTelemetry::shared();
    // 250 is below the queue's limit of 300, so no id of the current round can be pushed out by
    // newer ones, even when earlier rounds left events in the queue.
    for (int i = 0; i < 250; ++i) {
        const QByteArray id = arguments.value(1).toLatin1() + '-' + QByteArray::number(i);
        // The recording has to return before its id is written out. In the other order, a kill
        // between the two steps would leave an acknowledged id that was never recorded.
        telemetry.recordDiagnosticEvent("e", {{"event_id", QString::fromLatin1(id)}});
        const QByteArray line = id + '\n';
        if (::write(acknowledged, line.constData(), size_t(line.size())) != line.size())
            return 1;
    }
    return 0;
}

TEST(UsageTelemetryRecording, AcknowledgedEventsSurviveAKilledProcess)
{
    const QString ackPath = test::currentHome() + "/acknowledged";
    for (int round = 0; round < 5; ++round) {
        // Without this, lines from the previous round would satisfy the wait below before the new
        // child had recorded anything.
        QFile::remove(ackPath);
        // Makes ids unique to a round, such as r2-17, so an event left from an earlier round
        // cannot stand in for a lost one.
        const QString prefix = QString("r%1").arg(round);
        auto recorder = test::startChild("recordUntilKilled", {ackPath, prefix});
        // Rereads the whole file on each call, since the child keeps appending. A file not created
        // yet counts as no acknowledgements.
        const auto acknowledged = [&] {
            QFile file(ackPath);
            return file.open(QIODevice::ReadOnly)
                ? QString::fromLatin1(file.readAll()).split('\n', Qt::SkipEmptyParts)
                : QStringList();
        };
        // Kill it somewhere in the middle of a recording, a little later each round.
        ASSERT_TRUE(test::waitUntil([&] { return acknowledged().size() >= 5 + round * 3; }, 30000));
        // The rounds wait for 5, 8, 11, 14 and 17 acknowledgements and then sleep 1, 4, 7, 10 and
        // 13 ms, which moves the kill to different points of the child's work.
        QThread::msleep(1 + round * 3);
        ::kill(pid_t(recorder->processId()), SIGKILL);
        // The child must be gone before the files are read, so that neither changes during the
        // comparison.
        ASSERT_TRUE(recorder->waitForFinished(10000));

        // Only one direction is checked: each acknowledged id must be on disk. An extra id on disk
        // is fine, because the kill can fall between a recording and its acknowledgement.
        const QStringList onDisk = eventIDsOnDisk();
        for (const QString& id : acknowledged())
            EXPECT_TRUE(onDisk.contains(id)) << "round " << round << " lost " << id.toStdString();
    }
}

// Another process (the companion input method) holds the settings file while events are
// recorded: neither a recording on the GUI thread nor the telemetry's thread, which the way out
// waits for, waits for the lock; the events are in the stored queue at once and reach the file
// once the lock is let go.
TEST(UsageTelemetryRecording, WhileAnotherProcessHoldsTheFileRecordingsEndSoonAndLandLater)
{
    auto& telemetry = UsageTelemetry::shared();
    // Recorded before the lock is taken, so the file has known content to compare with while later
    // events are held back.
    telemetry.recordDiagnosticEvent("e", {{"event_id", "before"}});
    // The lock file sits beside the settings file under the same name plus ".lock".
    test::HeldLockFile other(group().filePath() + ".lock");
    ASSERT_TRUE(other.held());

    QElapsedTimer recording;
    recording.start();
    telemetry.recordDiagnosticEvent("e", {{"event_id", "gui"}});
    EXPECT_LT(recording.elapsed(), 600) << "the GUI thread waited for the other process";
    for (const char* id : {"a", "b", "c"})
        telemetry.recordDiagnosticEventAsync("e", {{"event_id", id}}, false);
    // The outcome is kept instead of asserted at once, so that on failure the lock can be released
    // before the test returns.
    const bool ended = telemetry.waitForBackgroundWork(Seconds(3));
    if (!ended)
        other.release(); // lets the waiting recording end with the test
    ASSERT_TRUE(ended) << "the telemetry's thread waited for the other process";
    const QStringList recorded {"before", "gui", "a", "b", "c"};
    QStringList queued;
    // Reads the queue while the lock is still held, which shows that recorded events are visible
    // in this process before they are saved.
    for (const auto& event : telemetry.diagnosticQueue())
        queued.append(event.attributes.value("event_id"));
    EXPECT_EQ(queued, recorded);
    // Still only the first event on disk: the later ones were not written past the other process's
    // lock.
    EXPECT_EQ(eventIDsOnDisk(), QStringList {"before"});

    other.release();
    // Comparing whole lists checks order as well as presence, so the delayed save must not
    // rearrange the events.
    EXPECT_TRUE(test::waitUntil([&] { return eventIDsOnDisk() == recorded; }, 5000))
        << eventIDsOnDisk().join(' ').toStdString();
}

TEST(UsageTelemetryRecording, CallerStampsWinButTheOtherIsStillAdded)
{
    // Each event supplies one of the two stamps and leaves out the other, showing that telemetry
    // fills them in separately.
    auto& telemetry = UsageTelemetry::shared();
    telemetry.recordDiagnosticEvent("a", {{"client_ts", "1.000"}});
    telemetry.recordDiagnosticEvent("b", {{"event_id", "mine"}});
    const auto queue = telemetry.diagnosticQueue();
    ASSERT_EQ(queue.size(), 2);
    EXPECT_EQ(queue[0].attributes.value("client_ts"), "1.000");
    EXPECT_TRUE(isLowerUuid(queue[0].attributes.value("event_id")));
    EXPECT_EQ(queue[1].attributes.value("event_id"), "mine");
    EXPECT_NE(queue[1].attributes.value("client_ts"), "1.000");
}

TEST(UsageTelemetryRecording, TheQueueKeepsTheNewest300)
{
    auto& telemetry = UsageTelemetry::shared();
    // 301 recordings exceed the limit by one, so only n=1 is dropped and the queue runs from 2 to
    // 301.
    for (int i = 1; i <= 301; ++i)
        telemetry.recordDiagnosticEvent("e", {{"n", QString::number(i)}});
    const auto queue = telemetry.diagnosticQueue();
    ASSERT_EQ(queue.size(), 300);
    EXPECT_EQ(queue.first().attributes.value("n"), "2");
    EXPECT_EQ(queue.last().attributes.value("n"), "301");
}

TEST(UsageTelemetryRecording, QueuedRecordingsKeepSubmissionOrder)
{
    auto& telemetry = UsageTelemetry::shared();
    for (int i = 0; i < 25; ++i)
        telemetry.recordDiagnosticEventAsync("e", {{"n", QString::number(i)}}, false);
    // The recordings run on telemetry's own thread, so the queue is complete only after this wait.
    ASSERT_TRUE(telemetry.waitForBackgroundWork(Seconds(30)));
    const auto queue = telemetry.diagnosticQueue();
    ASSERT_EQ(queue.size(), 25);
    for (int i = 0; i < 25; ++i)
        EXPECT_EQ(queue[i].attributes.value("n"), QString::number(i));
}

TEST(UsageTelemetryRecording, AnUnreadableStoredQueueIsReplaced)
{
    // Each case fails at a later step than the one before: parsing, the top-level type, a required
    // field (app_version is left out), and the type of an attribute value.
    const struct
    {
        const char* name;
        QByteArray stored;
    } cases[] = {
        {"not json", "{{{"},
        {"not an array", R"({"event_type":"x"})"},
        {"missing key",
         R"([{"install_id":"i","session_id":"s","event_type":"e","platform":"macos","attributes":{}}])"},
        {"attribute not text",
         R"([{"install_id":"i","session_id":"s","event_type":"e","platform":"macos","app_version":"1","attributes":{"n":1}}])"},
    };
    for (const auto& c : cases) {
        group().set(kQueueKey, c.stored);
        EXPECT_TRUE(UsageTelemetry::shared().diagnosticQueue().isEmpty()) << c.name;
        UsageTelemetry::shared().recordDiagnosticEvent("fresh");
        // Exactly one event means the recording started a new queue in place of the unreadable
        // value.
        EXPECT_EQ(storedQueueJson().size(), 1) << c.name;
    }
}

TEST(UsageTelemetryRecording, StoredEventsWithADurationAreRead)
{
    // Seeded by hand because recordDiagnosticEvent writes no duration. The unknown "extra" member
    // must not make the event unreadable.
    group().set(
        kQueueKey,
        QByteArray(
            R"([{"install_id":"i","session_id":"s","event_type":"e","platform":"macos","app_version":"1","duration_seconds":1.5,"attributes":{},"extra":true}])"));
    const auto queue = UsageTelemetry::shared().diagnosticQueue();
    ASSERT_EQ(queue.size(), 1);
    EXPECT_EQ(queue[0].durationSeconds, 1.5);
}

TEST(UsageTelemetryExport, EmptyQueueIsAnEmptyArrayAndEventsArePrettyPrinted)
{
    auto& telemetry = UsageTelemetry::shared();
    EXPECT_EQ(QJsonDocument::fromJson(telemetry.diagnosticEventsForExport()).array().size(), 0);
    // Needed beside the size check, since array() also gives an empty array for a document that is
    // not an array.
    EXPECT_TRUE(QJsonDocument::fromJson(telemetry.diagnosticEventsForExport()).isArray());

    telemetry.recordDiagnosticEvent("zeta", {{"b", "2"}, {"a", "1"}});
    const QByteArray exported = telemetry.diagnosticEventsForExport();
    // A line break tells the indented form from the compact one, which would put this event on a
    // single line.
    EXPECT_TRUE(exported.contains('\n'));
    const QJsonArray array = QJsonDocument::fromJson(exported).array();
    ASSERT_EQ(array.size(), 1);
    EXPECT_EQ(array[0].toObject().value("event_type").toString(), "zeta");
    // Keys are sorted: "app_version" comes before "attributes" before "event_type".
    EXPECT_LT(exported.indexOf("\"app_version\""), exported.indexOf("\"attributes\""));
    // Offsets are compared in the exported bytes, because a parsed QJsonObject does not keep the
    // order in which keys were written.
    EXPECT_LT(exported.indexOf("\"attributes\""), exported.indexOf("\"event_type\""));
}

// ---- identifiers ----------------------------------------------------------------------------

TEST(UsageTelemetryIdentity, CreatedOnceAsLowerCaseUuidsAndKept)
{
    const QString install = UsageTelemetry::installID();
    EXPECT_TRUE(isLowerUuid(install));
    EXPECT_EQ(UsageTelemetry::installID(), install);
    // The id must also be in the store, since that is where a later run finds it.
    EXPECT_EQ(group().string(kInstallKey), install);
    EXPECT_TRUE(isLowerUuid(UsageTelemetry::currentSessionID()));
    EXPECT_EQ(UsageTelemetry::currentSessionID(), UsageTelemetry::currentSessionID());

    // Deleting the stored id makes the next use create a new one.
    group().removeObject(kInstallKey);
    const QString replaced = UsageTelemetry::installID();
    EXPECT_TRUE(isLowerUuid(replaced));
    EXPECT_NE(replaced, install);
}

// "stored-id" is no UUID and is still returned, so stored text is trimmed but not checked for
// format. Only blank or non-text values lead to a new id.
TEST(UsageTelemetryIdentity, StoredValuesAreTrimmedAndBlankCountsAsAbsent)
{
    const struct
    {
        const char* name;
        QVariant stored;
        std::optional<QString> expected; // nothing: a new id
    } cases[] = {
        {"padded", QString(" \tstored-id\n"), QStringLiteral("stored-id")},
        {"blank", QString("  \n"), std::nullopt},
        {"empty", QString(""), std::nullopt},
        {"not text", QVariant::fromValue<qint64>(42), std::nullopt},
    };
    for (const auto& c : cases) {
        group().set(kInstallKey, c.stored);
        const QString id = UsageTelemetry::installID();
        if (c.expected) {
            EXPECT_EQ(id, *c.expected) << c.name;
        } else {
            EXPECT_TRUE(isLowerUuid(id)) << c.name;
            // The new id must overwrite the unusable value, or the next run would create yet
            // another.
            EXPECT_EQ(group().string(kInstallKey), id) << c.name;
        }
    }
}

// Writes the id as this process sees it to the file named by the argument. The exit code tells the
// parent whether the file could be opened.
VELLIPER_CHILD_MAIN(telemetryInstallID)
{
    QFile out(arguments.value(0));
    if (!out.open(QIODevice::WriteOnly))
        return 1;
    out.write(UsageTelemetry::installID().toUtf8());
    return 0;
}

TEST(UsageTelemetryIdentity, SimultaneousFirstUsesAgreeAcrossThreadsAndProcesses)
{
    // The children are started first and not waited for, so their first use can overlap with that
    // of the threads below.
    std::vector<std::unique_ptr<QProcess>> children;
    for (int i = 0; i < 3; ++i)
        children.push_back(test::startChild("telemetryInstallID",
                                            {test::currentHome() + QString("/id%1").arg(i)}));
    // Sized up front so that each thread writes its own element without a lock. The vector grows
    // only after all threads have been joined.
    std::vector<QString> ids(6);
    std::vector<std::thread> threads;
    // The index is captured by value, because the loop variable changes while the threads run.
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&ids, i] { ids[i] = UsageTelemetry::installID(); });
    for (auto& thread : threads)
        thread.join();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(children[i]->waitForFinished(30000));
        ASSERT_EQ(children[i]->exitCode(), 0);
        QFile in(test::currentHome() + QString("/id%1").arg(i));
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        ids.push_back(QString::fromUtf8(in.readAll()));
    }
    // Nine ids are compared, six from threads and three from children. One differing id means that
    // two first uses each created their own.
    for (const QString& id : ids)
        EXPECT_EQ(id, ids.front());
    EXPECT_TRUE(isLowerUuid(ids.front()));
}

// The telemetry's thread creates the id and its save is slow to write it (a busy disk, or a long
// wait for another process's lock): a first use on the GUI thread meanwhile does not wait for that
// save, and both uses get the same id, which the file keeps.
TEST(UsageTelemetryIdentity, AFirstUseOnTheGuiThreadDoesNotWaitForOneUnderWayElsewhere)
{
    auto slowDisk = std::make_unique<test::HeldWrites>(QStringList {group().filePath()});
    auto elsewhere = std::async(std::launch::async, [] { return UsageTelemetry::installID(); });
    // Goes on only once the other thread's save is actually held, so the call timed below really
    // overlaps with it.
    ASSERT_TRUE(slowDisk->waitForHeld(1));
    // Lets the slow save end with the test when the GUI thread waits for it.
    std::thread disk([&slowDisk] {
        // Three seconds is twice the 1500 ms limit below, so a GUI thread that waits for the save
        // clearly exceeds it, yet the test still ends.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        slowDisk->release();
    });
    QElapsedTimer took;
    took.start();
    const QString onTheGuiThread = UsageTelemetry::installID();
    // Taken before the join, which lasts until the helper thread's three-second sleep is over and
    // would spoil the measurement.
    const qint64 tookMs = took.elapsed();
    slowDisk->release();
    disk.join();
    EXPECT_LT(tookMs, 1500) << "the GUI thread waited for the save under way";
    EXPECT_TRUE(isLowerUuid(onTheGuiThread));
    // get() waits for the other thread, which can finish now that its write has been released.
    EXPECT_EQ(elsewhere.get(), onTheGuiThread);
    // The save may land after both calls have returned, so the file is polled. The id is stored
    // there as plain text, unlike the queue's base64.
    EXPECT_TRUE(test::waitUntil([&] {
        QFile file(group().filePath());
        return file.open(QIODevice::ReadOnly)
            && QJsonDocument::fromJson(file.readAll())
                   .object()
                   .value("values")
                   .toObject()
                   .value(kInstallKey)
                   .toObject()
                   .value("value")
            == onTheGuiThread;
    }));
    EXPECT_EQ(UsageTelemetry::installID(), onTheGuiThread);
}

// ---- common headers -------------------------------------------------------------------------

struct HeaderCase
{
    const char* name;
    std::optional<QString> mode;
    // Absent and zero differ: std::nullopt sends no header, while 0.0 sends "0.000".
    std::optional<double> audioSeconds;
    QMap<QString, QString> extra;
    std::optional<QString> token;
    QMap<QString, std::optional<QString>> expected; // nothing: the header is absent
};

// GoogleTest finds this overload by argument type and prints the case name in failures instead of
// the raw bytes of the struct.
void PrintTo(const HeaderCase& c, std::ostream* os)
{
    *os << c.name;
}

class CommonHeaders : public ::testing::TestWithParam<HeaderCase>
{
};

TEST_P(CommonHeaders, AreSetInOrderAndExtrasWin)
{
    const HeaderCase& c = GetParam();
    // Cases without a token install no source and so rely on the default one being signed out. The
    // empty token does get installed, since the optional holds a value.
    if (c.token)
        AccountCredentialsSource::setShared(std::make_shared<Signed>(c.token));
    HttpRequest request(QUrl("https://api.velliper.example/api/process-text"));
    // A value set beforehand shows whether the call touched the header: "stale" survives when the
    // mode is absent or empty and is replaced otherwise.
    request.setHeader("X-Velliper-Mode", "stale");
    UsageTelemetry::shared().applyCommonHeaders(request, c.mode, c.audioSeconds, c.extra);

    EXPECT_EQ(request.header("X-Velliper-Install-ID"), UsageTelemetry::installID());
    EXPECT_EQ(request.header("X-Velliper-Session-ID"), UsageTelemetry::currentSessionID());
    EXPECT_EQ(request.header("X-Velliper-App-Version"), Bundle::shortVersionString());
    // The header lookup gives an optional, so an expected std::nullopt demands that the header is
    // absent, not merely empty.
    for (auto it = c.expected.cbegin(); it != c.expected.cend(); ++it)
        EXPECT_EQ(request.header(it.key()), it.value()) << it.key().toStdString();
}

// Seconds are rounded to three decimals, so 12.3456 becomes "12.346". In the last case, the extra
// platform "linux" replaces "macos", while the empty extra mode is skipped and leaves
// "oralTranscript" in place.
INSTANTIATE_TEST_SUITE_P(Table, CommonHeaders,
                         ::testing::Values(HeaderCase {"signed out, nothing optional",
                                                       std::nullopt,
                                                       std::nullopt,
                                                       {},
                                                       std::nullopt,
                                                       {{"X-Velliper-Platform", "macos"},
                                                        {"X-Velliper-Audio-Seconds", std::nullopt},
                                                        {"X-Velliper-Mode", "stale"},
                                                        {"Authorization", std::nullopt}}},
                                           HeaderCase {"empty mode is not sent",
                                                       QString(""),
                                                       0.0,
                                                       {},
                                                       std::nullopt,
                                                       {{"X-Velliper-Mode", "stale"},
                                                        {"X-Velliper-Audio-Seconds", "0.000"}}},
                                           HeaderCase {"mode and rounded seconds",
                                                       QString("writtenCleanup"),
                                                       12.3456,
                                                       {},
                                                       std::nullopt,
                                                       {{"X-Velliper-Mode", "writtenCleanup"},
                                                        {"X-Velliper-Audio-Seconds", "12.346"}}},
                                           HeaderCase {"bearer token",
                                                       std::nullopt,
                                                       std::nullopt,
                                                       {},
                                                       QString("tok-123"),
                                                       {{"Authorization", "Bearer tok-123"}}},
                                           HeaderCase {"empty token is no token",
                                                       std::nullopt,
                                                       std::nullopt,
                                                       {},
                                                       QString(""),
                                                       {{"Authorization", std::nullopt}}},
                                           HeaderCase {
                                               "extras replace and empty extras are skipped",
                                               QString("oralTranscript"),
                                               std::nullopt,
                                               {{"X-Velliper-Platform", "linux"},
                                                {"X-Velliper-Mode", ""},
                                                {"", "x"},
                                                {"X-Velliper-ASR-Trim-Ratio", "0.25"}},
                                               std::nullopt,
                                               {{"X-Velliper-Platform", "linux"},
                                                {"X-Velliper-Mode", "oralTranscript"},
                                                {"X-Velliper-ASR-Trim-Ratio", "0.25"}}}));
