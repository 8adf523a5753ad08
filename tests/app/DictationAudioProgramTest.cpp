// The real `velliper` program dictating while the sound server misbehaves, as a user's can: a
// server that stops answering while the microphone starts, one that never answers, one that
// restarts between two dictations, a microphone whose audio comes in long fragments, a default
// input switched between dictations, no input device at all; and the floating panel of the very
// first dictation after a launch, as the X server shows it.
#include "DictationProgramFixture.h"
#include "app/PermissionProbes.h"
#include "foundation/UniqueFd.h"
#include "speech/AudioInput.h"
#include "support/SoundLikeness.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTime>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>

using namespace Qt::StringLiterals;

namespace velliper {
namespace {

using DictationAudioProgramTest = test::DictationProgramTest;
using test::kRightControl;

constexpr unsigned long kEscape = 0xff1b; // XK_Escape
constexpr unsigned long kLeftShift = 0xffe1; // XK_Shift_L

const QRegularExpression kRecognised(u"^这是本地替身服务的识别结果，录音(\\d+\\.\\d)秒。?$"_s);

// The test session's sound server, stopped as a hung one is (it takes every request and answers
// none), and always let go again.
class StoppedSoundServer
{
public:
    StoppedSoundServer()
        : m_pid(qEnvironmentVariableIntValue("VELLIPER_TEST_PULSE_PID"))
    { }
    ~StoppedSoundServer() { resume(); }
    StoppedSoundServer(const StoppedSoundServer&) = delete;
    StoppedSoundServer& operator=(const StoppedSoundServer&) = delete;

    bool stop()
    {
        m_stopped = m_pid > 0 && ::kill(m_pid, SIGSTOP) == 0;
        return m_stopped;
    }
    void resume()
    {
        if (m_stopped)
            ::kill(m_pid, SIGCONT);
        m_stopped = false;
    }

private:
    int m_pid = 0;
    bool m_stopped = false;
};

// A socket listening at `path`; none when it cannot be.
UniqueFd listeningSocket(const QString& path)
{
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    if (!socket || name.size() >= qsizetype(sizeof(address.sun_path)))
        return {};
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0
        || ::listen(socket.get(), 64) != 0)
        return {};
    return socket;
}

// A sound server that takes every connection and never answers, as a hung one does, or one whose
// socket is up while its daemon is still starting: a listening socket that nobody accepts from.
class SilentSoundServer
{
public:
    SilentSoundServer()
        : m_path(m_dir.filePath(u"native"_s))
        , m_socket(listeningSocket(m_path))
    { }

    bool isListening() const { return bool(m_socket); }
    // "PULSE_SERVER=unix:...", for the environment of a program that is to use it.
    QString environment() const { return u"PULSE_SERVER=unix:"_s + m_path; }

private:
    QTemporaryDir m_dir;
    QString m_path;
    UniqueFd m_socket;
};

// In place of a sound server that went away, on its socket: takes each connection and hangs up at
// once, as a server on its way down does, so that the test sees when the program tries it again.
class HangingUpSoundServer
{
public:
    explicit HangingUpSoundServer(QString path)
        : m_path(std::move(path))
    {
        QFile::remove(m_path); // the dead server's
        m_socket = listeningSocket(m_path);
    }
    ~HangingUpSoundServer() { QFile::remove(m_path); }
    HangingUpSoundServer(const HangingUpSoundServer&) = delete;
    HangingUpSoundServer& operator=(const HangingUpSoundServer&) = delete;

    bool isListening() const { return bool(m_socket); }
    // Waits at most `ms` for the next connection and hangs it up; whether one came.
    bool hangUpNext(int ms)
    {
        pollfd ready {m_socket.get(), POLLIN, 0};
        if (::poll(&ready, 1, ms) != 1)
            return false;
        return bool(UniqueFd(::accept4(m_socket.get(), nullptr, nullptr, SOCK_CLOEXEC)));
    }

private:
    QString m_path;
    UniqueFd m_socket;
};

// Whether the dictation the last tap of the dictation key started has ended (the panel is idle).
bool endedSinceTheLastTap(const QString& output)
{
    return output.lastIndexOf(u"view.state state=idle"_s) > output.lastIndexOf(u"fnReleased"_s);
}

// How long the program's GUI thread takes to answer the tray host, which asks it over the bus.
struct TrayProbe
{
    QString service;
    qint64 longestMs = 0;
    int unanswered = 0;

