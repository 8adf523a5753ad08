// The real `velliper` program and the keys of a dictation, as a user presses them: the dictation
// key used as a modifier, Esc while recording and while idle, the second shortcut, and the
// automatic stop's send question (answered, answered while the recording's window is gone, and
// closed with Esc), and Esc while a recording is processed. The recording limit is shortened for
// these cases through the environment.
#include "DictationProgramFixture.h"
#include "records/VoiceRecoveryStore.h"

#include <QElapsedTimer>

using namespace Qt::StringLiterals;

namespace velliper {
namespace {

// X keysyms of the keys the cases press.
constexpr unsigned long kKeyC = 0x63;
constexpr unsigned long kEscape = 0xff1b;
constexpr unsigned long kLeftShift = 0xffe1;
constexpr unsigned long kReturn = 0xff0d;
// Qt's key code of Esc in the target's key log.
constexpr int kQtKeyEscape = 0x01000000;

const QRegularExpression kRecognised(u"^这是本地替身服务的识别结果，录音\\d+\\.\\d秒。?$"_s);

class DictationKeysProgramTest : public test::DictationProgramTest
{
protected:
    void TearDown() override
    {
        qunsetenv("VELLIPER_TEST_RECORDING_LIMIT_SECONDS");
        test::DictationProgramTest::TearDown();
    }

    // Waits until the accessibility bus names a field of process `pid` as focused: the program
    // notes that field when a recording starts.
    bool waitForAccessibleFocus(qint64 pid)
    {
        return test::waitUntil(
            [&] {
                const auto element = accessibility.focusedElement();
                return element && accessibility.processId(*element) == pid;
            },
            15000);
    }

    // Waits until the field's text is a recognised dictation and returns it.
    QString waitForDictation(test::TextTargetWindow& target)
    {
        QString text;
        test::waitUntil(
            [&] {
                text = target.state(u"line"_s).text;
                return kRecognised.match(text).hasMatch();
            },
            30000);
        return text;
    }

    // A recording that runs into the (shortened) limit, up to the send question; its dialog
    // window, or 0.
    quint64 recordUntilTheLimitAsks(test::Program& program)
    {
        const qsizetype started = program.output().count(kRecordingStarted);
        x11.tap(test::kRightControl);
        if (!test::waitUntil([&] { return program.output().count(kRecordingStarted) > started; },
                             20000)) {
            ADD_FAILURE() << "no recording: " << program.output().toStdString();
            return 0;
        }
        test::playIntoMicrophone(2.0);
        if (!program.waitForOutput(u"[Processing] auto_limit.alert.shown"_s, 60000)) {
            ADD_FAILURE() << "no send question: " << program.output().toStdString();
            return 0;
        }
        quint64 dialog = 0;
        test::waitUntil(
            [&] {
                for (quint64 window : x11.viewableWindowsOf(program.pid()))
                    if (x11.isDialog(window))
                        dialog = window;
                return dialog != 0 && x11.activeWindow() == dialog;
            },
            20000);
        EXPECT_NE(dialog, 0u) << "the send question has no dialog window";
        return dialog;
    }

    bool isShown(test::Program& program, quint64 window)
    {
        return x11.viewableWindowsOf(program.pid()).contains(window);
    }

    // Answers the dialog as a user would: a click into it (away from its buttons), then Return
    // for its default button, "发送".
    void send(quint64 dialog)
    {
        const QRect face = x11.shapeOnScreen(dialog);
        ASSERT_TRUE(test::waitUntil([&] {
            x11.click(face.topLeft() + QPoint(12, 12));
            return x11.activeWindow() == dialog;
        })) << "the dialog did not take the focus";
        x11.tap(kReturn);
    }

