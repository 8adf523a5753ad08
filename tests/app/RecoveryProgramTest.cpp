// The real `velliper` program keeping a recording for a retry: a dictation whose processing the
// program did not live through, or whose history entry could not be written, is offered on the
// history page after the next start, and a retry there that delivers the text of a failed
// dictation also takes the failure panel away. The main
// window's controls are found on the screen through the accessibility bus and clicked with XTest.
#include "DictationProgramFixture.h"
#include "ProgramAccessibility.h"
#include "records/VoiceRecoveryStore.h"

using namespace Qt::StringLiterals;

namespace velliper {
namespace {

using test::DictationProgramTest;

class RecoveryProgramTest : public DictationProgramTest
{
protected:
    // The main window brought forward by starting the program a second time, its history page,
    // and the retry of the one failed row there, clicked as a user would.
    void retryFromTheHistoryPage(test::Program& program)
    {
        test::Program second({}, bundle->program());
        ASSERT_TRUE(second.waitForExit()) << second.output().toStdString();
        ASSERT_TRUE(clickInMainWindow(program.pid(), u"历史"_s)) << "no history item";
        ASSERT_TRUE(clickInMainWindow(program.pid(), u"重试"_s)) << "no retry on the history page";
    }

    // The floating panel's recovery card, while it is on the screen.
    bool recoveryPanelShows(qint64 pid)
    {
        for (quint64 window : x11.viewableWindowsOf(pid)) {
            const int height = x11.shapeOnScreen(window).height();
            if (height > 60 && height < 200) // taller than the capsule, lower than the main window
                return true;
        }
        return false;
    }

    static QString loggedID(test::Program& program, const QString& prefix)
    {
        const QRegularExpression id(QRegularExpression::escape(prefix) + u"([0-9A-F-]{36})"_s);
        const auto match = id.match(program.output());
        return match.hasMatch() ? match.captured(1) : QString();
    }

    static std::optional<VoiceAssetItem> assetOfRecording(const QString& recoveryID)
    {
        return VoiceAssetStore(VoiceAssetStore::defaultDirectory())
            .firstWithRecoveryTaskID(recoveryID);
    }

    static bool isKept(const QString& recoveryID)
    {
        return VoiceRecoveryStore(VoiceRecoveryStore::defaultDirectory())
            .item(recoveryID)
            .has_value();
    }