    // Asks every 200 ms for `ms`.
    void askFor(int ms)
    {
        QElapsedTimer total;
        total.start();
        while (total.elapsed() < ms) {
            QDBusMessage get = QDBusMessage::createMethodCall(
                service, u"/StatusNotifierItem"_s, u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
            get << u"org.kde.StatusNotifierItem"_s << u"ToolTip"_s;
            QElapsedTimer round;
            round.start();
            const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 4000);
            longestMs = std::max(longestMs, round.elapsed());
            if (reply.type() != QDBusMessage::ReplyMessage)
                ++unanswered;
            test::spinEventLoop(200);
        }
    }
};

// The program after one dictation as usual, so that it is connected to the sound server when the
// server hangs, and the tray host's probe of its GUI thread.
class HungSoundServerTest : public DictationAudioProgramTest
{
protected:
    void SetUp() override
    {
        DictationAudioProgramTest::SetUp();
        if (HasFatalFailure())
            return;
        program = std::make_unique<test::Program>(QStringList {}, bundle->program());
        target = readyWithTarget(*program);
        ASSERT_NE(target, nullptr);
        probe.service = trayItemService(program->pid());
        ASSERT_FALSE(probe.service.isEmpty());
        ASSERT_TRUE(dictatesAgain()) << output();
        ASSERT_TRUE(test::waitUntil([&] { return endedSinceTheLastTap(program->output()); }))
            << output();
    }

    bool dictatesAgain()
    {
        target->setText(u"line"_s, QString());
        dictate(*program, 1.0);
        return test::waitUntil(
            [&] { return kRecognised.match(target->state(u"line"_s).text).hasMatch(); }, 30000);
    }
    std::string output() { return program->output().toStdString(); }
    void exitsCleanlyOnSigterm()
    {
        program->signal(SIGTERM);
        ASSERT_TRUE(program->waitForExit(30000)) << output();
        EXPECT_EQ(program->exitCode(), 0) << output();
        EXPECT_TRUE(program->output().contains(u"exited cleanly"_s)) << output();
        EXPECT_FALSE(program->output().contains(u"background work still running"_s)) << output();
    }

