// Which window has the focus and whose it is, on the test session's X server and window manager.
#include "platform/x11/X11WindowFocus.h"

#include "support/TestEnvironment.h"
#include "support/TextTargetWindow.h"
#include "support/XlibForTests.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace velliper::x11 {
namespace {

TEST(X11WindowFocusTest, NamesTheFocusedWindowAndTheProcessThatOwnsIt)
{
    auto first = test::TextTargetWindow::start();
    auto second = test::TextTargetWindow::start();
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(second->focusAndWait(u"line"_s));

    X11WindowFocus focus;
    EXPECT_EQ(focus.focusedWindow(), second->windowId());
    EXPECT_TRUE(focus.hasFocus(second->windowId()));
    EXPECT_FALSE(focus.hasFocus(first->windowId()));
    EXPECT_EQ(focus.processId(second->windowId()), second->pid());
    EXPECT_EQ(focus.processId(first->windowId()), first->pid());

    // Activated as a pager asks for it, the other window comes back.
    ASSERT_TRUE(focus.activate(first->windowId()));
    EXPECT_TRUE(test::waitUntil([&] { return focus.hasFocus(first->windowId()); }, 5000));
}

TEST(X11WindowFocusTest, AWindowThatStatesNoProcessOrIsGoneHasNone)
{
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const Window bare
        = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
    XSync(display, False);

    X11WindowFocus focus;
    EXPECT_EQ(focus.processId(bare), std::nullopt);
    XDestroyWindow(display, bare);
    XSync(display, False);
    EXPECT_EQ(focus.processId(bare), std::nullopt) << "a gone window is an answer, not an abort";
    XCloseDisplay(display);
}

} // namespace
} // namespace velliper::x11
