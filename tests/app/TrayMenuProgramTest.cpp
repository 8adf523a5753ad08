// The real `velliper` program's tray menu on both kinds of desktop tray: an XEmbed tray (the test
// session's trayer), where a left or a right click on the embedded icon opens the menu, and a
// StatusNotifierItem host that asks the item to show its menu (Activate, ContextMenu) instead of
// showing it over dbusmenu. Its quit item ends the program (DictationProgramTest clicks the items
// over dbusmenu).
#include "ProgramTestSupport.h"

#include <QDBusMessage>
#include <QRect>

using namespace Qt::StringLiterals;
using velliper::test::Program;

namespace velliper {
namespace {

// The program's menu, once it says it opened it (once more than before) and its window is on the
// screen; 0 (with a failure) when none opened.
quint64 waitForMenu(test::X11TestInput& x11, Program& program)
{
    static constexpr QLatin1StringView kShown {"tray menu shown"};
    const qsizetype before = program.output().count(kShown);
    QList<quint64> popups;
    if (!test::waitUntil(
            [&] {
                popups = x11.viewablePopupsOf(program.pid());
                return program.output().count(kShown) > before && !popups.isEmpty();
            },
            10000)) {
        ADD_FAILURE() << "no menu opened\n" << program.output().toStdString();
        return 0;
    }
    return popups.first();
}

// Clicks the menu's last item, "退出 桥岚输入法", and waits for the program's clean exit.
void quitFromMenu(test::X11TestInput& x11, Program& program, quint64 menu)
{
    // Where the menu settled: a popup may be placed again once it knows its size.
    QRect bounds;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const QRect before = x11.shapeOnScreen(menu);
            test::spinEventLoop(200);
            bounds = x11.shapeOnScreen(menu);
            return bounds == before && bounds.height() > 100;
        },
        10000))
        << "the whole menu, in one place";
    // On the item first, as a hand would be.
    const QPoint quit(bounds.center().x(), bounds.bottom() - 8);
    x11.movePointer(quit);
    test::spinEventLoop(200);
    x11.click(quit);
    ASSERT_TRUE(program.waitForExit(30000)) << program.output().toStdString();
    EXPECT_EQ(program.exitCode(), 0) << program.output().toStdString();
    EXPECT_TRUE(program.output().contains(u"exited cleanly"_s)) << program.output().toStdString();
}

struct OpeningCase
{
    const char* name;
    unsigned int button; // on the XEmbed icon
    const char* method; // the host's call to a StatusNotifierItem
    const char* reason; // as the program logs it
};

class XEmbedTrayProgramTest : public test::DesktopProgramFixture,
                              public ::testing::WithParamInterface<OpeningCase>
{
};

TEST_P(XEmbedTrayProgramTest, AClickOnTheIconOpensTheMenuWhoseQuitItemWorks)
{
    ASSERT_TRUE(test::waitUntil([&] { return x11.systemTrayOwner() != 0; }, 10000))
        << "the test session's XEmbed tray (trayer) is needed";
    Program program;
    QList<quint64> icons;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            icons = x11.embeddedWindowsOf(program.pid());
            return !icons.isEmpty();
        },
        20000))
        << "the icon is embedded in the tray\n"
        << program.output().toStdString();
    ASSERT_EQ(icons.size(), 1);
    // Once the launch window is up: its activation would close a menu opened before it.
    ASSERT_TRUE(test::waitUntil([&] { return activeWindowPid() == program.pid(); }, 20000));

    x11.click(x11.shapeOnScreen(icons.first()).center(), GetParam().button);
    const quint64 menu = waitForMenu(x11, program);
    ASSERT_NE(menu, 0u);
    EXPECT_TRUE(
        program.waitForOutput(u"tray item activated reason="_s + QLatin1String(GetParam().reason)));
    quitFromMenu(x11, program, menu);
}

class StatusNotifierTrayProgramTest : public test::ProgramFixture,
                                      public ::testing::WithParamInterface<OpeningCase>
{
};

TEST_P(StatusNotifierTrayProgramTest, AHostAskingTheItemForItsMenuGetsItAtThePointer)
{
    Program program;
    ASSERT_TRUE(test::waitUntil([&] { return hasTrayItem(program.pid()); }, 20000))
        << program.output().toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return activeWindowPid() == program.pid(); }, 20000));
    const QPoint clicked(400, 300);
    x11.movePointer(clicked);

    QDBusMessage call = QDBusMessage::createMethodCall(
        trayItemService(program.pid()), u"/StatusNotifierItem"_s, u"org.kde.StatusNotifierItem"_s,
        QLatin1String(GetParam().method));
    call << clicked.x() << clicked.y();
    ASSERT_EQ(QDBusConnection::sessionBus().call(call, QDBus::Block, 10000).type(),
              QDBusMessage::ReplyMessage);
    const quint64 menu = waitForMenu(x11, program);
    ASSERT_NE(menu, 0u);
    EXPECT_TRUE(x11.shapeOnScreen(menu).contains(clicked + QPoint(1, 1)));
    quitFromMenu(x11, program, menu);
}

// A left click, or a host's Activate, as well as the right one (ContextMenu).
const OpeningCase kOpenings[] = {
    {"Left", 1, "Activate", "trigger"},
    {"Right", 3, "ContextMenu", "context"},
};
INSTANTIATE_TEST_SUITE_P(Buttons, XEmbedTrayProgramTest, ::testing::ValuesIn(kOpenings),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Calls, StatusNotifierTrayProgramTest, ::testing::ValuesIn(kOpenings),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace velliper
