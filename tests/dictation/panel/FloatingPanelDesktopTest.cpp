// The floating panel on the test session's X server and window manager, while a target window of
// ours has the keyboard focus.
#include "design/AppBrandFont.h"
#include "dictation/panel/FloatingPanelController.h"
#include "platform/x11/X11FloatingWindowHints.h"
#include "support/TestEnvironment.h"
#include "support/TextTargetWindow.h"
#include "support/X11TestInput.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <optional>
#include <thread>
#include <xcb/xcb.h>

using namespace Qt::Literals::StringLiterals;

namespace velliper {
namespace {

class FloatingPanelDesktopTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        AppBrandFont::registerBundledFonts();
    }

    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), u"xcb"_s);
        ASSERT_TRUE(input.isOpen());
        ASSERT_NE(target, nullptr);
        ASSERT_TRUE(target->focusAndWait(u"line"_s));
    }

    // Waits until the panel is on screen (or gone) and the window manager has seen it.
    void settle(bool shown)
    {
        QQuickWindow* window = controller.window();
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(test::waitUntil([&] { return window->isExposed() == shown; }));
        test::spinEventLoop(150);
    }

    void expectFocusOnTarget(const char* after)
    {
        EXPECT_EQ(input.inputFocus(), target->windowId()) << "X input focus after " << after;
        EXPECT_EQ(input.activeWindow(), target->windowId()) << "_NET_ACTIVE_WINDOW after " << after;
    }

    test::X11TestInput input;
    std::unique_ptr<test::TextTargetWindow> target = test::TextTargetWindow::start();
    QStringList copied;
    FloatingPanelController controller {{std::make_shared<x11::X11FloatingWindowHints>(), nullptr,
                                         nullptr, nullptr,
                                         [this](const QString& text) { copied.append(text); }}};
};

TEST_F(FloatingPanelDesktopTest, ShowingUpdatingAndHidingNeverMoveTheFocus)
{
    controller.prepare();
    expectFocusOnTarget("prepare");
    const std::vector<std::pair<const char*, std::function<void()>>> steps {
        {"show", [this] { controller.show(VoiceOutputMode::OralTranscript); }},
        {"level", [this] { controller.updateInputLevel(0.7); }},
        {"processing", [this] { controller.setProcessing(std::nullopt); }},
        {"result", [this] { controller.setResult(u"x"_s, u"已插入输入框"_s, true, u"t"_s); }},
        {"toast", [this] { controller.showHotwordToast(u"桥岚"_s, nullptr, nullptr); }},
        {"copy recovery", [this] { controller.showCopyRecovery(u"text"_s); }},
        {"voice recovery", [this] { controller.showVoiceRecovery(u"失败"_s, u"重试"_s, [] {}); }},
    };
    for (const auto& [name, step] : steps) {
        step();
        settle(true);
        expectFocusOnTarget(name);
    }
    controller.dismissImmediately();
    settle(false);
    expectFocusOnTarget("dismiss");
    // Keys still go where the user was typing.
    input.tap(XK_a);
    EXPECT_EQ(target->waitForText(u"line"_s, u"a"_s), u"a"_s);
}

// The first frame, drawn at launch so that the first dictation's panel shows at once, is drawn
// where nobody sees it: out of the window manager's hands (never listed, the focus stays) and off
// the screen, then hidden; the panel shows as usual afterwards.
TEST_F(FloatingPanelDesktopTest, TheFirstFrameIsDrawnOutOfSight)
{
    const qint64 pid = QCoreApplication::applicationPid();
    const QRect screen = QGuiApplication::primaryScreen()->virtualGeometry();
    controller.drawFirstFrameUnseen();
    QQuickWindow* window = controller.window();
    ASSERT_NE(window, nullptr);
    const quint64 id = window->winId();
    EXPECT_TRUE(input.viewableUnmanagedWindowsOf(pid).contains(id))
        << "drawn by a window of its own";
    bool listed = false;
    bool seen = false;
    ASSERT_TRUE(test::waitUntil([&] {
        listed = listed || input.viewableWindowsOf(pid).contains(id);
        seen = seen
            || (input.viewableUnmanagedWindowsOf(pid).contains(id)
                && input.shapeOnScreen(id).intersects(screen));
        return controller.hasDrawnFirstFrame()
            && !input.viewableUnmanagedWindowsOf(pid).contains(id);
    })) << "drawn: "
        << controller.hasDrawnFirstFrame();
    EXPECT_FALSE(listed) << "the window manager took the window";
    EXPECT_FALSE(seen) << "the window was on the screen";
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(controller.viewModel()->state(), FloatingPanelState::Idle);
    test::spinEventLoop(150);
    expectFocusOnTarget("the first frame");

    controller.show(VoiceOutputMode::OralTranscript);
    settle(true);
    EXPECT_TRUE(input.viewableWindowsOf(pid).contains(id)) << "shown as a managed window";
    EXPECT_TRUE(screen.contains(input.shapeOnScreen(id)));
    expectFocusOnTarget("show");
}

