// The real `velliper` program keeps a setting changed through its window just before it is left,
// whichever way it is left: its tray menu's quit, SIGTERM, the end of the desktop session (its
// X server going away), or both at once, as at a logout. The settings file's lock is held by the
// test meanwhile, as the companion input method may hold it: the coalesced save, due a quarter of a
// second after the change, cannot have written it first, and the program must leave anyway, within
// a few seconds, with the change written, also when it was made a moment before the quit, and also
// when nothing reads what it writes to its terminal (a pipe nobody reads, a terminal paused with
// Ctrl+S). Nor does
// a lock held elsewhere freeze the window meanwhile, whichever page is opened and whatever setting
// is changed.
#include "DictationProgramFixture.h"
#include "foundation/FileLock.h"
#include "foundation/ProgramLog.h"
#include "foundation/UniqueFd.h"
#include "support/NamedCases.h"
#include "support/PrivateXServer.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace velliper {
namespace {

// A chip of the workbench's spoken mode in sight at launch, and not its default.
constexpr auto kChip = u"不纠正";

enum class WayOut { TrayQuit, Sigterm, XServerGone, SigtermThenXServerGone };

struct WayOutCase
{
    const char* name;
    WayOut way;
};

// The program as a user starts it, its settings files those of the test's HOME.
class SettingsProgramFixture : public test::StandInProgramFixture
{
protected:
    // The program on `display` (the test session's when empty), its main window up.
    std::unique_ptr<test::Program> launch(const QByteArray& display)
    {
        QStringList variables;
        if (!display.isEmpty())
            variables << u"DISPLAY="_s + QString::fromLatin1(display);
        auto program
            = std::make_unique<test::Program>(QStringList {}, bundle->program(), variables);
        EXPECT_TRUE(program->waitForOutput(u"hotkey started"_s)) << program->output().toStdString();
        return program;
    }
};

class SettingsAtQuit : public SettingsProgramFixture,
                       public ::testing::WithParamInterface<WayOutCase>
{
};

TEST_P(SettingsAtQuit, AChipChosenJustBeforeLeavingIsChosenAtTheNextStart)
{
    const WayOut way = GetParam().way;
    const bool serverGoes = way == WayOut::XServerGone || way == WayOut::SigtermThenXServerGone;
    test::PrivateXServer privateServer;
    QByteArray display;
    if (serverGoes) {
        ASSERT_FALSE(privateServer.display().isEmpty()) << "Xvfb did not start";
        display = privateServer.display();
    }
    auto screen = std::make_unique<test::X11TestInput>(display);
    ASSERT_TRUE(screen->isOpen());

    // The program's own settings file: the one the chips are kept in.
    const QString settingsFile = UserDefaults::standard().filePath();
    auto program = launch(display);
    test::ProgramAccessibility controls(program->pid());
    ASSERT_TRUE(test::waitUntil(
        [&] { return controls.checked(QString::fromUtf16(kChip)).has_value(); }, 20000))
        << controls.shownLabels().join(u" | "_s).toStdString();
    ASSERT_EQ(controls.checked(QString::fromUtf16(kChip)), false);

    {
        const FileLock held(settingsFile + u".lock"_s);
        ASSERT_TRUE(held.held());
        ASSERT_TRUE(test::clickLabelled(controls, *screen, QString::fromUtf16(kChip)));
        ASSERT_TRUE(test::waitUntil(
            [&] { return controls.checked(QString::fromUtf16(kChip)) == true; }, 10000));

        switch (way) {
        case WayOut::TrayQuit: {
            const QString tray = trayItemService(program->pid());
            ASSERT_FALSE(tray.isEmpty());
            // Only sent: a program leaving on the click need not answer it.
            ASSERT_TRUE(
                test::clickTrayMenuItem(tray, u"退出 桥岚输入法"_s, test::TrayAnswer::Skip));
            break;
        }
        case WayOut::Sigterm:
            program->signal(SIGTERM);
            break;
        case WayOut::XServerGone:
            // Xlib would end this test too on its connection's break.
            screen.reset();
            privateServer.end();
            break;
        case WayOut::SigtermThenXServerGone:
            // The program's quit then waits for the settings' lock, and stops the hotkey after the
            // server went: the hotkey's thread meets the break while the quit waits for it.
            screen.reset();
            program->signal(SIGTERM);
            privateServer.end();
            break;
        }
        // Far more than the program's short wait for the lock, which it never gets here, and its
        // grace for a thread that met the X server's end: a bound against the wait without end.
        ASSERT_TRUE(program->waitForExit(20000))
            << "the program waited for the settings' lock or for a thread of its own\n"
            << program->output().toStdString();
    }
    EXPECT_TRUE(program->output().contains(u"file.lock_wait_ended"_s))
        << program->output().toStdString();
    if (!serverGoes) {
        EXPECT_EQ(program->exitCode(), 0) << program->output().toStdString();
        EXPECT_TRUE(program->output().contains(u"exited cleanly"_s))
            << program->output().toStdString();
    }

    // At the next start the chip is still the chosen one.
    const auto again = launch({});
    test::ProgramAccessibility controlsAgain(again->pid());
    ASSERT_TRUE(test::waitUntil(
        [&] { return controlsAgain.checked(QString::fromUtf16(kChip)).has_value(); }, 20000));
    EXPECT_EQ(controlsAgain.checked(QString::fromUtf16(kChip)), true)
        << program->output().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Table, SettingsAtQuit,
                         ::testing::Values(WayOutCase {"TrayQuit", WayOut::TrayQuit},
                                           WayOutCase {"Sigterm", WayOut::Sigterm},
                                           WayOutCase {"XServerGone", WayOut::XServerGone},
                                           WayOutCase {"SigtermThenXServerGone",
                                                       WayOut::SigtermThenXServerGone}),
                         [](const auto& info) { return std::string(info.param.name); });

// How long the program's GUI thread keeps its tray item's callers waiting: a thread of the test
// asks the item, which the program serves there, for its tool tip again and again over the bus
// while the test's own thread clicks.
class GuiThreadProbe
{
public:
    explicit GuiThreadProbe(QString service)
        : m_service(std::move(service))
        , m_thread([this] { run(); })
    { }
    ~GuiThreadProbe() { stop(); }

