// The way out when the X server goes, on X servers of the test's own that it ends: every
// connection breaks at once, Qt's and a thread's of ours, each thread that meets the break may
// take a way out (Qt's own on the GUI thread among them, and a quit may come meanwhile), and the
// program leaves once and within a few seconds, with its exit handlers run to their end (the
// settings' last save is one and may wait for another process) or, when Qt met the break or the
// way out under way waits for the thread that met it, ended by the last chance with the settings
// written; either way the program's log holds its last lines. Meanwhile the test holds the settings
// file's lock, as the companion input method may: only a save on the way out can write the file.
#include "foundation/FileLock.h"
#include "foundation/ProgramLog.h"
#include "platform/KeyboardHook.h"
#include "platform/UserDefaults.h"
#include "platform/x11/X11Display.h"
#include "platform/x11/X11KeyboardHook.h"
#include "support/ChildProcess.h"
#include "support/PrintQString.h"
#include "support/PrivateXServer.h"
#include "support/TestEnvironment.h"

#include <QGuiApplication>
#include <QTemporaryDir>

// After Qt, whose headers Xlib's macros break.
#include "support/XlibForTests.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iostream>
#include <mutex>
#include <optional>
#include <poll.h>
#include <set>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace velliper::x11 {
namespace {

constexpr auto kChangedKey = u"leaving.lastChange";
constexpr auto kChangedValue = u"made just before the X server went";

// For the exit handler, which can capture nothing.
std::string handlerDoneFile;

// Where the threads of a race wait for each other: points they reached, by name.
struct Gate
{
    std::mutex mutex;
    std::condition_variable changed;
    std::set<std::string> reached;

    void reach(const std::string& point)
    {
        std::lock_guard lock(mutex);
        reached.insert(point);
        changed.notify_all();
    }

    // Without a bound: for a thread held until the process ends.
    void holdUntil(const std::string& point)
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return reached.count(point) > 0; });
    }

    // Bounded: a race that does not come about fails on what the test checks, not by hanging.
    void waitFor(std::initializer_list<const char*> points)
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(10), [&] {
            return std::any_of(points.begin(), points.end(),
                               [&](const char* point) { return reached.count(point) > 0; });
        });
    }
};

// Never destroyed: the threads wait on it during the exit handlers.
Gate& gate = *new Gate;
// Which way out the race lets go first: "qt" or "render"; none outside the race.
std::string firstWayOut;

// Made on the render thread of a race. Its destructor runs when its thread calls exit(), before
// the exit handlers (glibc runs the thread's own destructors first): the point where the thread has
// taken its way out.
struct ExitMark
{
    std::string thread;

    ~ExitMark()
    {
        if (!thread.empty())
            gate.reach(thread + "-in-exit");
    }
};
thread_local ExitMark exitMark;

QtMessageHandler shownMessages = nullptr;

// Below the X11 layer's own handler, as the program's log is: it sees each line before the X11
// layer acts on it.
void gateOnMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    shownMessages(type, context, message);
    if (exitMark.thread == "render") {
        if (message.contains(u"the connection to the X server broke"_s)) {
            gate.reach("render-broke");
            if (firstWayOut == "qt")
                gate.waitFor({"qt-leaves"});
        }
        if (message.contains(u"another way out is under way"_s))
            gate.reach("render-waits");
    }
    // The X11 layer's line as it takes Qt's way out (on a thread of its own): it goes ahead once
    // the render thread has met the break and decided.
    if (message.contains(u"Qt's connection to the X server broke"_s)) {
        gate.reach("qt-leaves");
        if (firstWayOut == "qt")
            gate.waitFor({"render-in-exit", "render-waits"});
    }
    // Qt's reaction on the GUI thread, just before its way out.
    if (message.startsWith(u"The X11 connection broke"_s) && firstWayOut == "render")
        gate.waitFor({"render-in-exit"});
}