// A dictation that starts before the first frame is drawn shows the panel as usual.
TEST_F(FloatingPanelDesktopTest, AShowWhileTheFirstFrameIsDrawnShowsThePanel)
{
    const qint64 pid = QCoreApplication::applicationPid();
    controller.drawFirstFrameUnseen();
    controller.show(VoiceOutputMode::Translation);
    settle(true);
    const quint64 id = controller.window()->winId();
    EXPECT_TRUE(input.viewableWindowsOf(pid).contains(id));
    EXPECT_TRUE(
        QGuiApplication::primaryScreen()->virtualGeometry().contains(input.shapeOnScreen(id)));
    EXPECT_EQ(controller.viewModel()->state(), FloatingPanelState::Listening);
    EXPECT_EQ(controller.viewModel()->modeTitle(),
              FloatingPanelController::modeTitle(VoiceOutputMode::Translation));
    expectFocusOnTarget("show");
}

// The first tap comes while the window of the out-of-sight frame is still mapped: it goes before
// the panel moves onto the screen, where it would show its last frame, and the panel's first frame
// there is the tap's face.
TEST_F(FloatingPanelDesktopTest, AShowWhileTheFirstFrameIsMappedShowsNoEarlierFace)
{
    const qint64 pid = QCoreApplication::applicationPid();
    const QRect screen = QGuiApplication::primaryScreen()->virtualGeometry();
    controller.prepare();
    QQuickWindow* window = controller.window();
    ASSERT_NE(window, nullptr);
    const quint64 id = window->winId();
    input.watchWindow(id);
    controller.drawFirstFrameUnseen();
    // Mapped where nobody sees it; the frame is not drawn yet (that needs this thread's loop).
    xcb_flush(qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection());
    bool mapped = false;
    for (int wait = 0; wait < 1000 && !mapped; ++wait) {
        mapped = input.viewableUnmanagedWindowsOf(pid).contains(id);
        if (!mapped)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(mapped);

    std::optional<QString> firstFace;
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [&] {
            if (!firstFace && screen.contains(window->geometry()))
                firstFace = controller.viewModel()->modeTitle();
        },
        Qt::DirectConnection);
    controller.show(VoiceOutputMode::Translation);
    settle(true);
    ASSERT_TRUE(test::waitUntil([&] { return firstFace.has_value(); }));
    EXPECT_EQ(*firstFace, FloatingPanelController::modeTitle(VoiceOutputMode::Translation));

    bool mappedUnseen = false;
    QRect at;
    for (const auto& change : input.windowChanges(id)) {
        using Kind = test::X11TestInput::WindowChange::Kind;
        if (change.kind == Kind::Moved)
            at = change.geometry;
        else
            mappedUnseen = change.kind == Kind::Mapped && change.unmanaged;
        EXPECT_FALSE(mappedUnseen && at.intersects(screen))
            << "the out-of-sight window was on the screen at " << at.x() << "," << at.y();
    }
    EXPECT_TRUE(input.viewableWindowsOf(pid).contains(id)) << "shown as a managed window";
}

