// Which window has the focus and whose it is, on the test session's X server and window manager.
#include "platform/x11/X11WindowFocus.h"

#include "support/TestEnvironment.h"
#include "support/TextTargetWindow.h"
#include "support/XlibForTests.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace velliper::x11 {
namespace {

// Two target windows, the second one holding the focus.
class X11WindowFocusWithTwoWindows : public ::testing::Test
{
protected:
    void SetUp() override
    {
        first = test::TextTargetWindow::start();
        second = test::TextTargetWindow::start();
        ASSERT_TRUE(first && second);
        ASSERT_TRUE(second->focusAndWait(u"line"_s));
    }

    std::unique_ptr<test::TextTargetWindow> first;
    std::unique_ptr<test::TextTargetWindow> second;
    X11WindowFocus focus;
};

TEST_F(X11WindowFocusWithTwoWindows, NamesTheFocusedWindowAndTheProcessThatOwnsIt)
{
    EXPECT_EQ(focus.focusedWindow(), second->windowId());
    EXPECT_TRUE(focus.hasFocus(second->windowId()));
    EXPECT_FALSE(focus.hasFocus(first->windowId()));
    EXPECT_EQ(focus.processId(second->windowId()), second->pid());
    EXPECT_EQ(focus.processId(first->windowId()), first->pid());

    // Activated as a pager asks for it, the other window comes back.
    ASSERT_TRUE(focus.activate(first->windowId()));
    EXPECT_TRUE(test::waitUntil([&] { return focus.hasFocus(first->windowId()); }, 5000));
}

// Asked at a key press and read when the text is typed: the answer is the window focused when
// it was asked, whatever the server answered meanwhile, and a new question replaces it.
TEST_F(X11WindowFocusWithTwoWindows, ARequestedFocusIsTheFocusWhenAsked)
{
    EXPECT_EQ(focus.requestedFocusedWindow(), std::nullopt) << "nothing asked yet";
    focus.requestFocusedWindow();
    ASSERT_TRUE(focus.activate(first->windowId()));
    ASSERT_TRUE(test::waitUntil([&] { return focus.hasFocus(first->windowId()); }, 5000));
    EXPECT_EQ(focus.processId(first->windowId()), first->pid());
    EXPECT_EQ(focus.requestedFocusedWindow(), second->windowId());
    EXPECT_EQ(focus.requestedFocusedWindow(), second->windowId()) << "read once, kept";

    focus.requestFocusedWindow();
    focus.requestFocusedWindow(); // the one before is never read
    EXPECT_EQ(focus.requestedFocusedWindow(), first->windowId());
    EXPECT_EQ(focus.focusedWindow(), first->windowId());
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
