// The hotkey monitor on the test session's X server and window manager, driven with XTest keys
// while a target window of ours has the focus.
#include "dictation/HotkeyManager.h"
#include "platform/KeyCodes.h"
#include "platform/x11/X11KeyboardHook.h"
#include "support/TestEnvironment.h"
#include "support/TextTargetWindow.h"
#include "support/X11TestInput.h"
#include "support/XlibForTests.h"

#include <QJsonObject>
#include <QThread>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace velliper {
namespace {

constexpr int kQtKeyK = 0x4b;
constexpr int kQtKeyEscape = 0x01000000;

int countKey(const QJsonArray& events, int qtKey, const QString& type)
{
    return test::TextTargetWindow::countKeyEvents(events, qtKey, type);
}

class HotkeyDesktopTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(input.isOpen());
        ASSERT_NE(target, nullptr);
        ASSERT_TRUE(target->focusAndWait(u"line"_s));
        manager.onFnPressed = [this] { callbacks.append(u"fnPressed"_s); };
        manager.onFnReleased = [this] { callbacks.append(u"fnReleased"_s); };
        manager.onCancel = [this] { callbacks.append(u"cancel"_s); };
        manager.onStartRecording = [this](RecordingStartShortcut shortcut) {
            callbacks.append(u"start:"_s + rawValue(shortcut));
        };
        ASSERT_TRUE(manager.start());
        hook->flush();
    }

    void TearDown() override { manager.stop(); }

    // Lets the hook's thread and the posted callbacks catch up with the keys typed so far.
    QStringList settledCallbacks()
    {
        hook->flush();
        test::spinEventLoop(50);
        return callbacks;
    }

    test::X11TestInput input;
    std::unique_ptr<test::TextTargetWindow> target = test::TextTargetWindow::start();
    std::shared_ptr<x11::X11KeyboardHook> hook = std::make_shared<x11::X11KeyboardHook>();
    HotkeyManager manager {hook};
    QStringList callbacks;
};

TEST_F(HotkeyDesktopTest, DictationKeyAloneIsPressedThenReleased)
{
    input.tap(XK_Control_R);
    EXPECT_EQ(settledCallbacks(), (QStringList {u"fnPressed"_s, u"fnReleased"_s}));
}

TEST_F(HotkeyDesktopTest, DictationKeyUsedAsModifierIsNotATap)
{
    input.chord({XK_Control_R, XK_a});
    EXPECT_EQ(settledCallbacks(), QStringList {u"fnPressed"_s});
    // The target got control+a as usual: nothing typed.
    EXPECT_EQ(target->state(u"line"_s).text, QString());
}

TEST_F(HotkeyDesktopTest, DefaultSecondShortcutFiresOncePerPress)
{
    input.press(XK_Control_R);
    input.tap(XK_Shift_L);
    input.tap(XK_Shift_L);
    input.release(XK_Control_R);
    EXPECT_EQ(settledCallbacks(), (QStringList {u"fnPressed"_s, u"start:fnSecondary"_s}));
    // Right Shift is not the shortcut, and the press is no tap either.
    callbacks.clear();
    QThread::msleep(200);
    input.chord({XK_Control_R, XK_Shift_R});
    EXPECT_EQ(settledCallbacks(), QStringList {u"fnPressed"_s});
}

class EscInterception : public HotkeyDesktopTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(EscInterception, EscReachesTheTargetOnlyWhenNotIntercepting)
{
    const bool intercepting = GetParam();
    manager.setEscInterceptionEnabled(intercepting);
    hook->flush();
    input.tap(XK_Escape);
    input.tap(XK_a);
    EXPECT_EQ(target->waitForText(u"line"_s, u"a"_s), u"a"_s);
    const QJsonArray keys = target->takeKeyEvents();
    EXPECT_EQ(countKey(keys, kQtKeyEscape, u"press"_s), intercepting ? 0 : 1);
    EXPECT_EQ(countKey(keys, kQtKeyEscape, u"release"_s), intercepting ? 0 : 1);
    EXPECT_EQ(settledCallbacks(), intercepting ? QStringList {u"cancel"_s} : QStringList {});