    AtspiAccessibilityBackend accessibility;
};

TEST_F(DictationKeysProgramTest, TheDictationKeyAsAModifierIsNoHotkey)
{
    test::Program program({}, bundle->program());
    auto first = readyWithTarget(program);
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(waitForAccessibleFocus(first->pid()));

    // Right Control + C in the first application: a shortcut, not a dictation.
    x11.chord({test::kRightControl, kKeyC});
    test::spinEventLoop(1500);
    EXPECT_FALSE(program.output().contains(u"cue.play"_s)) << program.output().toStdString();
    EXPECT_FALSE(program.output().contains(u"[Hotword][Target]"_s))
        << program.output().toStdString();

    // Later, a dictation in another application notes that application's field.
    auto second = test::TextTargetWindow::start();
    ASSERT_TRUE(second && second->focusAndWait(u"line"_s));
    ASSERT_TRUE(waitForAccessibleFocus(second->pid()));
    dictate(program, 1.0);
    const QString typed = waitForDictation(*second);
    EXPECT_TRUE(kRecognised.match(typed).hasMatch()) << typed.toStdString() << "\n"
                                                     << program.output().toStdString();
    EXPECT_EQ(first->state(u"line"_s).text, QString());
    const QString output = program.output();
    EXPECT_TRUE(
        output.contains(u"[Hotword][Target] capture.ok source_pid=%1 "_s.arg(second->pid())))
        << output.toStdString();
    EXPECT_FALSE(output.contains(u"source_pid=%1 "_s.arg(first->pid()))) << output.toStdString();
    EXPECT_EQ(output.count(u"cue.play name=start"_s), 1) << "one cue, at the tap";
}

TEST_F(DictationKeysProgramTest, EscCancelsARecordingAndReachesTheApplicationWhenIdle)
{
    test::Program program({}, bundle->program());
    auto target = readyWithTarget(program);
    ASSERT_NE(target, nullptr);

    // While idle Esc belongs to the application.
    target->takeKeyEvents();
    x11.tap(kEscape);
    EXPECT_TRUE(test::waitUntil([&] {
        return test::TextTargetWindow::countKeyEvents(target->takeKeyEvents(), kQtKeyEscape,
                                                      u"press"_s)
            == 1;
    })) << "Esc did not reach the application";

    // While recording it cancels, and the application never sees it.
    const qsizetype started = program.output().count(kRecordingStarted);
    x11.tap(test::kRightControl);
    ASSERT_TRUE(
        test::waitUntil([&] { return program.output().count(kRecordingStarted) > started; }, 20000))
        << program.output().toStdString();
    // The key grab that keeps Esc from the application goes to the X server from the key hook's
    // own thread; the line above does not wait for it, and under load it can come later.
    test::spinEventLoop(500);
    target->takeKeyEvents();
    x11.tap(kEscape);
    EXPECT_TRUE(program.waitForOutput(u"note=已撤销本次录音"_s)) << program.output().toStdString();
    EXPECT_EQ(
        test::TextTargetWindow::countKeyEvents(target->takeKeyEvents(), kQtKeyEscape, u"press"_s),
        0);
    EXPECT_TRUE(program.output().contains(u"cue.play name=cancel"_s));
    test::spinEventLoop(1000);
    EXPECT_EQ(target->state(u"line"_s).text, QString()) << "nothing is typed";
}

// The stream takes the recording and never answers its end: Esc while the program waits for it
// ends the dictation and closes the stream at once (not at the 25 s time-out of its final text),
// and nothing more goes to the service (no upload in its place, no clean-up); the recording
// stays, with its cancelled entry to retry it from.
TEST_F(DictationKeysProgramTest, EscWhileProcessingSendsTheRecordingNowhereAfterwards)
{
    test::WebSocketScript silent;
    silent.rules = {test::WebSocketRule::onConnected(
        {test::WebSocketAction::sendText(uR"({"type":"ready"})"_s)})};
    service.setWebSocketScript(silent);
    test::Program program({}, bundle->program());
    auto target = readyWithTarget(program);
    ASSERT_NE(target, nullptr);

    dictate(program, 1.0);
    const auto finished = [&] {
        for (const auto& connection : service.webSocketConnections())
            if (connection.textMessages.contains(uR"({"type":"finish"})"_s))
                return true;
        return false;
    };
    ASSERT_TRUE(test::waitUntil(finished, 20000)) << program.output().toStdString();
    x11.tap(kEscape);
    ASSERT_TRUE(program.waitForOutput(u"note=已撤销本次处理"_s)) << program.output().toStdString();
    QElapsedTimer sinceCancel;
    sinceCancel.start();
    const auto closed = [&] {
        const auto connections = service.webSocketConnections();
        return !connections.isEmpty() && connections.last().disconnected;
    };
    EXPECT_TRUE(test::waitUntil(closed, 20000)) << program.output().toStdString();
    EXPECT_LT(sinceCancel.elapsed(), 5000) << "the stream stayed open after the cancel";

    // With time to spare for what would follow the stream's end.
    test::spinEventLoop(3000);
    EXPECT_TRUE(service.requests(u"POST"_s, u"api/asr"_s).isEmpty())
        << program.output().toStdString();
    EXPECT_TRUE(service.requests(u"POST"_s, u"api/process-text"_s).isEmpty());
    EXPECT_TRUE(program.output().contains(u"[Processing] asr.upload_skipped reason=cancelled"_s))
        << program.output().toStdString();
    EXPECT_EQ(target->state(u"line"_s).text, QString()) << "nothing is typed";
    const auto saved = QRegularExpression(u"\\[VoiceRecovery\\] saved id=([0-9A-F-]{36})"_s)
                           .match(program.output());
    ASSERT_TRUE(saved.hasMatch()) << program.output().toStdString();
    const QString recoveryID = saved.captured(1);
    EXPECT_TRUE(VoiceRecoveryStore(VoiceRecoveryStore::defaultDirectory()).item(recoveryID));
    const auto entry
        = VoiceAssetStore(VoiceAssetStore::defaultDirectory()).firstWithRecoveryTaskID(recoveryID);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->assetStatus, VoiceAssetStatus::Canceled);
    EXPECT_TRUE(entry->hasRecoverableAudio);
}

TEST_F(DictationKeysProgramTest, TheSecondShortcutDictatesInItsMode)
{
    test::Program program({}, bundle->program());
    auto target = readyWithTarget(program);
    ASSERT_NE(target, nullptr);

    // The default second shortcut: the dictation key with the left Shift.
    const qsizetype started = program.output().count(kRecordingStarted);
    x11.chord({test::kRightControl, kLeftShift});
    ASSERT_TRUE(
        test::waitUntil([&] { return program.output().count(kRecordingStarted) > started; }, 20000))
        << program.output().toStdString();
    EXPECT_TRUE(program.output().contains(u"startRecording.enter shortcut=fnSecondary"_s));
    test::playIntoMicrophone(1.0);
    x11.chord({test::kRightControl, kLeftShift});
    const QString typed = waitForDictation(*target);
    EXPECT_TRUE(kRecognised.match(typed).hasMatch()) << typed.toStdString() << "\n"
                                                     << program.output().toStdString();
    EXPECT_FALSE(program.output().contains(u"shortcut=fn "_s)) << "the key's release started none";
}

// A recording run into the limit (shortened to four seconds), its send question open.
class AutomaticStopProgramTest : public DictationKeysProgramTest
{
protected:
    void SetUp() override
    {
        DictationKeysProgramTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        qputenv("VELLIPER_TEST_RECORDING_LIMIT_SECONDS", "4");
        program = std::make_unique<test::Program>(QStringList {}, bundle->program());
        target = readyWithTarget(*program);
        ASSERT_NE(target, nullptr);
        dialog = recordUntilTheLimitAsks(*program);
        ASSERT_NE(dialog, 0u);
    }

