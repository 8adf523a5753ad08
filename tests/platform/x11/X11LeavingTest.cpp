// The way out when the X server goes, on X servers of the test's own that it ends: every
// connection breaks at once, Qt's and a thread's of ours, and the program leaves once, with its
// exit handlers run to their end (the settings' last save is one and may take a while), and never
// hangs.
#include "platform/x11/X11Display.h"
#include "support/ChildProcess.h"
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
#include <string>
#include <thread>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace velliper::x11 {
namespace {

// For the exit handler, which can capture nothing.
std::string handlerDoneFile;
int handlerSeconds = 0;

// Stands for the program's own exit hook: marks the program as leaving, takes a while (the
// settings waiting for another process), then leaves a mark that it ran to its end.
void slowExitHandler()
{
    markLeaving();
    std::this_thread::sleep_for(std::chrono::seconds(handlerSeconds));
    const int fd = ::open(handlerDoneFile.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

} // namespace

// A Qt program on the X server of $DISPLAY with a connection of its own on another thread, as the
// program's hotkey has. Arguments: the file its exit handler makes after that many seconds, and
// "running" (the Qt loop runs, and leaves by itself when the server goes) or "quitting" (the GUI
// thread has started leaving, as after the loop, when it meets the break itself).
VELLIPER_CHILD_MAIN(leaveWhenTheServerGoes)
{
    handlerDoneFile = arguments.value(0).toStdString();
    handlerSeconds = arguments.value(1).toInt();
    leaveOnceOnLostConnections();
    Display* own = XOpenDisplay(nullptr);
    if (!own)
        return 3;
    std::thread([own] {
        XEvent event;
        for (;;)
            XNextEvent(own, &event);
    }).detach();
    std::atexit(&slowExitHandler);
    std::cout << "ready" << std::endl;
    if (arguments.value(2) == u"running"_s)
        return QCoreApplication::exec();
    markLeaving();
    Display* qt = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->display();
    for (;;) {
        XSync(qt, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

namespace {

struct LeavingCase
{
    const char* name;
    const char* guiThread; // see the child above
    int handlerSeconds; // longer than a thread of ours waits for Qt to leave (10 s), or none
};

class X11Leaving : public ::testing::TestWithParam<LeavingCase>
{
};

TEST_P(X11Leaving, TheProgramLeavesOnceWithItsExitHandlersRunToTheirEnd)
{
    test::PrivateXServer server;
    ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString handlerDone = scratch.filePath(u"handler-done"_s);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DISPLAY"_s, QString::fromLatin1(server.display()));
    environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    environment.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=0"_s);
    auto program = test::startChild(u"leaveWhenTheServerGoes"_s,
                                    {handlerDone, QString::number(GetParam().handlerSeconds),
                                     QString::fromLatin1(GetParam().guiThread)},
                                    environment, QProcess::ForwardedErrorChannel);
    ASSERT_TRUE(test::waitUntil([&] { return program->readLine().trimmed() == "ready"; }, 30000));

    server.end();
    // Far beyond the handler's time: a bound against a program that never ends.
    ASSERT_TRUE(program->waitForFinished(60000)) << "the program hung on its way out";
    EXPECT_TRUE(QFile::exists(handlerDone)) << "the exit handler was cut short";
    EXPECT_EQ(program->exitCode(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, X11Leaving,
    ::testing::Values(LeavingCase {"QtLeavesFirstAndAThreadOfOursBreaksDuringItsHandlers",
                                   "running", 13},
                      LeavingCase {"TheLeavingGuiThreadMeetsTheBreakItself", "quitting", 0}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace velliper::x11
