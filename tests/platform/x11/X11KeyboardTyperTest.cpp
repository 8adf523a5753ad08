// The X11 typer on the test session's X server, against a bare window of the test's own whose
// answers to pings, whose class and whose owner the test chooses: when the typer returns, stopping
// it, and telling a terminal and a window of this process from other windows.
#include "platform/x11/X11KeyboardTyper.h"

#include "support/TestEnvironment.h"
#include "support/X11TestInput.h"
#include "support/XlibForTests.h"

#include <QElapsedTimer>
#include <QSysInfo>

#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <thread>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace velliper::x11 {
namespace {

// A plain top-level window on a connection of the test's own that counts the key presses it
// gets. It lists _NET_WM_PING among its protocols but never answers a ping, as a client that is
// busy (or slow to read its events) would.
class BareWindow
{
public:
    BareWindow(const char* instance, const char* className)
        : m_display(XOpenDisplay(nullptr))
    {
        if (!m_display)
            return;
        const Window root = DefaultRootWindow(m_display);
        m_window = XCreateSimpleWindow(m_display, root, 40, 40, 200, 80, 0, 0, 0xffffff);
        XSelectInput(m_display, m_window, KeyPressMask | StructureNotifyMask | FocusChangeMask);
        Atom ping = XInternAtom(m_display, "_NET_WM_PING", False);
        XSetWMProtocols(m_display, m_window, &ping, 1);
        XClassHint hint {const_cast<char*>(instance), const_cast<char*>(className)};
        XSetClassHint(m_display, m_window, &hint);
        XMapRaised(m_display, m_window);
        XSync(m_display, False);
    }
    ~BareWindow()
    {
        if (!m_display)
            return;
        XDestroyWindow(m_display, m_window);
        XCloseDisplay(m_display);
    }

    // States the process (_NET_WM_PID) and the host (WM_CLIENT_MACHINE) it belongs to; none of
    // either when not given.
    void setOwner(std::optional<long> pid, const QByteArray& machine)
    {
        if (pid) {
            const Atom wmPid = XInternAtom(m_display, "_NET_WM_PID", False);
            XChangeProperty(m_display, m_window, wmPid, XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&*pid), 1);
        }
        if (!machine.isEmpty()) {
            XTextProperty text {};
            text.value = reinterpret_cast<unsigned char*>(const_cast<char*>(machine.constData()));
            text.encoding = XA_STRING;
            text.format = 8;
            text.nitems = static_cast<unsigned long>(machine.size());
            XSetWMClientMachine(m_display, m_window, &text);
        }
        XSync(m_display, False);
    }

    // Waits until the window is viewable and has the input focus.
    bool focus()
    {
        return test::waitUntil(
            [&] {
                XWindowAttributes attributes {};
                XGetWindowAttributes(m_display, m_window, &attributes);
                if (attributes.map_state != IsViewable)
                    return false;
                XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
                XSync(m_display, False);
                Window focused = XNone;
                int revert = 0;
                XGetInputFocus(m_display, &focused, &revert);
                return focused == m_window;
            },
            5000);
    }

    // Reads what has arrived; the key presses so far.
    int keyPresses()
    {
        while (XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type == KeyPress)
                ++m_keyPresses;
        }
        return m_keyPresses;
    }

    bool isOpen() const { return m_display != nullptr; }

private:
    Display* m_display = nullptr;
    Window m_window = 0;
    int m_keyPresses = 0;
};

class X11KeyboardTyperTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(input.isOpen());
        ASSERT_TRUE(window.isOpen());
        ASSERT_TRUE(window.focus()) << "the window did not get the focus";
        keymapBefore = input.keymapSnapshot();
    }

    static X11KeyboardTyper::Configuration patientForPings()
    {
        X11KeyboardTyper::Configuration configuration;
        configuration.pingTimeout = 4s;
        return configuration;
    }

    test::X11TestInput input;
    BareWindow window {"velliper-bare", "VelliperBare"};
    QString keymapBefore;
};

