// The real `velliper` program under the test session: it reaches the tray, shows its main window,
// starts the hotkey for a signed-in user, hands a second launch over to the first, leaves the
// input-method command mode by itself, shuts down cleanly on SIGTERM, writes both of the input
// method's snapshots at launch, and copies a legacy dictionary entry only once across launches.
#include "ProgramTestSupport.h"
#include "account/AccountSessionKeys.h"
#include "dictionary/DictionaryEntry.h"
#include "dictionary/InputMethodDictionarySnapshotStore.h"
#include "dictionary/SharedDictionaryModel.h"
#include "memories/InputMethodFavoriteShortcutSnapshotStore.h"
#include "platform/ModelContainer.h"
#include "platform/ModelContext.h"
#include "platform/UserDefaults.h"
#include "support/StoreTestSupport.h"
#include "support/TestEnvironment.h"
#include "support/TextTargetWindow.h"

#include <QFile>

#include <csignal>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using velliper::test::Program;

namespace velliper {
namespace {

class VelliperProgramTest : public test::ProgramFixture
{
};

TEST_F(VelliperProgramTest, ReachesTheTrayShowsItsWindowAndStopsCleanlyOnSigterm)
{
    AccountSessionKeys::currentUserID.set(u"user-1"_s);
    UserDefaults::appGroupOrStandard().synchronize();
    Program program;
    ASSERT_TRUE(test::waitUntil([&] { return hasTrayItem(program.pid()); }, 20000))
        << program.output().toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return activeWindowPid() == program.pid(); }, 20000))
        << "the main window is shown and active";
    EXPECT_TRUE(program.waitForOutput(u"hotkey started reason=launch"_s))
        << program.output().toStdString();
    for (const auto& path : {InputMethodDictionarySnapshotStore::snapshotPath(false),
                             InputMethodFavoriteShortcutSnapshotStore::snapshotPath(false)}) {
        ASSERT_TRUE(path);
        EXPECT_TRUE(test::waitUntil([&] { return QFile::exists(*path); }))
            << "written at launch, on the background pool: " << path->toStdString();
    }

    program.signal(SIGTERM);
    ASSERT_TRUE(program.waitForExit());
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_TRUE(program.output().contains(u"exited cleanly"_s)) << program.output().toStdString();
    EXPECT_TRUE(program.output().contains(u"HotkeyManager stopped keyboard hook"_s));
}

TEST_F(VelliperProgramTest, TheTerminalShowsMilestonesAndTheLogFileEverything)
{
    AccountSessionKeys::currentUserID.set(u"user-1"_s);
    UserDefaults::appGroupOrStandard().synchronize();
    const QString logFile = qEnvironmentVariable("XDG_STATE_HOME") + u"/桥岚输入法/velliper.log"_s;
    Program program({}, QStringLiteral(VELLIPER_PROGRAM), {}, /*verbose=*/false);
    ASSERT_TRUE(program.waitForOutput(u"hotkey started reason=launch"_s))
        << program.output().toStdString();
    program.signal(SIGTERM);
    ASSERT_TRUE(program.waitForExit());
    EXPECT_EQ(program.exitCode(), 0);

    const QString terminal = program.output();
    for (const QString& milestone :
         {u"started pid="_s, u"full log: "_s + logFile, u"tray item shown"_s,
          u"signal 15 received: quitting"_s, u"exited cleanly"_s})
        EXPECT_TRUE(terminal.contains(milestone)) << milestone.toStdString() << "\n"
                                                  << terminal.toStdString();
    QFile file(logFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << logFile.toStdString();
    const QString log = QString::fromUtf8(file.readAll());
    for (const QString& detail :
         {u"PermissionsManager init"_s, u"HotkeyManager stopped keyboard hook"_s}) {
        EXPECT_FALSE(terminal.contains(detail)) << "only in the file: " << detail.toStdString();
        EXPECT_TRUE(log.contains(detail)) << detail.toStdString();
    }
    EXPECT_TRUE(log.contains(u"exited cleanly"_s));
    EXPECT_EQ(file.permissions()
                  & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
              QFile::Permissions {})
        << "the user's only";
}

struct CommandLineCase
{
    const char* argument;
    const char* printed;
};

// Without a display, as in a terminal on another machine or a package's build: they answer and
// leave without touching the desktop.
TEST(VelliperCommandLine, HelpAndVersionPrintAndExitWithoutADisplay)
{
    const CommandLineCase cases[] = {
        {"--version", "桥岚输入法 (velliper) 0.1.0 (1)"},
        {"--help", "--verbose"},
        {"-h", "用法：velliper"},
    };
    for (const CommandLineCase& c : cases) {
        SCOPED_TRACE(c.argument);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(u"DISPLAY"_s);
        environment.remove(u"WAYLAND_DISPLAY"_s);
        environment.remove(u"QT_QPA_PLATFORM"_s);
        environment.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=0"_s);
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(VELLIPER_PROGRAM), {QString::fromUtf8(c.argument)});
        ASSERT_TRUE(process.waitForFinished(20000));
        const QString printed = QString::fromUtf8(process.readAllStandardOutput());
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        EXPECT_TRUE(printed.contains(QString::fromUtf8(c.printed))) << printed.toStdString();
    }
}

