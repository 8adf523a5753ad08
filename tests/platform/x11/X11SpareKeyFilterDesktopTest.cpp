// The typer's spare keycodes and this process's own Qt connection, on the test session's X server:
// Qt is not told of the spares' changes while they type into another window, and is while one of
// the process's own windows has the focus.
#include "platform/x11/X11KeyboardTyper.h"
#include "support/TestEnvironment.h"
#include "support/TextTargetWindow.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <X11/XKBlib.h>
// After XKBlib.h, which needs Xlib's macros.
#include "support/XlibForTests.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace velliper::x11 {
namespace {

int xkbEventBase()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return -1;
    int opcode = 0, event = -1, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!XkbQueryExtension(display, &opcode, &event, &error, &major, &minor))
        event = -1;
    XCloseDisplay(display);
    return event;
}

// Counts the XKB map notices that reach the filters installed before it (filters run newest
// first, and one that keeps an event back ends the run).
class MapNoticeCounter final : public QAbstractNativeEventFilter
{
public:
    explicit MapNoticeCounter(int eventBase)
        : m_eventBase(eventBase)
    {
        qApp->installNativeEventFilter(this);
    }
    ~MapNoticeCounter() override { qApp->removeNativeEventFilter(this); }
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        const auto* bytes = static_cast<const unsigned char*>(message);
        if (type == "xcb_generic_event_t" && (bytes[0] & 0x7f) == m_eventBase && bytes[1] == 1)
            ++count;
        return false;
    }
    int count = 0;

private:
    int m_eventBase;
};

class SpareKeyFilterDesktopTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), u"xcb"_s);
        ASSERT_GT(eventBase, 0) << "no XKB on the test session's X server";
    }

    // Lets the GUI thread handle what the X server has sent meanwhile.
    static void settle() { QTest::qWait(300); }

    const int eventBase = xkbEventBase();
};

TEST_F(SpareKeyFilterDesktopTest, TheGuiThreadIsNotToldOfSparesTypingIntoAnotherWindow)
{
    const auto target = test::TextTargetWindow::start();
    ASSERT_TRUE(target);
    ASSERT_TRUE(target->focusAndWait(u"line"_s));
    MapNoticeCounter reachingQt(eventBase);
    auto typer = std::make_unique<X11KeyboardTyper>();
    MapNoticeCounter sent(eventBase);

    const QString text = u"今天下午三点开会"_s; // no key of its own: typed with spares
    ASSERT_TRUE(typer->typeLines({text}, {}));
    EXPECT_EQ(target->waitForText(u"line"_s, text), text);
    typer->waitUntilIdle();
    settle();

    EXPECT_GT(sent.count, 0) << "the typer changed no key";
    EXPECT_EQ(reachingQt.count, 0);

    // Once the spares are back, a later change of the map reaches Qt again.
    typer.reset();
    QTest::qWait(2500);
    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    int perCode = 0;
    const KeyCode code = XKeysymToKeycode(display, XK_a);
    KeySym* symbols = XGetKeyboardMapping(display, code, 1, &perCode);
    XChangeKeyboardMapping(display, code, perCode, symbols, 1);
    XFree(symbols);
    XSync(display, 0);
    XCloseDisplay(display);
    EXPECT_TRUE(test::waitUntil([&] { return reachingQt.count > 0; }, 3000));
}

// Another program's change of a key between the spares, while they are still the typer's, is news
// to Qt: the span of the spares is no sign of whose change it is.
TEST_F(SpareKeyFilterDesktopTest, AnotherProgramsChangeInsideTheSparesSpanReachesQt)
{
    const auto target = test::TextTargetWindow::start();
    ASSERT_TRUE(target);
    ASSERT_TRUE(target->focusAndWait(u"line"_s));
    MapNoticeCounter reachingQt(eventBase);
    X11KeyboardTyper typer;
    const QString text = u"今天下午三点开会"_s;
    ASSERT_TRUE(typer.typeLines({text}, {}));
    EXPECT_EQ(target->waitForText(u"line"_s, text), text);
    settle();
    ASSERT_EQ(reachingQt.count, 0);

    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    int minCode = 0, maxCode = 0, perCode = 0;
    XDisplayKeycodes(display, &minCode, &maxCode);
    KeySym* map = XGetKeyboardMapping(display, KeyCode(minCode), maxCode - minCode + 1, &perCode);
    ASSERT_TRUE(map);
    // A key with symbols of its own between two spares (keys without any).
    const auto isSpare = [&](int code) {
        return std::all_of(map + (code - minCode) * perCode, map + (code - minCode + 1) * perCode,
                           [](KeySym keysym) { return keysym == NoSymbol; });
    };
    int inside = 0;
    for (int code = minCode + 1; code < maxCode && inside == 0; ++code) {
        if (!isSpare(code) && isSpare(code - 1)) {
            for (int after = code + 1; after <= maxCode; ++after) {
                if (isSpare(after)) {
                    inside = code;
                    break;
                }
            }
        }
    }
    ASSERT_NE(inside, 0) << "no key between two spares";
    XChangeKeyboardMapping(display, inside, perCode, map + (inside - minCode) * perCode, 1);
    XFree(map);
    XSync(display, 0);
    XCloseDisplay(display);
    EXPECT_TRUE(test::waitUntil([&] { return reachingQt.count > 0; }, 3000))
        << "keycode " << inside << " changed";
    typer.waitUntilIdle();
}

TEST_F(SpareKeyFilterDesktopTest, AWindowOfTheProcessWithTheFocusReadsTheSpares)
{
    QLineEdit field;
    field.setWindowTitle(u"spare key reader"_s);
    field.show();
    field.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&field, 5000));
    field.setFocus();
    X11KeyboardTyper typer;

    const QString text = u"今天下午三点开会"_s;
    ASSERT_TRUE(typer.typeLines({text}, {}));
    EXPECT_TRUE(test::waitUntil([&] { return field.text() == text; }, 5000))
        << field.text().toStdString();
    typer.waitUntilIdle();
}

} // namespace
} // namespace velliper::x11