    // The flag changes back: the grab follows it.
    manager.setEscInterceptionEnabled(!intercepting);
    hook->flush();
    input.tap(XK_Escape);
    input.tap(XK_b);
    EXPECT_EQ(target->waitForText(u"line"_s, u"ab"_s), u"ab"_s);
    EXPECT_EQ(countKey(target->takeKeyEvents(), kQtKeyEscape, u"press"_s), intercepting ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Flag, EscInterception, ::testing::Bool(), [](const auto& info) {
    return info.param ? std::string("Intercepting") : std::string("NotIntercepting");
});

TEST_F(HotkeyDesktopTest, NonModifierShortcutNeverReachesTheTarget)
{
    manager.setSecondaryShortcut({40, false, false, false, false, true}); // control+k
    hook->flush();
    input.chord({XK_Control_L, XK_k});
    // Not the shortcut: control+shift+k and k alone reach the target->
    input.chord({XK_Control_L, XK_Shift_L, XK_k});
    input.tap(XK_k);
    EXPECT_EQ(target->waitForText(u"line"_s, u"k"_s), u"k"_s);
    const QJsonArray keys = target->takeKeyEvents();
    EXPECT_EQ(countKey(keys, kQtKeyK, u"press"_s), 2);
    EXPECT_EQ(countKey(keys, kQtKeyK, u"release"_s), 2);
    EXPECT_EQ(settledCallbacks(), QStringList {u"start:fnSecondary"_s});
}

TEST_F(HotkeyDesktopTest, FnShortcutOnAKeyNeedsTheDictationKey)
{
    manager.setSecondaryShortcut({40, true, false, false, false, false}); // fn+k
    hook->flush();
    input.chord({XK_Control_R, XK_k});
    // The swallowed chord is decided before the next one comes, as a person's pause would have it.
    ASSERT_TRUE(test::waitUntil([&] { return callbacks.contains(u"start:fnSecondary"_s); }));
    // Left Control is control, not fn: the key is replayed to the target->
    input.chord({XK_Control_L, XK_k});
    input.tap(XK_k);
    EXPECT_EQ(target->waitForText(u"line"_s, u"k"_s), u"k"_s);
    // The replayed chord may reach the target after the plain tap when the machine is busy.
    QJsonArray keys;
    const bool bothArrived = test::waitUntil([&] {
        for (const auto& event : target->takeKeyEvents())
            keys.append(event);
        return countKey(keys, kQtKeyK, u"press"_s) >= 2;
    });
    EXPECT_TRUE(bothArrived);
    EXPECT_EQ(countKey(keys, kQtKeyK, u"press"_s), 2);
    EXPECT_EQ(settledCallbacks(), (QStringList {u"fnPressed"_s, u"start:fnSecondary"_s}));
}

TEST_F(HotkeyDesktopTest, AutoRepeatPasses)
{
    manager.setSecondaryShortcut({40, false, false, false, false, true}); // control+k
    hook->flush();
    // Held past the server's repeat delay: the first press fires and is held back, the repeats
    // reach the target->
    input.press(XK_Control_L);
    input.press(XK_k);
    QThread::msleep(900);
    input.release(XK_k);
    input.release(XK_Control_L);
    // An ordinary key held down repeats into the target as usual.
    input.press(XK_a);
    QThread::msleep(900);
    input.release(XK_a);
    ASSERT_TRUE(test::waitUntil([&] { return target->state(u"line"_s).text.size() >= 3; }));
    EXPECT_TRUE(target->state(u"line"_s).text.contains(u"aaa"_s));
    const QJsonArray keys = target->takeKeyEvents();
    EXPECT_GE(countKey(keys, kQtKeyK, u"press"_s), 2) << "the repeats of control+k";
    EXPECT_EQ(settledCallbacks(), QStringList {u"start:fnSecondary"_s});
}

} // namespace
} // namespace velliper