TEST_F(X11KeyboardTyperTest, ReturnsOnceTheServerHasTheKeysNotWhenTheClientAnswers)
{
    X11KeyboardTyper typer(patientForPings());
    // Characters without a key of their own: typed with spare keycodes, which the typer may give
    // back only once the client has read the keys. This client never says so.
    const QString text = u"你好世界"_s;
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_TRUE(typer.typeLines({text}, {}));
    EXPECT_LT(elapsed.elapsed(), 1500) << "the call waited for the client's answer";
    EXPECT_TRUE(test::waitUntil([&] { return window.keyPresses() >= int(text.size()); }, 5000))
        << window.keyPresses();

    // The spares are given back after the call, once the ping has run out.
    typer.waitUntilIdle();
    EXPECT_EQ(input.keymapSnapshot(), keymapBefore);
}

TEST_F(X11KeyboardTyperTest, AClientThatDidNotAnswerIsNotAskedForEveryBatch)
{
    X11KeyboardTyper typer(patientForPings());
    // Far more distinct characters than the server has spare keycodes (Xvfb has 19): several
    // batches, each of which would wait for the client again.
    QString text;
    for (char16_t c = u'一'; text.size() < 80; c += 7)
        text.append(QChar(c));
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_TRUE(typer.typeLines({text}, {}));
    EXPECT_LT(elapsed.elapsed(), 4000 + 3000) << "more than one wait for the client";
    typer.waitUntilIdle();
    EXPECT_EQ(input.keymapSnapshot(), keymapBefore);
}

TEST_F(X11KeyboardTyperTest, AStopEndsTypingBetweenTwoKeysAndPutsTheKeyboardBack)
{
    X11KeyboardTyper typer;
    const QString text = QString(4000, u'x');
    std::stop_source stop;
    auto typing = std::async(std::launch::async, [&] {
        return typer.typeLines({text, u"你好"_s}, stop.get_token());
    });
    ASSERT_TRUE(test::waitUntil([&] { return window.keyPresses() > 10; }, 10000));
    stop.request_stop();
    EXPECT_FALSE(typing.get());
    std::this_thread::sleep_for(200ms);
    EXPECT_LT(window.keyPresses(), int(text.size())) << "typing ran to the end";
    typer.waitUntilIdle();
    EXPECT_EQ(input.keymapSnapshot(), keymapBefore);
}

TEST(X11TerminalWindowTest, TheFocusedWindowsClassTellsATerminal)
{
    for (const auto& [instance, className, terminal] :
         {std::tuple {"xterm", "XTerm", true}, std::tuple {"line", "TextTarget", false}}) {
        BareWindow window(instance, className);
        ASSERT_TRUE(window.focus());
        X11KeyboardTyper typer;
        EXPECT_EQ(typer.focusIsTerminal(), terminal) << className;
    }
}

// A window of this process, as Qt marks its own, is told from the others by the process and the
// host it states: a client of another host may have the same process number.
TEST(X11OwnWindowTest, TheFocusedWindowsProcessAndHostTellOurs)
{
    const QByteArray host = QSysInfo::machineHostName().toLocal8Bit();
    const long ours = long(getpid());
    const struct
    {
        const char* name;
        std::optional<long> pid;
        QByteArray machine;
        bool inThisProcess;
    } rows[] = {
        {"OursOnThisHost", ours, host, true},
        {"OursNamingNoHost", ours, {}, true},
        {"AnotherProcess", ours + 1, host, false},
        {"OurNumberOnAnotherHost", ours, "elsewhere.example", false},
        {"NoProcessStated", std::nullopt, host, false},
    };
    for (const auto& row : rows) {
        BareWindow window("line", "TextTarget");
        window.setOwner(row.pid, row.machine);
        ASSERT_TRUE(window.focus()) << row.name;
        X11KeyboardTyper typer;
        EXPECT_EQ(typer.focusIsInThisProcess(), row.inThisProcess) << row.name;
    }
}

} // namespace
} // namespace velliper::x11
