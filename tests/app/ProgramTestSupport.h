#pragma once

#include "account/AppGroupAccountSessionProvider.h"
#include "platform/UserDefaults.h"
#include "support/AccountTestSupport.h"
#include "support/FakeStatusNotifierWatcher.h"
#include "support/ProgramBundle.h"
#include "support/StandInFixedAnswers.h"
#include "support/StandInFrontDoor.h"
#include "support/StandInService.h"
#include "support/TestEnvironment.h"
#include "support/X11TestInput.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QProcess>
#include <QStringList>

#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

namespace velliper::test {

// One run of the program with the test case's HOME and folders, its whole log on its output
// (--verbose, unless `verbose` is false), which tests read.
class Program
{
public:
    // `variables` are added to the program's environment ("NAME=value"). With an `outputFd`, the
    // program's standard output and error are that descriptor of the test's (a terminal's side, a
    // pipe's end) instead of a pipe to the test: output() reads nothing then.
    explicit Program(const QStringList& arguments = {},
                     const QString& program = QStringLiteral(VELLIPER_PROGRAM),
                     const QStringList& variables = {}, bool verbose = true, int outputFd = -1)
        : m_onDescriptor(outputFd >= 0)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        for (const QString& variable : variables)
            environment.insert(variable.section(u'=', 0, 0), variable.section(u'=', 1));
        m_process.setProcessEnvironment(environment);
        if (m_onDescriptor) {
            m_process.setStandardInputFile(QProcess::nullDevice());
            m_process.setStandardOutputFile(QProcess::nullDevice());
            m_process.setStandardErrorFile(QProcess::nullDevice());
            m_process.setChildProcessModifier([outputFd] {
                ::dup2(outputFd, STDOUT_FILENO);
                ::dup2(outputFd, STDERR_FILENO);
            });
        } else {
            m_process.setProcessChannelMode(QProcess::MergedChannels);
        }
        m_process.start(
            program, verbose ? QStringList {QStringLiteral("--verbose")} + arguments : arguments);
        m_process.waitForStarted(10000);
    }
    ~Program()
    {
        if (m_process.state() != QProcess::NotRunning) {
            // On a descriptor the test no longer serves, a quit might wait for it.
            if (m_onDescriptor)
                m_process.kill();
            else
                m_process.terminate();
            if (!m_process.waitForFinished(10000))
                m_process.kill();
        }
    }

    qint64 pid() const { return m_process.processId(); }
    // The output so far.
    QString output()
    {
        m_log += QString::fromUtf8(m_process.readAll());
        return m_log;
    }
    bool waitForOutput(const QString& text, int timeoutMs = 20000)
    {
        return test::waitUntil([&] { return output().contains(text); }, timeoutMs);
    }
    bool waitForExit(int timeoutMs = 20000)
    {
        return test::waitUntil([&] { return m_process.state() == QProcess::NotRunning; },
                               timeoutMs);
    }
    int exitCode() const { return m_process.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return m_process.exitStatus(); }
    void signal(int number) { ::kill(pid_t(pid()), number); }

private:
    bool m_onDescriptor;
    QProcess m_process;
    QString m_log;
};

// The test's own view of the test session's X server; a program started here finds the session's
// XEmbed tray, as it would on a desktop without a StatusNotifierItem host.
class DesktopProgramFixture : public ::testing::Test
{
protected:
    qint64 activeWindowPid()
    {
        const quint64 window = x11.activeWindow();
        return window ? x11.cardinalProperty(window, "_NET_WM_PID") : -1;
    }

    test::X11TestInput x11;
};

// The test session's tray host on the bus (a StatusNotifierWatcher), which programs started here
// register their tray item with.
class ProgramFixture : public DesktopProgramFixture
{
protected:
    void SetUp() override
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        ASSERT_TRUE(bus.isConnected()) << "the test session's bus is needed";
        ASSERT_TRUE(bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                                       QDBusConnection::ExportAllContents));
        ASSERT_TRUE(bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));
    }
    void TearDown() override
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher"));
        bus.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
    }

    // Whether process `pid` registered a tray item (other programs of the session register theirs).
    bool hasTrayItem(qint64 pid) { return watcher.pids().contains(pid); }
    // The bus name of the tray item of process `pid`; empty without one.
    QString trayItemService(qint64 pid)
    {
        const qsizetype index = watcher.pids().lastIndexOf(pid);
        return index < 0 ? QString() : watcher.items().at(index);
    }

    FakeStatusNotifierWatcher watcher;
};

// The program talking to the stand-in service (its address in the program's Info.json), which
// gives its fixed answers, with the stand-in's test account signed in as the sign-in screen leaves
// it. Start the program from bundle->program().
class StandInProgramFixture : public ProgramFixture
{
protected:
    void SetUp() override
    {
        ProgramFixture::SetUp();
        REQUIRE_SECRET_SERVICE();
        scriptFixedAnswers(service);
        // The relay has a thread of its own: the test blocks its own thread (sounds, the target
        // window's commands) while the program talks to the service.
        frontDoor = std::make_unique<StandInFrontDoorThread>(service);
        ASSERT_FALSE(frontDoor->baseUrl().isEmpty());
        bundle = std::make_unique<ProgramBundle>(QStringLiteral(VELLIPER_PROGRAM),
                                                 frontDoor->baseUrl());
        AppGroupAccountSessionProvider::shared()->signIn(
            sessionValues(QString::fromUtf16(StandInTestAccount::kUserID),
                          QStringLiteral("standin-access"), QStringLiteral("standin-refresh")));
        UserDefaults::appGroupOrStandard().synchronize();
    }
    void TearDown() override
    {
        frontDoor.reset();
        AppGroupAccountSessionProvider::shared()->signOut();
        ProgramFixture::TearDown();
    }

    StandInService service;
    std::unique_ptr<StandInFrontDoorThread> frontDoor;
    std::unique_ptr<ProgramBundle> bundle;
};

} // namespace velliper::test