TEST_F(FloatingPanelDesktopTest, ClickOnThePanelKeepsTheKeyboardFocus)
{
    controller.showCopyRecovery(u"未插入的文字"_s);
    settle(true);
    QQuickItem* copy = controller.window()->contentItem()->findChild<QQuickItem*>(u"copyButton"_s);
    ASSERT_NE(copy, nullptr);
    const QPointF centre = copy->mapToScene(QPointF(copy->width() / 2, copy->height() / 2));
    input.click(controller.window()->mapToGlobal(centre.toPoint()));
    ASSERT_TRUE(test::waitUntil([&] { return !copied.isEmpty(); }));
    EXPECT_EQ(copied, QStringList {u"未插入的文字"_s});
    test::spinEventLoop(150);
    // The window manager may call the clicked panel active; the keys stay with the target->
    EXPECT_EQ(input.inputFocus(), target->windowId());
    input.tap(XK_b);
    EXPECT_EQ(target->waitForText(u"line"_s, u"b"_s), u"b"_s);
}

// Qt reads a window's states back at each change the window manager makes, a round trip each,
// several at every show of the panel: the panel's are not passed on, another window's are.
TEST_F(FloatingPanelDesktopTest, WindowManagerStateChangesOfThePanelAreNotReadBack)
{
    controller.prepare();
    QWindow* panel = controller.window();
    ASSERT_NE(panel, nullptr);
    QWindow other;
    other.create();
    for (QWindow* window : {panel, &other})
        input.setNetWmState(window->winId(), {"_NET_WM_STATE_FULLSCREEN"});
    ASSERT_TRUE(test::waitUntil([&] { return other.windowStates() & Qt::WindowFullScreen; }));
    test::spinEventLoop(100);
    EXPECT_EQ(panel->windowStates(), Qt::WindowNoState);
    // Shown and hidden as usual.
    controller.show(VoiceOutputMode::OralTranscript);
    settle(true);
    controller.dismissImmediately();
    settle(false);
}

TEST_F(FloatingPanelDesktopTest, OnEveryDesktopAndShapedWithoutACompositor)
{
    controller.show(VoiceOutputMode::OralTranscript);
    settle(true);
    QQuickWindow* window = controller.window();
    EXPECT_EQ(input.cardinalProperty(window->winId(), "_NET_WM_DESKTOP"), 0xFFFFFFFFll);
    // The test session runs no compositor: the capsule's shape is the window's mask.
    const QRegion mask = window->mask();
    ASSERT_FALSE(mask.isEmpty());
    const QRect bounds = mask.boundingRect();
    EXPECT_NEAR(bounds.width(), 156, 1);
    EXPECT_NEAR(bounds.height(), 40, 1);
    EXPECT_FALSE(mask.contains(QPoint(bounds.left() + 1, bounds.top() + 1))) << "a round end";
    EXPECT_TRUE(mask.contains(bounds.center()));
    controller.showCopyRecovery(u"text"_s);
    settle(true);
    EXPECT_GT(window->mask().boundingRect().height(), 60) << "the mask follows the face";
}

TEST_F(FloatingPanelDesktopTest, LandsOnTheScreenUnderThePointer)
{
    input.setMonitors({QRect(0, 0, 640, 1024), QRect(640, 0, 640, 1024)});
    ASSERT_TRUE(test::waitUntil([] { return QGuiApplication::screens().size() == 2; }))
        << "Qt did not pick up the two monitors";
    struct Placement
    {
        QPoint pointer;
        QRect monitor;
    };
    for (const Placement& placement :
         {Placement {{900, 500}, {640, 0, 640, 1024}}, Placement {{100, 900}, {0, 0, 640, 1024}}}) {
        input.movePointer(placement.pointer);
        ASSERT_TRUE(test::waitUntil([&] { return QCursor::pos() == placement.pointer; }));
        controller.show(VoiceOutputMode::OralTranscript);
        settle(true);
        QScreen* screen = QGuiApplication::screenAt(placement.pointer);
        ASSERT_NE(screen, nullptr);
        const QRect area = screen->availableGeometry();
        EXPECT_TRUE(placement.monitor.contains(area)) << "available area in the monitor";
        const QRect frame = controller.window()->geometry();
        EXPECT_EQ(frame.center().x(), area.center().x());
        EXPECT_EQ(frame.bottom() + 1, area.bottom() + 1 - 18);
    }
    controller.dismissImmediately();
    input.resetMonitors();
    EXPECT_TRUE(test::waitUntil([] { return QGuiApplication::screens().size() == 1; }));
}

} // namespace
} // namespace velliper
