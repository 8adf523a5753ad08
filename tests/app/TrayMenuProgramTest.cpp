// The real `velliper` program's tray menu on both kinds of desktop tray: an XEmbed tray (the test
// session's trayer), where a left or a right click on the embedded icon opens the menu, and a
// StatusNotifierItem host that asks the item to show its menu (Activate, ContextMenu) instead of
// showing it over dbusmenu. Its quit item ends the program (DictationProgramTest clicks the items
// over dbusmenu). Opened over another application's window, the menu stays open until Escape, an
// item chosen or a click elsewhere, typed a popup menu and read by assistive technology. Without
// any tray the program says so.
#include "ProgramTestSupport.h"
#include "support/AccessibilityTree.h"
#include "support/PrivateXServer.h"
#include "support/TextTargetWindow.h"

#include <QDBusMessage>
#include <QRect>

using namespace Qt::StringLiterals;
using velliper::test::Program;

namespace velliper {
namespace {

constexpr unsigned long kEscape = 0xff1b; // XK_Escape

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

enum class Tray { XEmbed, StatusNotifier };

struct DesktopCase
{
    const char* name;
    Tray tray;
    bool xfwm4; // the test session's xfwm4 display, else the JWM one
};

// The usual case: the user works in another application's window while the program's main window
// is open behind it, then minimised, then closed, and opens the tray menu each time. The menu
// stays open until Escape, an item chosen (the item works) or a click elsewhere, also when the
// program turns inactive meanwhile; the window manager reads it as a popup menu and assistive
// technology reads its items.
class TrayMenuOverAnotherWindowTest : public test::ProgramFixture,
                                      public ::testing::WithParamInterface<DesktopCase>
{
protected:
    void SetUp() override
    {
        // Without a StatusNotifierItem host on the bus the program embeds its icon in the XEmbed
        // tray.
        if (GetParam().tray == Tray::StatusNotifier)
            ProgramFixture::SetUp();
        if (GetParam().xfwm4) {
            display = qgetenv("VELLIPER_TEST_XFWM4_DISPLAY");
            ASSERT_FALSE(display.isEmpty()) << "the test session starts xfwm4";
        } else {
            display = qgetenv("DISPLAY");
        }
        desktop = std::make_unique<test::X11TestInput>(display);
        ASSERT_TRUE(desktop->isOpen());
    }

    // Opens the menu as the tray does and waits until it shows; its window, 0 (with a failure)
    // when none opened.
    quint64 openMenu(Program& program, quint64 icon)
    {
        const qsizetype before = program.output().count(u"tray menu shown"_s);
        if (GetParam().tray == Tray::XEmbed) {
            desktop->click(desktop->shapeOnScreen(icon).center(), 3);
        } else {
            const QPoint at(400, 300);
            desktop->movePointer(at);
            QDBusMessage call = QDBusMessage::createMethodCall(
                trayItemService(program.pid()), u"/StatusNotifierItem"_s,
                u"org.kde.StatusNotifierItem"_s, u"ContextMenu"_s);
            call << at.x() << at.y();
            EXPECT_EQ(QDBusConnection::sessionBus().call(call, QDBus::Block, 10000).type(),
                      QDBusMessage::ReplyMessage);
        }
        QList<quint64> popups;
        if (!test::waitUntil(
                [&] {
                    popups = desktop->viewablePopupsOf(program.pid());
                    return program.output().count(u"tray menu shown"_s) > before
                        && !popups.isEmpty();
                },
                10000)) {
            ADD_FAILURE() << "no menu opened\n" << program.output().toStdString();
            return 0;
        }
        return popups.first();
    }

    // Opens the menu and sees it still open a while later, typed a popup menu, the other
    // application's window still the active one; its window, 0 (with a failure) when none opened.
    // Meanwhile the focus passes through the program and goes back to `other`, as the focus
    // changes around a tray click do on some desktops: the program turns inactive.
    quint64 openAndSeeItStay(Program& program, quint64 icon, quint64 other)
    {
        const qsizetype closed = program.output().count(u"tray menu closed"_s);
        const quint64 menu = openMenu(program, icon);
        if (menu == 0)
            return 0;
        EXPECT_EQ(desktop->windowTypes(menu).value(0), u"_NET_WM_WINDOW_TYPE_POPUP_MENU"_s);
        desktop->setInputFocus(menu);
        test::spinEventLoop(100);
        desktop->setInputFocus(other);
        test::spinEventLoop(1500);
        EXPECT_TRUE(desktop->viewablePopupsOf(program.pid()).contains(menu))
            << program.output().toStdString();
        EXPECT_EQ(program.output().count(u"tray menu closed"_s), closed);
        EXPECT_NE(activeWindowPid(), program.pid());
        return menu;
    }

    // The icon in the XEmbed tray (0 for a StatusNotifierItem) once the program shows it.
    quint64 waitForIcon(Program& program)
    {
        QList<quint64> icons;
        EXPECT_TRUE(test::waitUntil(
            [&] {
                if (GetParam().tray == Tray::StatusNotifier)
                    return hasTrayItem(program.pid());
                icons = desktop->embeddedWindowsOf(program.pid());
                return !icons.isEmpty();
            },
            20000))
            << program.output().toStdString();
        return icons.value(0);
    }

    // The program's main window on the screen; 0 when it has none.
    quint64 mainWindowOf(Program& program)
    {
        for (quint64 window : desktop->viewableWindowsOf(program.pid()))
            if (desktop->shapeOnScreen(window).height() > 200) // not the capsule
                return window;
        return 0;
    }

    qint64 activeWindowPid()
    {
        const quint64 window = desktop->activeWindow();
        return window ? desktop->cardinalProperty(window, "_NET_WM_PID") : -1;
    }

    // The open menu as assistive technology reads it once it shows all of its items; none (with
    // a failure) when it does not.
    std::optional<test::AccessibleNode> readMenu(Program& program)
    {
        std::optional<test::AccessibleNode> menu;
        test::waitUntil(
            [&] {
                menu = test::accessibleTopLevel(program.pid(), u"popup menu"_s);
                return menu
                    && menu->findAll([](const test::AccessibleNode& node) {
                               return node.role == u"menu item" && node.showing;
                           })
                           .size()
                    >= 6;
            },
            10000);
        if (!menu)
            ADD_FAILURE() << "no popup menu of the program on the accessibility bus";
        return menu;
    }

    // Clicks the item of the open menu named `title` where assistive technology says it is.
    void choose(const test::AccessibleNode& menu, const QString& title)
    {
        const test::AccessibleNode* item = menu.find([&](const test::AccessibleNode& node) {
            return node.role == u"menu item" && node.name == title;
        });
        ASSERT_NE(item, nullptr) << title.toStdString();
        ASSERT_TRUE(item->extents);
        // On the item first, as a hand would be.
        desktop->movePointer(item->extents->center());
        test::spinEventLoop(200);
        desktop->click(item->extents->center());
    }

    // Clicks the other application's window `window`, away from the open menu.
    void clickElsewhere(quint64 menu, quint64 window)
    {
        const QRect menuArea = desktop->shapeOnScreen(menu);
        const QRect windowArea = desktop->shapeOnScreen(window);
        QPoint elsewhere = windowArea.center();
        if (menuArea.contains(elsewhere))
            elsewhere = QPoint(windowArea.left() + 5, windowArea.bottom() - 5);
        desktop->click(elsewhere);
    }

    QByteArray display;
    std::unique_ptr<test::X11TestInput> desktop;
};

TEST_P(TrayMenuOverAnotherWindowTest, TheMenuStaysOpenUntilAnItemIsChosenOrTheUserClicksElsewhere)
{
    Program program({}, QStringLiteral(VELLIPER_PROGRAM),
                    {u"DISPLAY="_s + QString::fromLatin1(display)});
    const quint64 icon = waitForIcon(program);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(test::waitUntil([&] { return activeWindowPid() == program.pid(); }, 20000));
    const quint64 mainWindow = mainWindowOf(program);
    ASSERT_NE(mainWindow, 0u);
    const auto target = test::TextTargetWindow::start(test::TextTargetWindow::Toolkit::Qt,
                                                      QString::fromLatin1(display));
    ASSERT_TRUE(target);

    enum class MainWindow { Open, Minimised, Closed };
    for (MainWindow state : {MainWindow::Open, MainWindow::Minimised, MainWindow::Closed}) {
        static constexpr const char* kStates[] = {"open", "minimised", "closed"};
        SCOPED_TRACE(kStates[int(state)]);
        if (state == MainWindow::Minimised) {
            desktop->iconify(mainWindow);
            ASSERT_TRUE(test::waitUntil([&] { return mainWindowOf(program) == 0; }, 10000));
        } else if (state == MainWindow::Closed) {
            desktop->closeWindow(mainWindow);
            ASSERT_TRUE(program.waitForOutput(u"main window closed"_s))
                << program.output().toStdString();
        }
        ASSERT_TRUE(target->focusAndWait(u"line"_s));
        // Twice: Escape closes the first, an item chosen the second.
        const quint64 dismissed = openAndSeeItStay(program, icon, target->windowId());
        ASSERT_NE(dismissed, 0u);
        const qsizetype closed = program.output().count(u"tray menu closed"_s);
        desktop->tap(kEscape);
        EXPECT_TRUE(test::waitUntil([&] {
            return !desktop->viewablePopupsOf(program.pid()).contains(dismissed)
                && program.output().count(u"tray menu closed"_s) > closed;
        })) << "Escape closes it";
        ASSERT_TRUE(target->focusAndWait(u"line"_s));
        const quint64 menu = openAndSeeItStay(program, icon, target->windowId());
        ASSERT_NE(menu, 0u);

        const auto read = readMenu(program);
        ASSERT_TRUE(read);
        QStringList titles;
        for (const test::AccessibleNode* item : read->findAll(
                 [](const test::AccessibleNode& node) { return node.role == u"menu item"; }))
            titles.append(item->name);
        EXPECT_EQ(titles,
                  (QStringList {u"开始录音（模式一）"_s, u"开始录音（模式二）"_s, u"结束"_s,
                                u"取消"_s, u"设置..."_s, u"退出 桥岚输入法"_s}));

        if (state != MainWindow::Closed) {
            // "结束" while nothing records: the panel says so, the focus stays where it was.
            const qsizetype notes = program.output().count(u"note=当前未在录音"_s);
            choose(*read, u"结束"_s);
            EXPECT_TRUE(test::waitUntil([&] {
                return program.output().count(u"note=当前未在录音"_s) > notes;
            })) << program.output().toStdString();
        } else {
            choose(*read, u"设置..."_s);
            EXPECT_TRUE(program.waitForOutput(u"main window shown on its settings page"_s))
                << program.output().toStdString();
            EXPECT_TRUE(test::waitUntil([&] { return mainWindowOf(program) != 0; }, 10000));
        }
        EXPECT_TRUE(test::waitUntil([&] {
            return !desktop->viewablePopupsOf(program.pid()).contains(menu);
        })) << "the chosen item closes the menu";
    }

    // A click elsewhere still closes it, and the click's window gets the focus.
    ASSERT_TRUE(target->focusAndWait(u"line"_s));
    const quint64 menu = openMenu(program, icon);
    ASSERT_NE(menu, 0u);
    test::spinEventLoop(500);
    clickElsewhere(menu, target->windowId());
    EXPECT_TRUE(test::waitUntil([&] {
        return !desktop->viewablePopupsOf(program.pid()).contains(menu);
    })) << program.output().toStdString();
}

// Another program holds the keyboard as the menu opens (as its own menu, or a panel, may), so the
// menu gets no grab then. Once the keyboard is free the menu takes it: Escape, or a click
// elsewhere, still closes it.
TEST_P(TrayMenuOverAnotherWindowTest, AMenuOpenedWhileTheKeyboardIsHeldElsewhereStillCloses)
{
    Program program({}, QStringLiteral(VELLIPER_PROGRAM),
                    {u"DISPLAY="_s + QString::fromLatin1(display)});
    const quint64 icon = waitForIcon(program);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(test::waitUntil([&] { return activeWindowPid() == program.pid(); }, 20000));
    // No window of the program's to come and go with the focus: only the menu's grab would make
    // it active.
    desktop->closeWindow(mainWindowOf(program));
    ASSERT_TRUE(program.waitForOutput(u"main window closed"_s)) << program.output().toStdString();
    const auto target = test::TextTargetWindow::start(test::TextTargetWindow::Toolkit::Qt,
                                                      QString::fromLatin1(display));
    ASSERT_TRUE(target);

    for (const bool escape : {true, false}) {
        SCOPED_TRACE(escape ? "Escape" : "a click elsewhere");
        // Two clicks on the icon well apart: not one double click.
        test::spinEventLoop(1000);
        ASSERT_TRUE(target->focusAndWait(u"line"_s));
        const qsizetype held = program.output().count(u"held elsewhere"_s);
        const qsizetype taken = program.output().count(u"took the keyboard and the pointer"_s);
        ASSERT_TRUE(desktop->grabKeyboard(target->windowId()));
        const quint64 menu = openMenu(program, icon);
        EXPECT_TRUE(test::waitUntil(
            [&] { return program.output().count(u"held elsewhere"_s) > held; }, 10000))
            << program.output().toStdString();
        desktop->ungrabKeyboard();
        ASSERT_NE(menu, 0u);
        EXPECT_TRUE(test::waitUntil(
            [&] { return program.output().count(u"took the keyboard and the pointer"_s) > taken; },
            10000))
            << program.output().toStdString();
        if (escape) {
            desktop->tap(kEscape);
        } else {
            clickElsewhere(menu, target->windowId());
        }
        EXPECT_TRUE(test::waitUntil(
            [&] { return !desktop->viewablePopupsOf(program.pid()).contains(menu); }, 10000))
            << program.output().toStdString();
    }
}

enum class Host { None, StatusNotifierHost, XEmbedTray };

struct HostCase
{
    const char* name;
    Host host;
};

// Whether anything shows the tray item is asked as the program starts: without a host it says so
// in one line (closing the window then leaves no way back but another launch), and never that
// the item is shown; with either kind of host it says it is shown.
class TrayHostProgramTest : public test::ProgramFixture,
                            public ::testing::WithParamInterface<HostCase>
{
protected:
    void SetUp() override
    {
        if (GetParam().host == Host::StatusNotifierHost)
            ProgramFixture::SetUp();
    }
};

TEST_P(TrayHostProgramTest, TheProgramSaysWhetherATrayShowsItsItem)
{
    static constexpr QLatin1StringView kShown {"tray item shown"};
    static constexpr QLatin1StringView kNoHost {"no tray host answered"};
    // An X server without the test session's XEmbed tray, unless the row has that one.
    test::PrivateXServer privateServer;
    QByteArray display = qgetenv("DISPLAY");
    if (GetParam().host == Host::XEmbedTray) {
        ASSERT_TRUE(test::waitUntil([&] { return x11.systemTrayOwner() != 0; }, 10000))
            << "the test session's XEmbed tray (trayer) is needed";
    } else {
        ASSERT_FALSE(privateServer.display().isEmpty()) << "Xvfb did not start";
        display = privateServer.display();
    }
    Program program({}, QStringLiteral(VELLIPER_PROGRAM),
                    {u"DISPLAY="_s + QString::fromLatin1(display)});
    ASSERT_TRUE(test::waitUntil(
        [&] { return program.output().contains(kShown) || program.output().contains(kNoHost); },
        30000))
        << program.output().toStdString();
    const bool hosted = GetParam().host != Host::None;
    EXPECT_EQ(program.output().contains(kShown), hosted) << program.output().toStdString();
    EXPECT_EQ(program.output().count(kNoHost), hosted ? 0 : 1) << program.output().toStdString();
    if (!hosted) {
        EXPECT_TRUE(program.output().contains(
            u"closing the window leaves the program reachable only by launching it again"_s))
            << program.output().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TrayHostProgramTest,
                         ::testing::Values(HostCase {"None", Host::None},
                                           HostCase {"StatusNotifierHost",
                                                     Host::StatusNotifierHost},
                                           HostCase {"XEmbedTray", Host::XEmbedTray}),
                         [](const auto& info) { return std::string(info.param.name); });

const DesktopCase kDesktops[] = {
    {"XEmbedTrayUnderJwm", Tray::XEmbed, false},
    {"StatusNotifierHostUnderJwm", Tray::StatusNotifier, false},
    {"StatusNotifierHostUnderXfwm4", Tray::StatusNotifier, true},
};
INSTANTIATE_TEST_SUITE_P(Desktops, TrayMenuOverAnotherWindowTest, ::testing::ValuesIn(kDesktops),
                         [](const auto& info) { return std::string(info.param.name); });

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
