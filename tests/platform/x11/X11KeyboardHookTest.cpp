// The X11 keyboard hook on the test session's X server: what it observes, and what it holds back
// from a real target window.
#include "platform/x11/X11KeyboardHook.h"

#include "platform/KeyCodes.h"
#include "support/TestEnvironment.h"
#include "support/TextTargetWindow.h"
#include "support/X11TestInput.h"
#include "support/XlibForTests.h"

#include <QJsonObject>
#include <QMutex>

#include <functional>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace velliper::x11 {
namespace {

using Type = GlobalKeyEvent::Type;

// Events the hook's thread hands over, with the answer a test chose for them.
class RecordingHandler
{
public:
    KeyboardHook::Handler handler()
    {
        return [this](const GlobalKeyEvent& event) {
            QMutexLocker lock(&m_mutex);
            m_events.push_back(event);
            return m_answer ? m_answer(event) : KeyDisposition::Pass;
        };
    }

    void answerWith(std::function<KeyDisposition(const GlobalKeyEvent&)> answer)
    {
        QMutexLocker lock(&m_mutex);
        m_answer = std::move(answer);
    }

    // The events seen so far, leaving out keys that are not in the key table (the XTest device's
    // own keys, pointer buttons).
    std::vector<GlobalKeyEvent> keyEvents()
    {
        QMutexLocker lock(&m_mutex);
        std::vector<GlobalKeyEvent> events;
        for (const GlobalKeyEvent& event : m_events) {
            if (event.type != Type::ButtonDown && event.keyCode < 0x10000)
                events.push_back(event);
        }
        return events;
    }