    std::unique_ptr<test::Program> program;
    std::unique_ptr<test::TextTargetWindow> target;
    TrayProbe probe;
};

// A start the sound server never answers: the panel notes the time-out, and neither that, nor
// the pipeline given up after its own time-out, nor an Esc while it starts, holds up the
// program's GUI thread; once the server answers again, dictation works and the program exits
// cleanly, with nothing of its sounds left waiting for the server.
TEST_F(HungSoundServerTest, AStartTheSoundServerNeverAnswersLeavesTheProgramResponsive)
{
    // The server hangs once the first dictation has ended and its cue has played out.
    QTest::qWait(1000);
    StoppedSoundServer server;
    ASSERT_TRUE(server.stop()) << "the test session names its sound server";
    x11.tap(kRightControl);
    // Past the controller's 8 s and the pipeline's 12 s time-outs, and the pipeline's end.
    probe.askFor(14000);
    EXPECT_TRUE(program->output().contains(u"note=启动超时，请重试"_s)) << output();

    // The same with Esc while the microphone starts.
    x11.tap(kRightControl);
    test::spinEventLoop(1000);
    x11.tap(kEscape);
    // Until the server has answered nothing for longer than libpulse's 30 s reply time-out, which
    // fails the connections that asked it something meanwhile (the cue's among them).
    probe.askFor(17000);
    EXPECT_EQ(probe.unanswered, 0);
    EXPECT_LT(probe.longestMs, 1000) << "the GUI thread waited for the capture";
    EXPECT_TRUE(program->output().contains(u"note=已撤销本次录音"_s)) << output();

    server.resume();
    EXPECT_TRUE(dictatesAgain()) << output();
    exitsCleanlyOnSigterm();
}

// A sound server that hangs while the start cue plays: the cue's thread and the microphone's
// start wait for it, the program's GUI thread does not (the tray host's questions are answered
// throughout), and once the server answers again the program dictates and exits cleanly.
TEST_F(HungSoundServerTest, ASoundServerThatHangsWhileACuePlaysLeavesTheProgramResponsive)
{
    // The server stops as soon as the program says the start cue plays, before it has played out.
    static constexpr QLatin1StringView kStartCue {"cue.play name=start"};
    const qsizetype cuesBefore = program->output().count(kStartCue);
    StoppedSoundServer server;
    x11.tap(kRightControl);
    ASSERT_TRUE(
        test::waitUntil([&] { return program->output().count(kStartCue) > cuesBefore; }, 10000))
        << output();
    ASSERT_TRUE(server.stop()) << "the test session names its sound server";
    // Esc while the microphone starts: its cancel cue waits behind the hung one. Then past the
    // controller's 8 s and the pipeline's 12 s time-outs.
    probe.askFor(1500);
    x11.tap(kEscape);
    probe.askFor(13000);
    EXPECT_TRUE(program->output().contains(u"note=已撤销本次录音"_s)) << output();
    EXPECT_EQ(probe.unanswered, 0);
    EXPECT_LT(probe.longestMs, 1000) << "the GUI thread waited for the sound server";

    server.resume();
    EXPECT_TRUE(test::waitUntil([&] { return endedSinceTheLastTap(program->output()); }, 20000))
        << output();
    EXPECT_TRUE(dictatesAgain()) << output();
    exitsCleanlyOnSigterm();
}

// A sound server that takes the program's connections and never answers them, from the launch on:
// no tap of the dictation key waits for it on the GUI thread (the tray host's questions are
// answered throughout), and each tap's capsule says that the sound service is not there.
TEST_F(DictationAudioProgramTest, ASoundServerThatNeverAnswersHoldsUpNoTap)
{
    SilentSoundServer server;
    ASSERT_TRUE(server.isListening());
    test::Program program({}, bundle->program(), {server.environment()});
    auto target = readyWithTarget(program);
    ASSERT_NE(target, nullptr);
    TrayProbe probe;
    probe.service = trayItemService(program.pid());
    ASSERT_FALSE(probe.service.isEmpty());
    const QString notice
        = u"notice source=microphone_unavailable note="_s + soundServiceMissingText();
    // The first tap also starts the program's accessibility connection, which holds the GUI
    // thread for a while of its own: the taps after it are the ones watched.
    for (int tap = 1; tap <= 3; ++tap) {
        x11.tap(kRightControl);
        // The capture's own start waits for the server on its thread, boundedly.
        if (tap > 1)
            probe.askFor(4000);
        EXPECT_TRUE(test::waitUntil([&] { return program.output().count(notice) == tap; }, 15000))
            << "tap " << tap << "\n"
            << program.output().toStdString();
    }
    EXPECT_EQ(probe.unanswered, 0);
    EXPECT_LT(probe.longestMs, 1000) << "the GUI thread waited for the sound server";
    EXPECT_FALSE(program.output().contains(kRecordingStarted));
}

// What the program's permission manager read last: "authorized" or "denied".
QString lastMicrophoneStatus(test::Program& program)
{
    static const QRegularExpression status(u"refresh micStatus=(\\w+)"_s);
    QString last;
    auto matches = status.globalMatch(program.output());
    while (matches.hasNext())
        last = matches.next().captured(1);
    return last;
}

// The sound server goes away between two dictations and comes back (a crash, `pulseaudio -k`,
// `systemctl --user restart pipewire-pulse`, an upgrade): while it is gone the permission reads as
// missing, the settings page's microphone row says that the sound service is not running, and a
// tap records nothing and says so at once, with no start cue and no listening face before it;
// once it is back the permission reads as granted by itself and the next tap records again,
// without restarting the program.
TEST_F(DictationAudioProgramTest, DictationRecordsAgainOnceTheSoundServerIsBack)
{
    test::TestSoundServer server;
    ASSERT_TRUE(server.start()) << "the test session names its sound server script";
    soundServer = &server;
    test::Program program({}, bundle->program(), {server.environment()});
    auto target = readyWithTarget(program);
    ASSERT_NE(target, nullptr);
    target->setText(u"line"_s, QString());
    dictate(program, 1.0);
    EXPECT_FALSE(waitForRecognisedText(program, *target).isEmpty());
    ASSERT_TRUE(test::waitUntil([&] {
        const QString output = program.output();
        return output.lastIndexOf(u"view.state state=idle"_s) > output.lastIndexOf(u"fnReleased"_s);
    })) << program.output().toStdString();
    EXPECT_EQ(lastMicrophoneStatus(program), u"authorized"_s);

    server.kill();
    EXPECT_TRUE(test::waitUntil([&] { return lastMicrophoneStatus(program) == u"denied"_s; }))
        << "the permission follows the server without a click\n"
        << program.output().toStdString();
    const qsizetype recordings = program.output().count(kRecordingStarted);
    const qsizetype beforeTap = program.output().size();
    x11.tap(kRightControl);
    EXPECT_TRUE(program.waitForOutput(u"notice source=microphone_unavailable note="_s
                                      + soundServiceMissingText()))
        << program.output().toStdString();
    EXPECT_EQ(program.output().count(kRecordingStarted), recordings);
    const QString afterTap = program.output().mid(beforeTap);
    EXPECT_FALSE(afterTap.contains(u"cue.play name=start"_s)) << afterTap.toStdString();
    EXPECT_FALSE(afterTap.contains(u"state=listening"_s)) << afterTap.toStdString();

    {
        test::Program again({}, bundle->program());
        ASSERT_TRUE(again.waitForExit()) << again.output().toStdString();
    }
    ASSERT_TRUE(clickInMainWindow(program.pid(), u"设置"_s));
    test::ProgramAccessibility controls(program.pid());
    const QString goneHint = u"声音服务未运行或无响应，无法录音；声音服务恢复后这里会自动更新。"_s;
    EXPECT_TRUE(test::waitUntil([&] { return controls.extents(goneHint).has_value(); }, 10000))
        << controls.shownLabels().join(u" | "_s).toStdString();

    ASSERT_TRUE(server.start());
    EXPECT_TRUE(test::waitUntil([&] { return lastMicrophoneStatus(program) == u"authorized"_s; }))
        << "the permission follows the server back without a tap\n"
        << program.output().toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return !controls.extents(goneHint).has_value(); }, 10000));
    ASSERT_TRUE(target->focusAndWait(u"line"_s));
    target->setText(u"line"_s, QString());
    dictate(program, 1.0);
    EXPECT_FALSE(waitForRecognisedText(program, *target).isEmpty());
}

