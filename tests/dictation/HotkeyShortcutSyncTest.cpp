// The hotkey monitor follows the second-shortcut capture's notifications and the stored setting.
#include "dictation/HotkeyShortcutSync.h"

#include "core/SharedSettingKeys.h"
#include "dictation/HotkeyManager.h"
#include "foundation/NotificationCenter.h"
#include "platform/x11/X11KeyboardHook.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace velliper {
namespace {

// Checks that a HotkeyShortcutSync passes two kinds of change on to a HotkeyManager: posted
// notifications and writes to the stored setting. Each case drives one input and reads the result
// back from the manager, never from the sync object. Posted changes are checked straight after
// post() returns, so they have to be applied within that call, while the stored setting is waited
// for.
class HotkeyShortcutSyncTest : public ::testing::Test
{
protected:
    void post(const QString& name, const QVariantMap& userInfo)
    {
        NotificationCenter::shared().post(name, userInfo);
    }

    // Not started: the monitor only keeps its settings.
    HotkeyManager manager {std::make_shared<x11::X11KeyboardHook>()};
    // Declared after the manager it is given, so it is built later and destroyed earlier.
    HotkeyShortcutSync sync {manager};
};

TEST_F(HotkeyShortcutSyncTest, CaptureStateNeedsABooleanTrue)
{
    const QString name = u"mac.shortcut.capture.state.changed"_s;
    post(name, {{u"isActive"_s, true}});
    EXPECT_TRUE(manager.isShortcutCaptureActive());
    post(name, {{u"isActive"_s, false}});
    EXPECT_FALSE(manager.isShortcutCaptureActive());
    post(name, {{u"isActive"_s, true}});
    // A QVariant holding "1" converts to true, so only a check of the type gives false here. The
    // true posted before it makes the reset visible.
    post(name, {{u"isActive"_s, u"1"_s}});
    EXPECT_FALSE(manager.isShortcutCaptureActive());
    post(name, {{u"isActive"_s, true}});
    post(name, {});
    EXPECT_FALSE(manager.isShortcutCaptureActive());
}

TEST_F(HotkeyShortcutSyncTest, SavedShortcutBecomesTheSecondShortcutUnlessItDoesNotParse)
{
    const QString name = u"mac.shortcut.secondary.did.change"_s;
    post(name, {{u"shortcutRaw"_s, u"40|0|0|0|1|0"_s}});
    EXPECT_EQ(manager.secondaryShortcut(),
              (SecondaryRecordingShortcut {40, false, false, false, true, false}));
    post(name, {{u"shortcutRaw"_s, u"k|0"_s}});
    // A bare number is not accepted as a shortcut, so key code 40 from the first post must
    // survive.
    post(name, {{u"shortcutRaw"_s, 49}});
    post(name, {});
    EXPECT_EQ(manager.secondaryShortcut().keyCode, 40);
}

TEST_F(HotkeyShortcutSyncTest, FollowsTheStoredSetting)
{
    EXPECT_EQ(manager.secondaryShortcut(), SecondaryRecordingShortcut::defaultShortcut());
    SharedSettingKeys::secondaryShortcut.set({49, false, true, false, false, false});
    EXPECT_TRUE(test::waitUntil([this] { return manager.secondaryShortcut().keyCode == 49; }));
}

} // namespace
} // namespace velliper