    const QRegularExpression recognised {u"^这是本地替身服务的识别结果，录音\\d+\\.\\d秒。?$"_s};
};

TEST_F(RecoveryProgramTest, ARecordingKilledWhileProcessingIsRetriedFromTheHistoryAfterARestart)
{
    QString recoveryID;
    {
        test::Program program({}, bundle->program());
        auto target = readyWithTarget(program);
        ASSERT_NE(target, nullptr);
        // The clean-up does not answer: the program stays at "正在转写中".
        service.setRoute(u"POST"_s, u"api/process-text"_s, {200, {}, "{}", 120000});
        dictate(program, 1.0);
        ASSERT_TRUE(test::waitUntil(
            [&] { return !service.requests(u"POST"_s, u"api/process-text"_s).isEmpty(); }, 30000))
            << program.output().toStdString();
        recoveryID = loggedID(program, u"[VoiceRecovery] saved id="_s);
        ASSERT_FALSE(recoveryID.isEmpty()) << program.output().toStdString();
        program.signal(SIGKILL);
        ASSERT_TRUE(program.waitForExit());
    }
    ASSERT_TRUE(isKept(recoveryID));
    ASSERT_FALSE(assetOfRecording(recoveryID)) << "no entry offers it yet";
    test::scriptFixedAnswers(service);

    test::Program program({}, bundle->program());
    ASSERT_TRUE(program.waitForOutput(u"hotkey started"_s)) << program.output().toStdString();
    // The launch offers it after the hotkey has started.
    std::optional<VoiceAssetItem> offered;
    ASSERT_TRUE(test::waitUntil([&] {
        offered = assetOfRecording(recoveryID);
        return offered.has_value();
    })) << program.output().toStdString();
    EXPECT_TRUE(offered->hasRecoverableAudio);
    EXPECT_TRUE(offered->displayText.endsWith(u"秒 · 转写失败请重试"_s))
        << offered->displayText.toStdString();

    retryFromTheHistoryPage(program);
    ASSERT_FALSE(HasFatalFailure());
    std::optional<VoiceAssetItem> retried;
    EXPECT_TRUE(test::waitUntil(
        [&] {
            retried = VoiceAssetStore(VoiceAssetStore::defaultDirectory()).item(offered->id);
            return retried && retried->assetStatus == VoiceAssetStatus::Succeeded;
        },
        30000))
        << program.output().toStdString();
    ASSERT_TRUE(retried);
    EXPECT_TRUE(recognised.match(retried->displayText).hasMatch())
        << retried->displayText.toStdString();
    EXPECT_FALSE(retried->hasRecoverableAudio);
    EXPECT_TRUE(test::waitUntil([&] { return !isKept(recoveryID); }))
        << "the recording went with its delivered text";
}

// A dictation whose text reached the field but not the history (its folder could not be
// written) keeps its recording: the next start offers it on the history page, in one entry.
TEST_F(RecoveryProgramTest, ARecordingWhoseEntryCouldNotBeWrittenIsOfferedAtTheNextStart)
{
    const QString assetsFolder = VoiceAssetStore::defaultDirectory();
    QString recoveryID;
    {
        test::Program program({}, bundle->program());
        auto target = readyWithTarget(program);
        ASSERT_NE(target, nullptr);
        // A file stands where the history's folder goes.
        ASSERT_TRUE(!QFileInfo::exists(assetsFolder) || QDir(assetsFolder).removeRecursively());
        QFile blocker(assetsFolder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        dictate(program, 1.0);
        ASSERT_FALSE(waitForRecognisedText(program, *target).isEmpty());
        EXPECT_TRUE(program.waitForOutput(u"reason=history_not_written"_s))
            << program.output().toStdString();
        recoveryID = loggedID(program, u"[VoiceRecovery] saved id="_s);
        ASSERT_FALSE(recoveryID.isEmpty()) << program.output().toStdString();
        EXPECT_TRUE(isKept(recoveryID)) << "without its entry the recording is all that is kept";
    }
    ASSERT_TRUE(QFile::remove(assetsFolder));

    test::Program program({}, bundle->program());
    ASSERT_TRUE(program.waitForOutput(u"hotkey started"_s)) << program.output().toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return assetOfRecording(recoveryID).has_value(); }))
        << program.output().toStdString();
    const QList<VoiceAssetItem> entries = VoiceAssetStore(assetsFolder).all(false);
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].recoveryTaskID, recoveryID);
    EXPECT_TRUE(entries[0].hasRecoverableAudio);
    EXPECT_TRUE(isKept(recoveryID));
}

TEST_F(RecoveryProgramTest, ARetryOnTheHistoryPageTakesTheFailurePanelAway)
{
    test::Program program({}, bundle->program());
    auto target = readyWithTarget(program);
    ASSERT_NE(target, nullptr);
    // Recognition fails, streamed and uploaded alike.
    test::WebSocketScript refusing;
    refusing.rules = {test::WebSocketRule::onConnected({test::WebSocketAction::abort()})};
    service.setWebSocketScript(refusing);
    service.setRoute(u"POST"_s, u"api/asr"_s, {500, {}, "{}"});
    dictate(program, 1.0);
    ASSERT_TRUE(program.waitForOutput(u"[Processing] voice_recovery recovery_id="_s, 60000))
        << program.output().toStdString();
    const QString recoveryID = loggedID(program, u"[Processing] voice_recovery recovery_id="_s);
    ASSERT_TRUE(isKept(recoveryID));
    ASSERT_TRUE(test::waitUntil([&] { return recoveryPanelShows(program.pid()); }))
        << "the failure panel offers a retry";

    test::scriptFixedAnswers(service);
    retryFromTheHistoryPage(program);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(test::waitUntil([&] { return !isKept(recoveryID); }, 30000))
        << program.output().toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return !recoveryPanelShows(program.pid()); }))
        << "the panel no longer offers a recording that is gone";
    // The panel may be gone from the screen before the test has read the line logged before it
    // went: wait for the line rather than look at what was read so far.
    EXPECT_TRUE(
        program.waitForOutput(u"voice_recovery.settled_elsewhere recovery_id="_s + recoveryID))
        << program.output().toStdString();
    EXPECT_TRUE(target->state(u"line"_s).text.isEmpty()) << "the history retry types nothing";
}

} // namespace
} // namespace velliper