// The sound server comes back while the program still marks it gone: its retries have backed off
// to 2 s, and the server is started right after one of them. A tap half a second later records,
// and the text is typed.
TEST_F(DictationAudioProgramTest, ATapRightAfterTheSoundServerIsBackRecords)
{
    test::TestSoundServer server;
    ASSERT_TRUE(server.start()) << "the test session names its sound server script";
    soundServer = &server;
    test::Program program({}, bundle->program(), {server.environment()});
    auto target = readyWithTarget(program);
    ASSERT_NE(target, nullptr);
    // Read on the GUI thread, which the launch's first frames may hold for seconds under load.
    ASSERT_TRUE(
        test::waitUntil([&] { return lastMicrophoneStatus(program) == u"authorized"_s; }, 20000))
        << program.output().toStdString();

    server.kill();
    ASSERT_TRUE(
        test::waitUntil([&] { return lastMicrophoneStatus(program) == u"denied"_s; }, 20000))
        << program.output().toStdString();
    {
        HangingUpSoundServer goingDown(server.environment().section(u':', 1));
        ASSERT_TRUE(goingDown.isListening());
        // Two tries at least 1.5 s apart: the next one is 2 s after the last.
        QElapsedTimer sinceLastTry;
        bool longestWait = false;
        for (int tries = 0; tries < 10 && !longestWait; ++tries) {
            ASSERT_TRUE(goingDown.hangUpNext(5000)) << "the program tries the server again";
            longestWait = sinceLastTry.isValid() && sinceLastTry.elapsed() >= 1500;
            sinceLastTry.start();
        }
        ASSERT_TRUE(longestWait);
    }
    ASSERT_TRUE(server.start());
    QTest::qWait(500);
    const qsizetype beforeTap = program.output().size();
    dictate(program, 1.0);
    EXPECT_FALSE(waitForRecognisedText(program, *target).isEmpty());
    EXPECT_FALSE(program.output().mid(beforeTap).contains(u"source=microphone_unavailable"_s))
        << program.output().mid(beforeTap).toStdString();
}

// Two microphones, the default switched between dictations as a user does in the sound
// settings: each dictation records the input that is the default when it starts. Each round
// plays a long tone into the default input and a short one into the other at the same time;
// the stand-in names the length of what it heard.
TEST_F(DictationAudioProgramTest, EachDictationRecordsTheDefaultInputOfItsStart)
{
    test::TestSoundServer server(2);
    ASSERT_TRUE(server.start()) << "the test session names its sound server script";
    test::Program program({}, bundle->program(), {server.environment()});
    auto target = readyWithTarget(program);
    ASSERT_NE(target, nullptr);
    struct Round
    {
        QString source;
        QString sink;
        QString otherSink;
    };
    const Round rounds[] = {
        {u"velliper_mic2"_s, u"velliper_null2"_s, u"velliper_null"_s},
        {u"velliper_mic"_s, u"velliper_null"_s, u"velliper_null2"_s},
        {u"velliper_mic2"_s, u"velliper_null2"_s, u"velliper_null"_s},
    };
    for (const Round& round : rounds) {
        ASSERT_TRUE(server.pactl({u"set-default-source"_s, round.source}));
        target->setText(u"line"_s, QString());
        dictateWith(program, [&] {
            const auto voice = server.playTone(3.0, round.sink);
            const auto elsewhere = server.playTone(0.6, round.otherSink);
            ASSERT_TRUE(voice->waitForFinished(25000));
            ASSERT_TRUE(elsewhere->waitForFinished(25000));
        });
        const QRegularExpressionMatch typed
            = kRecognised.match(waitForRecognisedText(program, *target));
        ASSERT_TRUE(typed.hasMatch()) << round.source.toStdString();
        EXPECT_GE(typed.captured(1).toDouble(), 2.5)
            << round.source.toStdString() << ": the short tone of the other input was recorded";
    }
}