    void TearDown() override
    {
        target.reset();
        program.reset();
        DictationKeysProgramTest::TearDown();
    }

    std::unique_ptr<test::Program> program;
    std::unique_ptr<test::TextTargetWindow> target;
    quint64 dialog = 0;
};

TEST_F(AutomaticStopProgramTest, TypesIntoTheRecordingsWindowOnceItIsBack)
{
    // Meanwhile the user went to another window; then answers the question.
    auto other = test::TextTargetWindow::start();
    ASSERT_TRUE(other && other->focusAndWait(u"line"_s));
    send(dialog);
    const QString typed = waitForDictation(*target);
    EXPECT_TRUE(kRecognised.match(typed).hasMatch()) << typed.toStdString() << "\n"
                                                     << program->output().toStdString();
    EXPECT_EQ(other->state(u"line"_s).text, QString()) << "typed into the window in front";
    EXPECT_TRUE(program->waitForOutput(u"note=已确认发送"_s)) << program->output().toStdString();
}

TEST_F(AutomaticStopProgramTest, TypesIntoTheRecordingsWindowWhileTheWindowLeftIsBusy)
{
    // The window the user went to is busy when the question is answered: afterwards it answers
    // the accessibility layer before it handles losing the focus, and calls its field focused.
    auto other = test::TextTargetWindow::start();
    ASSERT_TRUE(other && other->focusAndWait(u"line"_s));
    other->pause(300);
    send(dialog);
    const QString typed = waitForDictation(*target);
    EXPECT_TRUE(kRecognised.match(typed).hasMatch()) << typed.toStdString() << "\n"
                                                     << program->output().toStdString();
    EXPECT_EQ(other->state(u"line"_s).text, QString()) << "typed into the window left";
}

TEST_F(AutomaticStopProgramTest, TypesNothingElsewhereWhenItsWindowIsGone)
{
    // The recording's window closed itself while the question was open.
    target->hide();
    auto other = test::TextTargetWindow::start();
    ASSERT_TRUE(other && other->focusAndWait(u"line"_s));
    send(dialog);
    // At once the user clicks back into the window in front (away from its fields: its line
    // keeps the focus), which has the keyboard focus from then on.
    x11.click(x11.shapeOnScreen(other->windowId()).topLeft() + QPoint(3, 3));
    test::waitUntil(
        [&] {
            return program->output().contains(u"[Processing] copy_recovery"_s)
                || !other->state(u"line"_s).text.isEmpty();
        },
        30000);
    test::spinEventLoop(1000);
    EXPECT_EQ(other->state(u"line"_s).text, QString()) << "typed into the window in front";
    EXPECT_EQ(target->state(u"line"_s).text, QString());
    // Offered for copying instead.
    EXPECT_TRUE(program->output().contains(u"[Processing] copy_recovery"_s))
        << program->output().toStdString();
    EXPECT_TRUE(program->output().contains(u"insert.skip reason=focus_not_restored"_s));
}

TEST_F(AutomaticStopProgramTest, EscClosesTheSendQuestionAndKeepsTheRecording)
{
    x11.tap(kEscape);
    EXPECT_TRUE(program->waitForOutput(u"note=已取消发送"_s)) << program->output().toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return !isShown(*program, dialog); }))
        << "the question stayed open";
    EXPECT_FALSE(program->output().contains(u"已撤销本次处理"_s));
    test::spinEventLoop(1000);
    EXPECT_EQ(target->state(u"line"_s).text, QString()) << "nothing is typed";

    // The five minutes (here four seconds) stay kept, offered for a retry in the history.
    TranscriptionHistoryStore history(
        {.assets = std::make_shared<VoiceAssetStore>(VoiceAssetStore::defaultDirectory()),
         .currentUserID = {}});
    ASSERT_FALSE(history.items().isEmpty());
    EXPECT_TRUE(history.items().first().isRetryable());
    const auto kept = history.items().first().recoveryID;
    ASSERT_TRUE(kept);
    EXPECT_TRUE(VoiceRecoveryStore(VoiceRecoveryStore::defaultDirectory()).item(*kept));
}

} // namespace
} // namespace velliper