    // Stops asking; the longest answer, in milliseconds (one never given counts as the call's
    // whole time-out).
    qint64 stop()
    {
        m_stopping = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_longestMs;
    }

private:
    void run()
    {
        while (!m_stopping) {
            QDBusMessage get
                = QDBusMessage::createMethodCall(m_service, u"/StatusNotifierItem"_s,
                                                 u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
            get << u"org.kde.StatusNotifierItem"_s << u"ToolTip"_s;
            QElapsedTimer round;
            round.start();
            QDBusConnection::sessionBus().call(get, QDBus::Block, 30000);
            m_longestMs = std::max<qint64>(m_longestMs, round.elapsed());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    QString m_service;
    std::atomic<bool> m_stopping {false};
    std::atomic<qint64> m_longestMs {0};
    std::thread m_thread;
};

// The stored value of `key` in the settings file at `path`, as another process reads it.
QJsonValue storedValue(const QString& path, const QString& key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll())
        .object()
        .value(u"values"_s)
        .toObject()
        .value(key)
        .toObject()
        .value(u"value"_s);
}

class SettingsWhileHeld : public SettingsAtQuit
{
};

// The companion input method holds the shared settings file, and another writer the program's
// own, while the user changes settings and goes through every page of the main window: the window
// keeps answering all along, and a quit ends within a few seconds, not the exit save's wait for
// the lock followed by waits for background work stuck behind the same lock, with the changes
// written.
TEST_P(SettingsWhileHeld, TheWindowAnswersAndTheQuitEndsSoonWithTheChangesWritten)
{
    const WayOut way = GetParam().way;
    auto screen = std::make_unique<test::X11TestInput>(QByteArray());
    ASSERT_TRUE(screen->isOpen());
    const QString ownFile = UserDefaults::standard().filePath();
    const QString sharedFile
        = UserDefaults::suite(QString::fromUtf16(UserDefaults::kAppGroupSuite))->filePath();
    auto program = launch({});
    test::ProgramAccessibility controls(program->pid());
    ASSERT_TRUE(test::waitUntil(
        [&] { return controls.checked(QString::fromUtf16(kChip)).has_value(); }, 20000))
        << controls.shownLabels().join(u" | "_s).toStdString();
    const QString tray = trayItemService(program->pid());
    ASSERT_FALSE(tray.isEmpty());

    // The panel's first frame, drawn out of sight after the launch, and each page's first
    // showing can hold the GUI thread for a second on a loaded machine: costs of the launch and of
    // building a page, not of the lock, so they are paid before it is taken.
    const QStringList pages {u"历史"_s, u"词典"_s, u"记忆"_s, u"统计"_s, u"设置"_s, u"工作台"_s};
    bool answered = false;
    const auto visitPages = [&] {
        for (const QString& page : pages) {
            if (!test::clickLabelled(controls, *screen, page))
                return testing::AssertionFailure() << page.toStdString();
            test::spinEventLoop(700);
            // The settings page's first showing asks its question over the whole window.
            if (page == u"设置" && !answered) {
                if (!test::waitUntil([&] { return controls.shows(u"保持关闭"_s); }, 10000)
                    || !test::clickLabelled(controls, *screen, u"保持关闭"_s))
                    return testing::AssertionFailure() << "保持关闭";
                answered = true;
            }
        }
        return testing::AssertionSuccess();
    };
    ASSERT_TRUE(program->waitForOutput(u"panel.firstFrame.unseen.end"_s))
        << program->output().toStdString();
    ASSERT_TRUE(visitPages());
    const FileLock sharedHeld(sharedFile + u".lock"_s);
    const FileLock ownHeld(ownFile + u".lock"_s);
    ASSERT_TRUE(sharedHeld.held());
    ASSERT_TRUE(ownHeld.held());
    GuiThreadProbe probe(tray);

    // A chip of the program's own settings, and the translation's target language, which is
    // shared with the companion and written through at once.
    for (const QString& chip : {QString::fromUtf16(kChip), u"日语"_s}) {
        // The later cards' choices come to the bus once they come into view.
        ASSERT_TRUE(test::waitUntil(
            [&] {
                if (controls.extents(chip))
                    return true;
                if (const auto window = controls.windowExtents())
                    screen->scroll(window->center(), 3);
                return false;
            },
            20000));
        ASSERT_TRUE(test::clickLabelled(controls, *screen, chip))
            << chip.toStdString() << ": " << controls.shownLabels().join(u" | "_s).toStdString();
        ASSERT_TRUE(test::waitUntil([&] { return controls.checked(chip) == true; }, 10000))
            << chip.toStdString() << "\n"
            << program->output().toStdString();
    }
    // Each page, the settings page's account refresh among them.
    ASSERT_TRUE(visitPages());
    const qint64 longestMs = probe.stop();
    EXPECT_LT(longestMs, 1000) << "the GUI thread waited for the settings' lock\n"
                               << program->output().toStdString();

    QElapsedTimer leaving;
    leaving.start();
    if (way == WayOut::TrayQuit)
        ASSERT_TRUE(test::clickTrayMenuItem(tray, u"退出 桥岚输入法"_s, test::TrayAnswer::Skip));
    else
        program->signal(SIGTERM);
    ASSERT_TRUE(program->waitForExit(20000)) << "the program waited for the settings' lock\n"
                                             << program->output().toStdString();
    // The exit save's own 2 s, and the rest of the way out with room for a loaded machine.
    EXPECT_LT(leaving.elapsed(), 4500) << program->output().toStdString();
    EXPECT_EQ(program->exitCode(), 0) << program->output().toStdString();

    EXPECT_EQ(storedValue(ownFile, u"mode.speak.disfluencyCorrection"_s),
              QJsonValue(QString::fromUtf16(kChip)));
    EXPECT_EQ(storedValue(sharedFile, u"keyboard.settings.translationTargetLanguage"_s),
              QJsonValue(u"日语"_s));
}

INSTANTIATE_TEST_SUITE_P(Table, SettingsWhileHeld,
                         ::testing::Values(WayOutCase {"TrayQuit", WayOut::TrayQuit},
                                           WayOutCase {"Sigterm", WayOut::Sigterm}),
                         [](const auto& info) { return std::string(info.param.name); });

// The GUI thread held when SIGTERM comes (by a window that takes a minute to come, asked for by a
// second launch), while another process holds the settings file: the program still ends within
// a few seconds of the signal, with the setting changed just before written.
TEST_F(SettingsProgramFixture, ASignalEndsTheProgramWhileItsGuiThreadIsHeld)
{
    auto screen = std::make_unique<test::X11TestInput>(QByteArray());
    ASSERT_TRUE(screen->isOpen());
    const QString ownFile = UserDefaults::standard().filePath();
    test::Program program({}, bundle->program(), {u"VELLIPER_TEST_SHOW_HOLD_SECONDS=60"_s});
    test::ProgramAccessibility controls(program.pid());
    ASSERT_TRUE(test::waitUntil(
        [&] { return controls.checked(QString::fromUtf16(kChip)) == false; }, 20000))
        << controls.shownLabels().join(u" | "_s).toStdString();
    const FileLock held(ownFile + u".lock"_s);
    ASSERT_TRUE(held.held());
    ASSERT_TRUE(test::clickLabelled(controls, *screen, QString::fromUtf16(kChip)));
    ASSERT_TRUE(test::waitUntil([&] { return controls.checked(QString::fromUtf16(kChip)) == true; },
                                10000));

    test::Program second({}, bundle->program());
    ASSERT_TRUE(program.waitForOutput(u"test: showing the main window holds the GUI thread"_s))
        << program.output().toStdString();
    QElapsedTimer leaving;
    leaving.start();
    program.signal(SIGTERM);
    // Far below the minute the thread is held.
    ASSERT_TRUE(program.waitForExit(15000)) << program.output().toStdString();
    // The program's wait for its main thread to take the signal (3 s), the exit save's wait for
    // the lock, and room for a loaded machine.
    EXPECT_LT(leaving.elapsed(), 3000 + UserDefaults::kExitLockWait.count() + 3000)
        << program.output().toStdString();
    EXPECT_TRUE(program.output().contains(u"not taken in time by the main thread"_s))
        << program.output().toStdString();
    EXPECT_EQ(storedValue(ownFile, u"mode.speak.disfluencyCorrection"_s),
              QJsonValue(QString::fromUtf16(kChip)))
        << program.output().toStdString();
}

enum class StuckTerminal {
    FullPipe, // its output a pipe nobody reads, full before the program starts
    StoppedTerminal, // a terminal whose output the user paused (Ctrl+S) once it was up
};

struct StuckTerminalCase : test::NamedCase
{
    StuckTerminal terminal;
    // The GUI thread stuck in a write to the terminal through stdio (as a library's warning is
    // written) before the signal: the signal is taken by no one but the watchdog.
    bool guiThreadWriting = false;
};

// The program's log file (it has every line, whatever the terminal took): what it got since
// the test began.
class LogFile
{
public:
    LogFile()
        : m_path(ProgramLog::defaultFilePath())
        , m_start(QFileInfo(m_path).size())
    { }
    QString text() const
    {
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly) || !file.seek(m_start))
            return {};
        return QString::fromUtf8(file.readAll());
    }
    bool waitFor(const QString& line, int timeoutMs = 20000) const
    {
        return test::waitUntil([&] { return text().contains(line); }, timeoutMs);
    }

private:
    QString m_path;
    qint64 m_start;
};

class SettingsAtQuitWithAStuckTerminal : public SettingsProgramFixture,
                                         public ::testing::WithParamInterface<StuckTerminalCase>
{
};

// Nothing reads what the program writes to its terminal: a quit signal still ends it, with the
// setting changed just before written and every line in its log file, also when the GUI thread is
// stuck writing to that terminal itself.
TEST_P(SettingsAtQuitWithAStuckTerminal, ASignalEndsTheProgramWithTheSettingsWritten)
{
    auto screen = std::make_unique<test::X11TestInput>(QByteArray());
    ASSERT_TRUE(screen->isOpen());
    const QString ownFile = UserDefaults::standard().filePath();
    const LogFile log;

    UniqueFd programSide; // what the program writes to
    UniqueFd testSide; // the terminal's side, or the pipe's end nobody reads
    std::atomic<bool> draining {true};
    std::thread drain;
    if (GetParam().terminal == StuckTerminal::FullPipe) {
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        testSide = UniqueFd(fds[0]);
        programSide = UniqueFd(fds[1]);
        // Filled through a description of the test's own: the program's stays blocking.
        const UniqueFd filler(::open(QByteArray("/proc/self/fd/" + QByteArray::number(fds[1])),
                                     O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        ASSERT_TRUE(filler);
        const QByteArray block(4096, 'x');
        while (::write(filler.get(), block.constData(), size_t(block.size())) > 0) { }
        ASSERT_EQ(errno, EAGAIN);
    } else {
        int terminal = -1;
        int side = -1;
        ASSERT_EQ(::openpty(&terminal, &side, nullptr, nullptr, nullptr), 0);
        testSide = UniqueFd(terminal);
        programSide = UniqueFd(side);
        // A terminal shows what it gets until the user pauses it.
        drain = std::thread([&draining, fd = testSide.get()] {
            char buffer[4096];
            while (draining) {
                pollfd ready {.fd = fd, .events = POLLIN, .revents = 0};
                if (::poll(&ready, 1, 50) == 1 && ::read(fd, buffer, sizeof buffer) < 0)
                    return;
            }
        });
    }
    const auto stopDraining = qScopeGuard([&] {
        draining = false;
        if (drain.joinable())
            drain.join();
    });

    QStringList variables;
    if (GetParam().guiThreadWriting)
        variables << u"VELLIPER_TEST_SHOW_WRITES_TO_STDERR=1"_s;
    // Every line on the terminal too, as much as it takes.
    test::Program program({}, bundle->program(), variables, true, programSide.get());
    ASSERT_TRUE(log.waitFor(u"hotkey started"_s)) << log.text().toStdString();
    test::ProgramAccessibility controls(program.pid());
    ASSERT_TRUE(test::waitUntil(
        [&] { return controls.checked(QString::fromUtf16(kChip)) == false; }, 20000))
        << controls.shownLabels().join(u" | "_s).toStdString();
    if (GetParam().terminal == StuckTerminal::StoppedTerminal) {
        ASSERT_EQ(::tcflow(programSide.get(), TCOOFF), 0) << "Ctrl+S";
    }
    const auto resumeOutput = qScopeGuard([&] {
        if (GetParam().terminal == StuckTerminal::StoppedTerminal)
            ::tcflow(programSide.get(), TCOON);
    });

    const FileLock held(ownFile + u".lock"_s);
    ASSERT_TRUE(held.held());
    ASSERT_TRUE(test::clickLabelled(controls, *screen, QString::fromUtf16(kChip)));
    ASSERT_TRUE(test::waitUntil([&] { return controls.checked(QString::fromUtf16(kChip)) == true; },
                                10000));
    std::unique_ptr<test::Program> second;
    if (GetParam().guiThreadWriting) {
        // A second launch asks the first to show its window.
        second = std::make_unique<test::Program>(QStringList {}, bundle->program());
        ASSERT_TRUE(log.waitFor(u"test: showing the main window writes to stderr"_s))
            << log.text().toStdString();
    }
    QElapsedTimer leaving;
    leaving.start();
    program.signal(SIGTERM);
    ASSERT_TRUE(program.waitForExit(15000)) << "the program waited for its terminal\n"
                                            << log.text().toStdString();
    // As with the GUI thread held: the wait for it to take the signal (3 s), the exit save's wait
    // for the lock, and room for a loaded machine.
    EXPECT_LT(leaving.elapsed(), 3000 + UserDefaults::kExitLockWait.count() + 3000)
        << log.text().toStdString();
    EXPECT_EQ(storedValue(ownFile, u"mode.speak.disfluencyCorrection"_s),
              QJsonValue(QString::fromUtf16(kChip)))
        << log.text().toStdString();
    // The file has the lines the terminal did not take, the last ones among them.
    if (GetParam().guiThreadWriting) {
        EXPECT_TRUE(log.text().contains(u"not taken in time by the main thread"_s))
            << log.text().toStdString();
    } else {
        EXPECT_TRUE(log.text().contains(u"signal 15 received: quitting"_s))
            << log.text().toStdString();
        EXPECT_TRUE(log.text().contains(u"exited cleanly"_s)) << log.text().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SettingsAtQuitWithAStuckTerminal,
    ::testing::Values(StuckTerminalCase {{"FullPipe"}, StuckTerminal::FullPipe},
                      StuckTerminalCase {{"StoppedTerminal"}, StuckTerminal::StoppedTerminal},
                      StuckTerminalCase {{"StoppedTerminalHoldingTheGuiThread"},
                                         StuckTerminal::StoppedTerminal,
                                         true}),
    test::CaseName());

enum class ClickAtQuit {
    JustBefore, // 121 ms before the quit
    BothWaiting, // the program stopped meanwhile: both wait for it when it goes on
};

struct ClickAtQuitCase
{
    const char* name;
    ClickAtQuit how;
};

class SettingsClickAtQuit : public SettingsProgramFixture,
                            public ::testing::WithParamInterface<ClickAtQuitCase>
{
};

// Another process holds both settings files while a chip is clicked and, a moment later, the
// tray's quit: the click reaches the program before the quit, so its change is pending at the
// exit save and written.
TEST_P(SettingsClickAtQuit, AChipClickedJustBeforeTheTrayQuitIsWritten)
{
    auto screen = std::make_unique<test::X11TestInput>(QByteArray());
    ASSERT_TRUE(screen->isOpen());
    const QString ownFile = UserDefaults::standard().filePath();
    const QString sharedFile
        = UserDefaults::suite(QString::fromUtf16(UserDefaults::kAppGroupSuite))->filePath();
    auto program = launch({});
    test::ProgramAccessibility controls(program->pid());
    ASSERT_TRUE(test::waitUntil(
        [&] { return controls.checked(QString::fromUtf16(kChip)) == false; }, 20000))
        << controls.shownLabels().join(u" | "_s).toStdString();
    // The launch's panel frame, drawn out of sight, is no part of the quit.
    ASSERT_TRUE(program->waitForOutput(u"panel.firstFrame.unseen.end"_s))
        << program->output().toStdString();
    const auto chip = controls.extents(QString::fromUtf16(kChip));
    ASSERT_TRUE(chip);
    const auto quit = test::findTrayMenuItem(trayItemService(program->pid()), u"退出 桥岚输入法"_s);
    ASSERT_TRUE(quit);
    const FileLock sharedHeld(sharedFile + u".lock"_s);
    const FileLock ownHeld(ownFile + u".lock"_s);
    ASSERT_TRUE(sharedHeld.held() && ownHeld.held());

    const bool stopped = GetParam().how == ClickAtQuit::BothWaiting;
    if (stopped)
        program->signal(SIGSTOP);
    screen->click(chip->center());
    if (!stopped)
        std::this_thread::sleep_for(std::chrono::milliseconds(121));
    // Only sent: a program leaving on the click need not answer it.
    ASSERT_TRUE(test::clickTrayMenuItem(*quit, test::TrayAnswer::Skip));
    if (stopped)
        program->signal(SIGCONT);
    ASSERT_TRUE(program->waitForExit(20000)) << "the program waited for the settings' lock\n"
                                             << program->output().toStdString();
    EXPECT_EQ(storedValue(ownFile, u"mode.speak.disfluencyCorrection"_s),
              QJsonValue(QString::fromUtf16(kChip)))
        << program->output().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Table, SettingsClickAtQuit,
                         ::testing::Values(ClickAtQuitCase {"JustBefore", ClickAtQuit::JustBefore},
                                           ClickAtQuitCase {"BothWaiting",
                                                            ClickAtQuit::BothWaiting}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace velliper