// No input device at all: the first-run screen says what to connect or choose, and which
// program to install when there is no sound settings program to open; a tap plays no cue and
// the capsule, with the whole note (naming that program too), stays long enough to read it.
TEST_F(DictationAudioProgramTest, WithoutAnInputDeviceTheUserReadsWhatToDo)
{
    for (const SettingsCandidate& settings : microphoneSettingsCandidates(QString()))
        ASSERT_TRUE(QStandardPaths::findExecutable(settings.program).isEmpty())
            << settings.program.toStdString()
            << " is installed: the case needs a desktop without sound settings";
    test::TestSoundServer server(0);
    ASSERT_TRUE(server.start()) << "the test session names its sound server script";
    test::Program program({}, bundle->program(), {server.environment()});
    ASSERT_TRUE(program.waitForOutput(u"hotkey started"_s)) << program.output().toStdString();

    test::ProgramAccessibility controls(program.pid());
    const QString missing
        = u"未检测到麦克风。请连接麦克风或耳麦，或在声音设置中选择输入设备；检测到后这里会自动更新。"_s;
    EXPECT_TRUE(test::waitUntil([&] { return controls.shows(missing); }, 20000))
        << controls.shownLabels().join(u" | "_s).toStdString();
    ASSERT_TRUE(clickInMainWindow(program.pid(), u"声音设置"_s))
        << controls.shownLabels().join(u" | "_s).toStdString();
    EXPECT_TRUE(test::waitUntil(
        [&] {
            return controls.shows(
                u"未检测到麦克风，也没有可打开的声音设置程序。请连接麦克风或耳麦；要选择输入设备，请安装 pavucontrol（sudo apt install pavucontrol）。"_s);
        },
        10000))
        << controls.shownLabels().join(u" | "_s).toStdString();

    auto target = test::TextTargetWindow::start();
    ASSERT_TRUE(target && target->focusAndWait(u"line"_s));
    x11.tap(kRightControl);
    ASSERT_TRUE(program.waitForOutput(u"notice source=microphone_permission_missing note="_s
                                      + microphoneMissingText(u"pavucontrol"_s)))
        << program.output().toStdString();
    const auto noticeShown = [&] {
        for (quint64 window : x11.viewableWindowsOf(program.pid())) {
            const QRect shape = x11.shapeOnScreen(window);
            // The whole note: wider than the 156-point capsule, as tall.
            if (shape.height() > 0 && shape.height() <= 60 && shape.width() > 230)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(test::waitUntil(noticeShown, 5000)) << program.output().toStdString();
    test::spinEventLoop(3000);
    EXPECT_TRUE(noticeShown()) << "still there to be read";
    EXPECT_FALSE(program.output().contains(u"cue.play name=start"_s))
        << "a start cue while nothing records";
    EXPECT_FALSE(program.output().contains(kRecordingStarted));
    EXPECT_TRUE(test::waitUntil([&] { return !noticeShown(); }, 10000)) << "it goes by itself";
}

// A microphone whose audio comes in long fragments, as a busy server with a long latency
// delivers it: all of the speech reaches recognition, and the input is not rebuilt. (When the
// first fragment comes after the first-buffer watchdog depends on the server's timing; the
// speech tests hold the server to make it late.)
TEST_F(DictationAudioProgramTest, SpeechIsKeptWhenTheMicrophoneDeliversInLongFragments)
{
    test::Program program({}, bundle->program(), {u"PULSE_LATENCY_MSEC=800"_s});
    auto target = readyWithTarget(program);
    ASSERT_NE(target, nullptr);

    for (int dictation = 1; dictation <= 2; ++dictation) {
        target->setText(u"line"_s, QString());
        dictate(program, 3.0);
        QRegularExpressionMatch typed;
        EXPECT_TRUE(test::waitUntil(
            [&] {
                typed = kRecognised.match(target->state(u"line"_s).text);
                return typed.hasMatch();
            },
            30000))
            << "dictation " << dictation << ": " << program.output().toStdString();
        // The last fragment may still be on its way when the key stops the recording.
        EXPECT_GE(typed.captured(1).toDouble(), 2.0)
            << "dictation " << dictation << ": " << program.output().toStdString();
        // The text shows before the dictation has ended: a tap until then starts nothing.
        ASSERT_TRUE(test::waitUntil([&] { return endedSinceTheLastTap(program.output()); }))
            << program.output().toStdString();
    }
    EXPECT_FALSE(program.output().contains(u"rebuilding audio engine"_s))
        << program.output().toStdString();
}

// The capsule is on the screen from the first dictation after a launch on, as the X server sees
// it (a viewable window of the program the size of the capsule), under JWM and under xfwm4, which
// kept a window that asked for every desktop before its map on its last workspace, out of sight.
TEST_F(DictationAudioProgramTest, TheFirstDictationAfterALaunchShowsThePanel)
{
    const QByteArray xfwm4 = qgetenv("VELLIPER_TEST_XFWM4_DISPLAY");
    ASSERT_FALSE(xfwm4.isEmpty()) << "the test session starts xfwm4";
    for (const QByteArray& display : {qgetenv("DISPLAY"), xfwm4}) {
        test::X11TestInput desktop(display);
        test::Program program({}, bundle->program(),
                              {u"DISPLAY="_s + QString::fromLatin1(display)});
        ASSERT_TRUE(program.waitForOutput(u"hotkey started"_s)) << program.output().toStdString();
        const auto capsuleShown = [&] {
            for (quint64 window : desktop.viewableWindowsOf(program.pid())) {
                const QRect shape = desktop.shapeOnScreen(window);
                if (shape.height() > 0 && shape.height() <= 60 && shape.width() <= 230)
                    return true;
            }
            return false;
        };
        for (qsizetype dictation = 1; dictation <= 2; ++dictation) {
            desktop.tap(kRightControl);
            EXPECT_TRUE(test::waitUntil(capsuleShown, 5000))
                << display.toStdString() << ", dictation " << dictation
                << ": no capsule on the screen\n"
                << program.output().toStdString();
            ASSERT_TRUE(test::waitUntil(
                [&] { return program.output().count(kRecordingStarted) >= dictation; }, 20000))
                << program.output().toStdString();
            desktop.tap(kEscape);
            EXPECT_TRUE(test::waitUntil([&] {
                return program.output().count(u"note=已撤销本次录音"_s) >= dictation;
            })) << program.output().toStdString();
            EXPECT_TRUE(test::waitUntil([&] { return !capsuleShown(); }, 10000))
                << "the note hides itself";
        }
    }
}

// The panel's first frame, which can hold the GUI thread most of a second with the renderer a
// user's desktop runs, is drawn at launch once the launch's own work is done, and nobody sees it:
// no window of the program the capsule's size is on the screen until the first dictation, whose
// panel then shows as usual.
TEST_F(DictationAudioProgramTest, ThePanelsFirstFrameIsDrawnOutOfSightAtLaunch)
{
    test::Program program({}, bundle->program(), {u"QT_QUICK_BACKEND="_s});
    ASSERT_TRUE(program.waitForOutput(u"hotkey started"_s)) << program.output().toStdString();
    const QRect screen = QGuiApplication::primaryScreen()->virtualGeometry();
    const auto capsuleOnScreen = [&] {
        for (quint64 window :
             x11.viewableWindowsOf(program.pid()) + x11.viewableUnmanagedWindowsOf(program.pid())) {
            const QRect shape = x11.shapeOnScreen(window);
            if (shape.height() > 0 && shape.height() <= 60 && shape.width() <= 230
                && shape.intersects(screen))
                return true;
        }
        return false;
    };
    const QString drawn = u"panel.firstFrame.unseen.end reason=drawn"_s;
    bool seen = false;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            seen = seen || capsuleOnScreen();
            return program.output().contains(drawn);
        },
        30000))
        << program.output().toStdString();
    EXPECT_FALSE(seen) << "the capsule was on the screen before a dictation";
    const QString output = program.output();
    EXPECT_LT(output.indexOf(u"hotkey started"_s),
              output.indexOf(u"panel.firstFrame.unseen.begin"_s));

    x11.tap(kRightControl);
    EXPECT_TRUE(test::waitUntil(capsuleOnScreen, 5000)) << program.output().toStdString();
    ASSERT_TRUE(
        test::waitUntil([&] { return program.output().contains(kRecordingStarted); }, 20000))
        << program.output().toStdString();
    x11.tap(kEscape);
    EXPECT_TRUE(test::waitUntil([&] {
        return program.output().contains(u"note=已撤销本次录音"_s);
    })) << program.output().toStdString();
}

