// The real `velliper` program keeps a setting changed through its window just before it is left,
// whichever way it is left: its tray menu's quit, SIGTERM, the end of the desktop session (its
// X server going away), or both at once, as at a logout. The settings file's lock is held by the
// test meanwhile, as the companion input method may hold it: the coalesced save, due a quarter of a
// second after the change, cannot have written it first, and the program must leave anyway, within
// a few seconds, with the change written.
#include "DictationProgramFixture.h"
#include "foundation/FileLock.h"
#include "support/PrivateXServer.h"

#include <QProcess>

#include <memory>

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

class SettingsAtQuit : public test::StandInProgramFixture,
                       public ::testing::WithParamInterface<WayOutCase>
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

} // namespace
} // namespace velliper
