// The way out when the X server goes, on X servers of the test's own that it ends: every
// connection breaks at once, Qt's and a thread's of ours, and the program leaves once and within
// a few seconds, with its exit handlers run to their end (the settings' last save is one and may
// wait for another process) or, when the way out under way waits for the thread that met the
// break, ended by that thread with the settings written. Meanwhile the test holds the settings
// file's lock, as the companion input method may: only a save on the way out can write the file.
#include "foundation/FileLock.h"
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

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace velliper::x11 {
namespace {

constexpr auto kChangedKey = u"leaving.lastChange";
constexpr auto kChangedValue = u"made just before the X server went";

// For the exit handler, which can capture nothing.
std::string handlerDoneFile;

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

} // namespace

// A Qt program on the X server of $DISPLAY with a setting changed and not yet written. Arguments:
// the file its exit handler makes, and what the GUI thread does when the server goes:
// - "running": the Qt loop runs, and leaves by itself; a thread of ours on a connection of its
//   own meets the break during the exit handlers;
// - "quitting": it has started leaving, as after the loop, and meets the break itself;
// - "waiting": it has started leaving and waits without a deadline for a thread that meets the
//   break on Qt's connection, as a window's destruction waits for its render thread;
// - "hotkey": it has started leaving with the hotkey running, and stops the hotkey once the test
//   says on stdin that the server went.
VELLIPER_CHILD_MAIN(leaveWhenTheServerGoes)
{
    handlerDoneFile = arguments.value(0).toStdString();
    const QString guiThread = arguments.value(1);
    leaveOnceOnLostConnections();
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
    // Whether the program leaves through exit(), or is ended by the thread that met the break.
    bool exitHandlersRun;
};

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
    UserDefaults& settings = UserDefaults::standard();
    std::optional<FileLock> held(std::in_place, settings.filePath() + u".lock"_s);
    ASSERT_TRUE(held->held());

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DISPLAY"_s, QString::fromLatin1(server.display()));
    environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    environment.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=0"_s);
    auto program = test::startChild(u"leaveWhenTheServerGoes"_s,
                                    {handlerDone, QString::fromLatin1(GetParam().guiThread)},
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
    if (GetParam().exitHandlersRun) {
        EXPECT_TRUE(QFile::exists(handlerDone)) << "the exit handler was cut short";
    }

    held.reset();
    ASSERT_TRUE(settings.synchronize());
    EXPECT_EQ(settings.string(QString::fromUtf16(kChangedKey)), QString::fromUtf16(kChangedValue))
        << "the change made before the X server went is not in the settings file";
}

INSTANTIATE_TEST_SUITE_P(
    Table, X11Leaving,
    ::testing::Values(
        LeavingCase {"QtLeavesFirstAndAThreadOfOursBreaksDuringItsHandlers", "running", true},
        LeavingCase {"TheLeavingGuiThreadMeetsTheBreakItself", "quitting", true},
        LeavingCase {"TheLeavingGuiThreadWaitsForAThreadThatMeetsTheBreak", "waiting", false},
        LeavingCase {"TheHotkeyIsStoppedAfterTheServerWent", "hotkey", false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace velliper::x11