// The dictation key works by the time the tray item shows: the hotkey started before it, and a tap
// the moment the desktop sees the item records.
TEST_F(DictationAudioProgramTest, TheKeyWorksOnceTheTrayItemShows)
{
    test::Program program({}, bundle->program());
    ASSERT_TRUE(test::waitUntil([&] { return hasTrayItem(program.pid()); }, 20000))
        << program.output().toStdString();
    x11.tap(kRightControl);
    ASSERT_TRUE(
        test::waitUntil([&] { return program.output().contains(kRecordingStarted); }, 20000))
        << program.output().toStdString();
    const QString output = program.output();
    EXPECT_LT(output.indexOf(u"hotkey started"_s), output.indexOf(u"tray item shown"_s))
        << output.toStdString();
    x11.tap(kEscape);
    EXPECT_TRUE(test::waitUntil([&] {
        return program.output().contains(u"note=已撤销本次录音"_s);
    })) << program.output().toStdString();
}

// The audio of the stand-in's streams finished after the first `skipped`, one per recording.
QList<QByteArray> finishedStreams(const test::StandInService& service, qsizetype skipped = 0)
{
    QList<QByteArray> streams;
    for (const test::StandInWebSocketLog& connection : service.webSocketConnections())
        if (connection.textMessages.join(u' ').contains(u"finish"_s))
            streams.append(connection.binaryFrames.join());
    return streams.mid(skipped);
}

// The seconds of speech the stand-in heard on the stream that was finished last (its 10 ms
// stretches well above silence); none before.
std::optional<double> streamedSpeechSeconds(const test::StandInService& service)
{
    constexpr qsizetype kStretch = 160; // 10 ms of 16 kHz samples
    const QList<QByteArray> streams = finishedStreams(service);
    if (streams.isEmpty())
        return std::nullopt;
    const QByteArray& pcm = streams.last();
    const auto* samples = reinterpret_cast<const qint16*>(pcm.constData());
    int loud = 0;
    for (qsizetype at = 0; at + kStretch <= pcm.size() / 2; at += kStretch)
        loud += std::any_of(samples + at, samples + at + kStretch,
                            [](qint16 sample) { return std::abs(sample) > 1000; });
    return loud * 0.01;
}