    bool waitForKeyEvents(size_t count)
    {
        return test::waitUntil([&] { return keyEvents().size() >= count; }, 3000);
    }

private:
    QMutex m_mutex;
    std::vector<GlobalKeyEvent> m_events;
    std::function<KeyDisposition(const GlobalKeyEvent&)> m_answer;
};

// Qt key codes in the target's key log.
constexpr int kQtKeyK = 0x4b;
constexpr int kQtKeyEscape = 0x01000000;

int countKey(const QJsonArray& events, int qtKey, const QString& type)
{
    return test::TextTargetWindow::countKeyEvents(events, qtKey, type);
}

TEST(X11KeyboardHookTest, StartFailsWithoutAnXSession)
{
    const QByteArray display = qgetenv("DISPLAY");
    qputenv("DISPLAY", ":65000");
    X11KeyboardHook hook;
    QString error;
    const bool started
        = hook.start([](const GlobalKeyEvent&) { return KeyDisposition::Pass; }, &error);
    qputenv("DISPLAY", display);
    EXPECT_FALSE(started);
    EXPECT_FALSE(hook.isRunning());
    EXPECT_EQ(error, u"no X11 session"_s);
}

TEST(X11KeyboardHookTest, ReportsKeysInTheOriginalNumbering)
{
    test::X11TestInput input;
    ASSERT_TRUE(input.isOpen());
    RecordingHandler recorder;
    X11KeyboardHook hook;
    QString error;
    ASSERT_TRUE(hook.start(recorder.handler(), &error)) << error.toStdString();
    hook.flush();

    input.press(XK_Control_R);
    input.press(XK_Shift_L);
    input.tap(XK_k);
    input.release(XK_Shift_L);
    input.release(XK_Control_R);
    ASSERT_TRUE(recorder.waitForKeyEvents(6));
    const quint64 fnShift = KeyFlag::function | KeyFlag::shift | KeyFlag::leftShiftKey;
    const std::vector<GlobalKeyEvent> expected {
        {Type::FlagsChanged, KeyCode::function, KeyFlag::function},
        {Type::FlagsChanged, KeyCode::leftShift, fnShift},
        {Type::KeyDown, 40, fnShift},
        {Type::KeyUp, 40, fnShift},
        {Type::FlagsChanged, KeyCode::leftShift, KeyFlag::function},
        {Type::FlagsChanged, KeyCode::function, 0},
    };
    EXPECT_EQ(recorder.keyEvents(), expected);
    hook.stop();
    EXPECT_FALSE(hook.isRunning());
}

TEST(X11KeyboardHookTest, AnotherDictationKeyTakesTheFnRole)
{
    test::X11TestInput input;
    RecordingHandler recorder;
    X11KeyboardHook hook({KeyCode::rightOption});
    ASSERT_TRUE(hook.start(recorder.handler()));
    hook.flush();
    input.tap(XK_Control_R);
    // The first tap is read before the key changes its role.
    hook.flush();
    hook.setDictationKeyCode(KeyCode::rightControl);
    hook.flush();
    input.tap(XK_Control_R);
    ASSERT_TRUE(recorder.waitForKeyEvents(4));
    const std::vector<GlobalKeyEvent> expected {
        {Type::FlagsChanged, KeyCode::rightControl, KeyFlag::control | KeyFlag::rightControlKey},
        {Type::FlagsChanged, KeyCode::rightControl, 0},
        {Type::FlagsChanged, KeyCode::function, KeyFlag::function},
        {Type::FlagsChanged, KeyCode::function, 0},
    };
    EXPECT_EQ(recorder.keyEvents(), expected);
}

// A grab placed while a key arrives waits for the server's answer, and the connection reads the
// key's events with it: they are handled all the same, although nothing more comes on the
// connection to wake the hook. A grabbed key left unread keeps the whole keyboard frozen.
struct GrabCase
{
    const char* name;
    // The hook before the server is held.
    qint64 dictationKeyCode;
    QList<SwallowableKey> swallowable;
    // What places a grab while the server is held.
    std::function<void(X11KeyboardHook&)> placeGrab;
};

void PrintTo(const GrabCase& grab, std::ostream* out)
{
    *out << grab.name;
}

class KeysReadWithAGrab : public ::testing::TestWithParam<GrabCase>
{
};

TEST_P(KeysReadWithAGrab, AreHandled)
{
    Display* server = XOpenDisplay(nullptr);
    ASSERT_NE(server, nullptr);
    RecordingHandler recorder;
    X11KeyboardHook hook({GetParam().dictationKeyCode});
    ASSERT_TRUE(hook.start(recorder.handler()));
    hook.setSwallowableKeys(GetParam().swallowable);
    hook.flush();

    // Held by this client, the server answers the hook's grab only once the key has been sent.
    XGrabServer(server);
    XSync(server, False);
    GetParam().placeGrab(hook);
    test::spinEventLoop(300);
    const unsigned int control = XKeysymToKeycode(server, XK_Control_R);
    XTestFakeKeyEvent(server, control, True, 0);
    XTestFakeKeyEvent(server, control, False, 0);
    XSync(server, False);
    XUngrabServer(server);
    XSync(server, False);

    EXPECT_TRUE(recorder.waitForKeyEvents(2)) << recorder.keyEvents().size() << " events";
    XCloseDisplay(server);
}

// K held back with the dictation key as its Fn, as a secondary shortcut may be.
constexpr qint64 kKeyK = 40;

INSTANTIATE_TEST_SUITE_P(
    Table, KeysReadWithAGrab,
    ::testing::Values(
        // The Esc grab at a dictation's start (its release at the cancel is the same wait).
        GrabCase {"TheEscGrab",
                  KeyCode::rightControl,
                  {},
                  [](X11KeyboardHook& hook) {
                      hook.setSwallowableKeys({{KeyCode::escape, 0, true}});
                  }},
        // Another dictation key moves the shortcut's grab to that key's modifier.
        GrabCase {"TheDictationKeysGrab",
                  KeyCode::rightOption,
                  {{kKeyK, KeyFlag::function, false}},
                  [](X11KeyboardHook& hook) { hook.setDictationKeyCode(KeyCode::rightControl); }}),
    [](const auto& info) { return std::string(info.param.name); });

class X11KeyboardHookTargetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(input.isOpen());
        ASSERT_NE(target, nullptr);
        ASSERT_TRUE(target->focusAndWait(u"line"_s));
        ASSERT_TRUE(hook.start(recorder.handler()));
    }

    // Types k as a marker and returns the target's key log once the k has arrived.
    QJsonArray keysUpToMarker(const QString& expectedText = u"k"_s)
    {
        input.tap(XK_k);
        EXPECT_EQ(target->waitForText(u"line"_s, expectedText), expectedText);
        return target->takeKeyEvents();
    }

    test::X11TestInput input;
    std::unique_ptr<test::TextTargetWindow> target = test::TextTargetWindow::start();
    RecordingHandler recorder;
    X11KeyboardHook hook;
};