// The program's own exit hook: marks the program as leaving and writes the settings (waiting for
// the lock the test holds); then the rest of the way out takes a while longer, and the handler
// leaves a mark that it ran to its end.
void savingExitHandler()
{
    markLeaving();
    UserDefaults::synchronizeAll();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const int fd = ::open(handlerDoneFile.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

// Stands for a thread that talks to the X server all along, as the scene graph's render thread
// does over Qt's connection or the hotkey over a connection of its own.
void talkUntilTheEnd(Display* display)
{
    for (;;) {
        XSync(display, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The scene graph's render thread of a race, on Qt's connection.
void renderUntilTheEnd(Display* qt)
{
    exitMark.thread = "render";
    talkUntilTheEnd(qt);
}

// Stands for the GL driver's state: a page it maps, and unmaps in its destructor, an exit handler
// of a library loaded before the program registered its own, so run after those.
char* driverState = nullptr;

void tearDownTheDriver()
{
    ::munmap(driverState, size_t(::sysconf(_SC_PAGESIZE)));
    gate.reach("driver-gone");
    // The process ends when the render thread has touched the state, not before.
    gate.waitFor({"render-touched"});
}

// The scene graph's render thread inside a frame, held there (as a frame can be, on the driver or
// on the GUI thread): it uses the driver's state again once the driver is going.
void drawAFrame()
{
    gate.reach("render-in-frame");
    gate.holdUntil("driver-gone");
    [[maybe_unused]] const char touched = *static_cast<volatile char*>(driverState);
    gate.reach("render-touched");
}

// What the program's entry registers: the settings written, then the end.
void lastChance()
{
    UserDefaults::synchronizeAll();
    std::fflush(nullptr);
    std::_Exit(1);
}

} // namespace

// A Qt program on the X server of $DISPLAY with a setting changed and not yet written, logging to
// a ProgramLog. Arguments: the file its exit handler makes, what the GUI thread does when the
// server goes, and the log file:
// - "running": the Qt loop runs, and leaves by itself; a thread of ours on a connection of its
//   own meets the break while it leaves;
// - "quitting": it has started leaving, as after the loop, and meets the break itself;
// - "waiting": it has started leaving and waits without a deadline for a thread that meets the
//   break on Qt's connection, as a window's destruction waits for its render thread;
// - "hotkey": it has started leaving with the hotkey running, and stops the hotkey once the test
//   says on stdin that the server went;
// - "qtFirst", "renderFirst": the Qt loop runs, and a render thread talks over Qt's connection:
//   both meet the break, and each takes its way out (Qt's, Xlib's handler) at once, the one
//   named first, the other while the first one is under way;
// - "quitAfterRender": the render thread meets the break and leaves; then the GUI thread starts
//   a quit, as on a quit signal, and ends main;
// - "rendering": the Qt loop runs, and leaves by itself while a render thread that does not talk to
//   the server is held inside a frame, one that crashes when the GL driver's exit handler runs;
// - "writing": the Qt loop runs, and leaves by itself; meanwhile, as soon as the server has gone, a
//   thread of ours writes a request on a connection of its own, as libxcb does when the server
//   goes between its poll, which found the socket writable, and its write.
VELLIPER_CHILD_MAIN(leaveWhenTheServerGoes)
{
    handlerDoneFile = arguments.value(0).toStdString();
    const QString guiThread = arguments.value(1);
    if (guiThread == u"rendering"_s) {
        driverState = static_cast<char*>(::mmap(nullptr, size_t(::sysconf(_SC_PAGESIZE)),
                                                PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                                                -1, 0));
        if (driverState == MAP_FAILED)
            return 3;
        std::atexit(&tearDownTheDriver);
    }
    // For the process's life, as the program's entry keeps it.
    new ProgramLog({.filePath = arguments.value(2)});
    shownMessages = qInstallMessageHandler(&gateOnMessage);
    leaveOnceOnLostConnections(&lastChance);
    Display* qt = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->display();
    UserDefaults::standard().set(QString::fromUtf16(kChangedKey),
                                 QString::fromUtf16(kChangedValue));
    std::atexit(&savingExitHandler);
    if (guiThread == u"running"_s) {
        Display* own = XOpenDisplay(nullptr);
        if (!own)
            return 3;
        std::thread(talkUntilTheEnd, own).detach();
        std::cout << "ready" << std::endl;
        return QCoreApplication::exec();
    }
    if (guiThread == u"qtFirst"_s || guiThread == u"renderFirst"_s) {
        firstWayOut = guiThread == u"qtFirst"_s ? "qt" : "render";
        std::thread(renderUntilTheEnd, qt).detach();
        std::cout << "ready" << std::endl;
        return QCoreApplication::exec();
    }
    if (guiThread == u"rendering"_s) {
        std::thread(drawAFrame).detach();
        gate.waitFor({"render-in-frame"});
        std::cout << "ready" << std::endl;
        return QCoreApplication::exec();
    }
    if (guiThread == u"writing"_s) {
        Display* own = XOpenDisplay(nullptr);
        // A connection that only tells when the server has gone: nothing else arrives on it.
        Display* watch = XOpenDisplay(nullptr);
        if (!own || !watch)
            return 3;
        std::thread([own, watch] {
            pollfd gone {ConnectionNumber(watch), POLLIN, 0};
            while (::poll(&gone, 1, -1) < 0 && errno == EINTR) { }
            const unsigned char noOperation[] = {127, 0, 1, 0};
            [[maybe_unused]] const ssize_t written
                = ::write(ConnectionNumber(own), noOperation, sizeof noOperation);
            // Xlib then meets the break as it would after that write.
            XNoOp(own);
            XFlush(own);
        }).detach();
        std::cout << "ready" << std::endl;
        return QCoreApplication::exec();
    }
    if (guiThread == u"quitAfterRender"_s) {
        std::thread(renderUntilTheEnd, qt).detach();
        std::cout << "ready" << std::endl;
        gate.waitFor({"render-in-exit"});
        markLeaving();
        return 0;
    }
    markLeaving();
    if (guiThread == u"quitting"_s) {
        std::cout << "ready" << std::endl;
        talkUntilTheEnd(qt);
    }
    if (guiThread == u"waiting"_s) {
        std::thread render(talkUntilTheEnd, qt);
        std::cout << "ready" << std::endl;
        render.join();
    }
    if (guiThread == u"hotkey"_s) {
        X11KeyboardHook hook;
        if (!hook.start([](const GlobalKeyEvent&) { return KeyDisposition::Pass; }))
            return 3;
        std::cout << "ready" << std::endl;
        std::string line;
        std::getline(std::cin, line);
        hook.stop();
    }
    return 0;
}

namespace {

struct LeavingCase
{
    const char* name;
    const char* guiThread; // see the child above
    // Whether the program leaves through exit() (a thread of ours met the break first, or met it
    // while leaving), or is ended by the last chance: where Qt met the break, whose exit(1) would
    // run the exit handlers (the GL driver's among them) beneath a render thread still drawing, and
    // where a thread met it while the way out under way waited for that thread.
    bool exitHandlersRun;
    // A line of the X11 layer's that the program's log file holds at the end; for the rows where
    // Qt met the break, one logged on its way out, which within Qt's message handler would reach
    // only the terminal.
    const char* logged;
    // QT_LOGGING_RULES of the program; none when empty.
    const char* loggingRules = "";
};

void PrintTo(const LeavingCase& leaving, std::ostream* out)
{
    *out << leaving.name;
}

class X11Leaving : public ::testing::TestWithParam<LeavingCase>
{
};

TEST_P(X11Leaving, TheProgramLeavesOnceInTimeWithTheSettingsWritten)
{
    test::PrivateXServer server;
    ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString handlerDone = scratch.filePath(u"handler-done"_s);
    const QString logFile = scratch.filePath(u"velliper.log"_s);
    UserDefaults& settings = UserDefaults::standard();
    std::optional<FileLock> held(std::in_place, settings.filePath() + u".lock"_s);
    ASSERT_TRUE(held->held());

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DISPLAY"_s, QString::fromLatin1(server.display()));
    environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    // A fault ASan reports must not pass for the program's own exit(1).
    environment.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=0:exitcode=86"_s);
    if (*GetParam().loggingRules)
        environment.insert(u"QT_LOGGING_RULES"_s, QString::fromLatin1(GetParam().loggingRules));
    auto program
        = test::startChild(u"leaveWhenTheServerGoes"_s,
                           {handlerDone, QString::fromLatin1(GetParam().guiThread), logFile},
                           environment, QProcess::ForwardedErrorChannel);
    ASSERT_TRUE(test::waitUntil([&] { return program->readLine().trimmed() == "ready"; }, 30000));

    server.end();
    program->write("gone\n");
    // The grace a way out gets and the settings' wait for the lock, with room for a loaded
    // machine: a bound against a program that never ends, and against one that gives Qt its time
    // to leave when a way out is already under way.
    const auto bound = kLeavingGrace + UserDefaults::kExitLockWait + std::chrono::seconds(7);
    ASSERT_TRUE(program->waitForFinished(int(bound.count())))
        << "the program did not leave within " << bound.count() << " ms";
    EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program->exitCode(), 1);
    if (GetParam().exitHandlersRun)
        EXPECT_TRUE(QFile::exists(handlerDone)) << "the exit handler was cut short";
    else
        EXPECT_FALSE(QFile::exists(handlerDone)) << "the program left through exit()";
    QFile log(logFile);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString logged = QString::fromUtf8(log.readAll());
    EXPECT_TRUE(logged.contains(QString::fromUtf8(GetParam().logged))) << logged.toStdString();
    EXPECT_TRUE(logged.contains(u"synchronize_all"_s)) << logged.toStdString();

    held.reset();
    ASSERT_TRUE(settings.synchronize());
    EXPECT_EQ(settings.string(QString::fromUtf16(kChangedKey)), QString::fromUtf16(kChangedValue))
        << "the change made before the X server went is not in the settings file";
}

// The X11 layer's lines.
constexpr const char* kQtLeaves = "Qt's connection to the X server broke; ending the program";
constexpr const char* kBroke = "the connection to the X server broke; leaving";
constexpr const char* kWaits = "another way out is under way";
constexpr const char* kNotInTime = "the way out did not end in time";

INSTANTIATE_TEST_SUITE_P(
    Table, X11Leaving,
    ::testing::Values(
        // Where Qt meets the break first its way out is the last chance, not its exit(1), whose
        // exit handlers would run beneath a render thread still drawing.
        LeavingCase {"QtLeavesFirstAndAThreadOfOursBreaksMeanwhile", "running", false, kQtLeaves},
        LeavingCase {"TheLeavingGuiThreadMeetsTheBreakItself", "quitting", true, kBroke},
        LeavingCase {"TheLeavingGuiThreadWaitsForAThreadThatMeetsTheBreak", "waiting", false,
                     kNotInTime},
        LeavingCase {"TheHotkeyIsStoppedAfterTheServerWent", "hotkey", false, kNotInTime},
        LeavingCase {"QtLeavesWhileARenderThreadMeetsTheBreak", "qtFirst", false, kQtLeaves},
        LeavingCase {"ARenderThreadLeavesWhileQtMeetsTheBreak", "renderFirst", true, kWaits},
        LeavingCase {"QtLeavesWithItsWarningsHiddenByTheRules", "qtFirst", false, kQtLeaves,
                     "default.warning=false"},
        LeavingCase {"AQuitComesWhileARenderThreadLeaves", "quitAfterRender", true, kWaits},
        LeavingCase {"QtLeavesWhileARenderThreadIsInsideAFrame", "rendering", false, kQtLeaves},
        // The write raises SIGPIPE, which by default ends the process there and then.
        LeavingCase {"AThreadOfOursWritesToTheServerThatWent", "writing", false, kQtLeaves}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace velliper::x11