// The first tap comes while the panel draws its first frame, out of sight, and the GUI thread waits
// for it (here the X server is held from the frame's map on, as a slow renderer holds that thread):
// the speech that begins with the key is recorded from its start, and the start cue answers the
// key, once, before the GUI thread has even seen the tap.
TEST_F(DictationAudioProgramTest, ATapWhileThePanelsFirstFrameIsDrawnKeepsTheFirstWords)
{
    constexpr double kSpeechSeconds = 2.0;
    constexpr auto kHeld = std::chrono::milliseconds(1000);
    const auto wav = test::toneFile(kSpeechSeconds);
    const auto turn = test::takeTurnAtTheSink();
    ASSERT_TRUE(wav && turn);
    // Something listening to the sink with a short latency keeps it rendering in short blocks, as
    // a microphone delivers at once: a capture's start would otherwise wait up to two seconds for
    // the sink's next block and lose what was played meanwhile.
    QProcess listener;
    listener.setStandardOutputFile(QProcess::nullDevice());
    listener.start(u"parec"_s, {u"--latency-msec=20"_s, u"--device=velliper_null.monitor"_s});
    ASSERT_TRUE(listener.waitForStarted()) << "parec";

    // The X server's keyboard is the test's own from here on: when the keyboard it last heard from
    // changes, the hook reads the keymap again, which the held server would not answer.
    x11.tap(kLeftShift);
    x11.watchTopLevelMaps();
    test::Program program({}, bundle->program());
    ASSERT_NE(x11.grabServerOnceMapped(program.pid(), 60000), 0u)
        << "the panel's first frame was not drawn\n"
        << program.output().toStdString();
    // The user taps and speaks; this thread runs no event loop while the server is held. (With a
    // display named, the player's sound library would first ask the held X server for settings.)
    x11.tap(kRightControl);
    QProcess speech;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(u"DISPLAY"_s);
    speech.setProcessEnvironment(environment);
    speech.start(u"paplay"_s, {wav->fileName()});
    std::this_thread::sleep_for(kHeld);
    x11.ungrabServer();
    ASSERT_TRUE(speech.waitForFinished(20000)) << "paplay";
    ASSERT_TRUE(
        test::waitUntil([&] { return program.output().contains(kRecordingStarted); }, 20000))
        << program.output().toStdString();
    test::spinEventLoop(600); // the sink's and the monitor's latency
    x11.tap(kRightControl);
    ASSERT_TRUE(test::waitUntil([&] { return streamedSpeechSeconds(service).has_value(); }, 30000))
        << program.output().toStdString();
    const QString output = program.output();
    EXPECT_LT(output.indexOf(u"panel.firstFrame.unseen.begin"_s), output.indexOf(u"fnReleased"_s))
        << output.toStdString();
    EXPECT_EQ(output.count(u"cue.play name=start"_s), 1) << output.toStdString();
    EXPECT_LT(output.indexOf(u"cue.play name=start"_s), output.indexOf(u"fnReleased"_s))
        << output.toStdString();
    EXPECT_GE(*streamedSpeechSeconds(service), kSpeechSeconds - 0.5) << "the first words are lost\n"
                                                                     << output.toStdString();
}

// What the test session's sink plays from `start()` on, as its monitor hears it (16 kHz mono). It
// listens with a short latency, which keeps the sink rendering in short stretches, as a sound
// card plays them and a microphone beside it hears them.
class SinkListener
{
public:
    bool start()
    {
        if (!m_file.open())
            return false;
        m_recorder.setStandardOutputFile(m_file.fileName());
        m_recorder.start(u"parec"_s,
                         {u"--latency-msec=20"_s, u"--device=velliper_null.monitor"_s,
                          u"--format=s16le"_s, u"--rate=16000"_s, u"--channels=1"_s});
        return m_recorder.waitForStarted()
            && test::waitUntil([&] { return QFileInfo(m_file.fileName()).size() > 0; }, 10000);
    }
    std::vector<float> stop()
    {
        m_recorder.terminate();
        m_recorder.waitForFinished(10000);
        return test::pcm16Samples(m_file.readAll());
    }

private:
    QTemporaryFile m_file;
    QProcess m_recorder;
};

// A cue as a 16 kHz capture hears it, from the program's own sound files.
std::vector<float> cueSound(const test::ProgramBundle& bundle, const QString& name)
{
    return test::waveSamples(
        QFileInfo(bundle.program()).dir().filePath(u"resources/sounds/"_s + name + u".wav"_s),
        16000);
}

// The time of day the program logged the first line holding `text` after `from`, and where that
// line ends; nothing when there is none.
std::optional<std::pair<QTime, qsizetype>> loggedAt(const QString& output, const QString& text,
                                                    qsizetype from)
{
    const qsizetype at = output.indexOf(text, from);
    if (at < 0)
        return std::nullopt;
    const qsizetype line = output.lastIndexOf(u'\n', at) + 1;
    const QTime time = QTime::fromString(output.mid(line, 12), u"HH:mm:ss.zzz"_s);
    if (!time.isValid())
        return std::nullopt;
    return std::pair(time, at + text.size());
}