TEST_F(VelliperProgramTest, SecondLaunchBringsTheFirstWindowForward)
{
    Program first;
    ASSERT_TRUE(test::waitUntil([&] { return activeWindowPid() == first.pid(); }, 20000))
        << first.output().toStdString();
    auto target = test::TextTargetWindow::start();
    ASSERT_NE(target, nullptr);
    target->activate();
    ASSERT_TRUE(test::waitUntil([&] { return activeWindowPid() == target->pid(); }, 10000));

    Program second;
    ASSERT_TRUE(second.waitForExit());
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(second.output().contains(u"handed over: true"_s)) << second.output().toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return activeWindowPid() == first.pid(); }, 10000));
    EXPECT_TRUE(first.waitForOutput(u"another launch asked for the main window"_s));
}

// Closing lets go of the window's scene; a second launch builds it again and the shell refreshes
// once for it.
TEST_F(VelliperProgramTest, AClosedWindowIsReleasedAndBuiltAgainOnTheNextLaunch)
{
    Program first;
    ASSERT_TRUE(test::waitUntil([&] { return activeWindowPid() == first.pid(); }, 20000))
        << first.output().toStdString();
    // Past the launch's check for a window on screen (0.8 s), which would show it again.
    test::waitUntil([] { return false; }, 1500);
    x11.closeWindow(x11.activeWindow());
    ASSERT_TRUE(first.waitForOutput(u"main window closed: its scene and pages released"_s))
        << first.output().toStdString();
    const qsizetype closedAt = first.output().size();

    Program second;
    ASSERT_TRUE(second.waitForExit());
    EXPECT_EQ(second.exitCode(), 0);
    ASSERT_TRUE(test::waitUntil([&] { return activeWindowPid() == first.pid(); }, 10000))
        << first.output().toStdString();
    const QString reopened = first.output().mid(closedAt);
    EXPECT_EQ(reopened.count(u"[MainWindow] refresh source="_s), 1) << reopened.toStdString();
    EXPECT_TRUE(reopened.contains(u"[MainWindow] refresh source=appear"_s));
}

TEST_F(VelliperProgramTest, InputMethodCommandModeEndsByItself)
{
    Program command({u"--enable-input-method"_s});
    const qint64 pid = command.pid();
    ASSERT_TRUE(command.waitForExit(30000)) << command.output().toStdString();
    EXPECT_EQ(command.exitStatus(), QProcess::NormalExit);
    EXPECT_TRUE(command.output().contains(u"桥岚输入法输入源安装失败"_s))
        << "no bundle is carried here: " << command.output().toStdString();
    EXPECT_FALSE(hasTrayItem(pid)) << "no tray item in command mode";
}

TEST_F(VelliperProgramTest, LegacyEntryDeletedAfterItsCopyStaysDeleted)
{
    const QUuid id = QUuid::createUuid();
    {
        // The earlier application's store at the default location, with one entry.
        DictionaryEntry entry;
        entry.id = id;
        entry.entryType = DictionaryEntry::EntryType::FixedTerm;
        entry.replacement = u"桥岚"_s;
        test::seedStore(
            ModelContainer::open(Schema::of<DictionaryEntry>(u"1.0.0"_s),
                                 {u"default"_s, SharedDictionaryModel::defaultStorePath(), false}),
            std::vector {entry});
    }
    const auto sharedEntry = [&] {
        ModelContext context(SharedDictionaryModel::makeContainer());
        for (const auto& entry : context.fetch<DictionaryEntry>()) {
            if (entry->id == id)
                return true;
        }
        return false;
    };

    {
        Program program;
        ASSERT_TRUE(program.waitForOutput(u"tray item shown"_s)) << program.output().toStdString();
    }
    ASSERT_TRUE(sharedEntry()) << "the first launch copies the legacy entry";
    {
        ModelContext context(SharedDictionaryModel::makeContainer());
        for (const auto& entry : context.fetch<DictionaryEntry>()) {
            if (entry->id == id)
                context.remove(entry);
        }
        context.save();
    }
    {
        Program program;
        ASSERT_TRUE(program.waitForOutput(u"tray item shown"_s)) << program.output().toStdString();
    }
    EXPECT_FALSE(sharedEntry()) << "the second launch does not bring it back";
}

} // namespace
} // namespace velliper