TEST_F(X11KeyboardHookTargetTest, HeldBackKeyNeverReachesTheTargetAndOthersDo)
{
    hook.setSwallowableKeys({{40, KeyFlag::control, false}});
    hook.flush();
    // The handler holds back control+k and nothing else.
    recorder.answerWith([](const GlobalKeyEvent& event) {
        return event.keyCode == 40 && (event.flags & KeyFlag::control)
                && !(event.flags & KeyFlag::shift)
            ? KeyDisposition::Swallow
            : KeyDisposition::Pass;
    });
    input.chord({XK_Control_L, XK_k});
    input.chord({XK_Control_L, XK_Shift_L, XK_k});
    const QJsonArray keys = keysUpToMarker();
    EXPECT_EQ(countKey(keys, kQtKeyK, u"press"_s), 2) << "control+shift+k and k alone";
    EXPECT_EQ(countKey(keys, kQtKeyK, u"release"_s), 2);
}

TEST_F(X11KeyboardHookTargetTest, PassedGrabbedKeyIsReplayedToTheTarget)
{
    hook.setSwallowableKeys({{KeyCode::escape, 0, true}, {40, 0, false}});
    hook.flush();
    input.tap(XK_Escape);
    const QJsonArray keys = keysUpToMarker();
    EXPECT_EQ(countKey(keys, kQtKeyEscape, u"press"_s), 1);
    EXPECT_EQ(countKey(keys, kQtKeyEscape, u"release"_s), 1);
    ASSERT_TRUE(recorder.waitForKeyEvents(4));
}

TEST_F(X11KeyboardHookTargetTest, ReleasedGrabLetsTheKeyThroughAgain)
{
    hook.setSwallowableKeys({{KeyCode::escape, 0, true}});
    hook.flush();
    recorder.answerWith([](const GlobalKeyEvent&) { return KeyDisposition::Swallow; });
    input.tap(XK_Escape);
    // The swallowed tap is decided before the grab goes, or it may be replayed.
    ASSERT_TRUE(recorder.waitForKeyEvents(2));
    hook.setSwallowableKeys({});
    hook.flush();
    input.tap(XK_Escape);
    const QJsonArray keys = keysUpToMarker();
    EXPECT_EQ(countKey(keys, kQtKeyEscape, u"press"_s), 1);
    EXPECT_EQ(countKey(keys, kQtKeyEscape, u"release"_s), 1);
}

// The answer to a held-back key is given when its press is seen, and the grab may be released
// before the grabbed press itself is read (Esc cancels a dictation, whose end releases the Esc
// grab): that press is still held back, and the application never sees it.
TEST_F(X11KeyboardHookTargetTest, AKeyAnsweredBeforeItsGrabIsReleasedIsStillHeldBack)
{
    recorder.answerWith([this](const GlobalKeyEvent& event) {
        if (event.keyCode != KeyCode::escape)
            return KeyDisposition::Pass;
        if (event.type == Type::KeyDown)
            hook.setSwallowableKeys({});
        return KeyDisposition::Swallow;
    });
    // The grabbed press comes apart from the first sight of it only now and then.
    for (int tap = 1; tap <= 200; ++tap) {
        hook.setSwallowableKeys({{KeyCode::escape, 0, true}});
        hook.flush();
        target->setText(u"line"_s, QString());
        input.tap(XK_Escape);
        ASSERT_EQ(countKey(keysUpToMarker(), kQtKeyEscape, u"press"_s), 0) << "tap " << tap;
    }
}

TEST_F(X11KeyboardHookTargetTest, KeyHeldByAnotherClientIsObservedAndReachesThatClient)
{
    // Another client (as a window manager binding would) grabs control+k first.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    const ::KeyCode k = XKeysymToKeycode(other, XK_k);
    XGrabKey(other, k, ControlMask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
    XSync(other, False);

    hook.setSwallowableKeys({{40, KeyFlag::control, false}});
    hook.flush();
    recorder.answerWith([](const GlobalKeyEvent&) { return KeyDisposition::Swallow; });
    input.chord({XK_Control_L, XK_k});
    EXPECT_EQ(countKey(keysUpToMarker(), kQtKeyK, u"press"_s), 1) << "k alone";
    // The hook still saw control+k.
    const auto events = recorder.keyEvents();
    const bool sawControlK = std::any_of(events.begin(), events.end(), [](const auto& event) {
        return event.type == Type::KeyDown && event.keyCode == 40
            && (event.flags & KeyFlag::control);
    });
    EXPECT_TRUE(sawControlK);
    XCloseDisplay(other);
}

} // namespace
} // namespace velliper::x11