// The start cue of every dictation sounds to its end (both its notes), the recording that follows
// it holds none of it (the stand-in's audio is silent, nothing but the cue having played), and it
// does not hold the microphone back: capture starts soon after the tap, so that the first words
// are kept. (The cue's first milliseconds may be missing from what the sink's monitor hears: the
// sink takes a new sound in by playing again over what it had played ahead, which a listener has
// already had.)
TEST_F(DictationAudioProgramTest, TheStartCueSoundsWholeAndStaysOutOfTheRecording)
{
    const auto turn = test::takeTurnAtTheSink();
    ASSERT_TRUE(turn);
    test::Program program({}, bundle->program());
    auto target = readyWithTarget(program);
    ASSERT_NE(target, nullptr);
    const std::vector<float> cue = cueSound(*bundle, u"start"_s);
    ASSERT_GT(cue.size(), 160u);
    const std::vector<float> fromItsTenthMillisecond(cue.begin() + 160, cue.end());

    for (qsizetype dictation = 1; dictation <= 3; ++dictation) {
        SinkListener sink;
        ASSERT_TRUE(sink.start()) << "parec";
        const qsizetype beforeTap = program.output().size();
        x11.tap(kRightControl);
        ASSERT_TRUE(test::waitUntil(
            [&] { return program.output().count(kRecordingStarted) == dictation; }, 20000))
            << program.output().toStdString();
        test::spinEventLoop(600);
        x11.tap(kRightControl);
        ASSERT_TRUE(
            test::waitUntil([&] { return finishedStreams(service).size() == dictation; }, 30000))
            << program.output().toStdString();
        const std::vector<float> heard = sink.stop();
        const std::vector<float> recorded
            = test::pcm16Samples(finishedStreams(service).value(dictation - 1));
        const QString output = program.output();
        const auto tapped = loggedAt(output, u"fnReleased"_s, beforeTap);
        const auto captured = loggedAt(output, u"[AudioInput] segment begin"_s, beforeTap);
        ASSERT_TRUE(tapped && captured) << output.toStdString();
        EXPECT_LT(tapped->first.msecsTo(captured->first), 250)
            << "dictation " << dictation << ": the cue held the microphone back";
        EXPECT_GT(test::likeness(heard, fromItsTenthMillisecond, test::Overlap::Whole, 16000), 0.9)
            << "dictation " << dictation << ": the start cue was cut short";
        EXPECT_LT(test::likeness(recorded, cue, test::Overlap::AnyPart, 16000), 0.5)
            << "dictation " << dictation << ": the start cue is in the recording";
        ASSERT_TRUE(test::waitUntil([&] { return endedSinceTheLastTap(program.output()); }))
            << program.output().toStdString();
    }
}

// Esc and a tap at once, the tap coming while the cancel cue sounds (the program's log shows it
// did: its capture was due, the start cue's lead after it, before that cue's end): the next
// recording holds none of that cue.
TEST_F(DictationAudioProgramTest, TheCancelCueStaysOutOfTheNextRecording)
{
    constexpr int kLeadMs = 45;
    const auto turn = test::takeTurnAtTheSink();
    ASSERT_TRUE(turn);
    test::Program program({}, bundle->program());
    auto target = readyWithTarget(program);
    ASSERT_NE(target, nullptr);
    const std::vector<float> cue = cueSound(*bundle, u"cancel"_s);
    ASSERT_FALSE(cue.empty());
    const int cueMs = int(cue.size() / 16);
    SinkListener sink; // the sink plays as a sound card would
    ASSERT_TRUE(sink.start()) << "parec";

    for (qsizetype round = 1; round <= 3; ++round) {
        x11.tap(kRightControl);
        ASSERT_TRUE(test::waitUntil(
            [&] { return program.output().count(kRecordingStarted) == 2 * round - 1; }, 20000))
            << program.output().toStdString();
        test::spinEventLoop(300);
        const qsizetype beforeEsc = program.output().size();
        x11.tap(kEscape);
        x11.tap(kRightControl);
        ASSERT_TRUE(test::waitUntil(
            [&] { return program.output().count(kRecordingStarted) == 2 * round; }, 20000))
            << program.output().toStdString();
        const QString output = program.output();
        const auto cancelled = loggedAt(output, u"cue.play name=cancel"_s, beforeEsc);
        const auto tapped = loggedAt(output, u"fnReleased"_s, beforeEsc);
        ASSERT_TRUE(cancelled && tapped) << output.toStdString();
        ASSERT_LT(cancelled->first.msecsTo(tapped->first) + kLeadMs, cueMs)
            << "round " << round << ": the tap came once the cancel cue had ended\n"
            << output.mid(beforeEsc).toStdString();

        test::spinEventLoop(600);
        x11.tap(kRightControl);
        ASSERT_TRUE(
            test::waitUntil([&] { return finishedStreams(service).size() == round; }, 30000))
            << program.output().toStdString();
        const std::vector<float> recorded
            = test::pcm16Samples(finishedStreams(service).value(round - 1));
        EXPECT_LT(test::likeness(recorded, cue, test::Overlap::AnyPart, 16000), 0.5)
            << "round " << round << ": the cancel cue is in the recording";
        ASSERT_TRUE(test::waitUntil([&] { return endedSinceTheLastTap(program.output()); }))
            << program.output().toStdString();
    }
}

} // namespace
} // namespace velliper
