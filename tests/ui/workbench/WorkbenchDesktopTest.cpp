// The workbench driven as a user would on the test session's X server: pointer clicks and XTest
// key presses into the page, the settings it stores, and the hotkey monitor taking a recorded
// second shortcut.
#include "UiTestSupport.h"
#include "core/SharedSettingKeys.h"
#include "dictation/HotkeyManager.h"
#include "dictation/HotkeyShortcutSync.h"
#include "platform/UserDefaults.h"
#include "platform/x11/X11KeyboardHook.h"
#include "support/PrintQString.h"
#include "support/QmlScene.h"
#include "support/TestEnvironment.h"
#include "support/X11TestInput.h"
#include "textprocessing/ModeOptionKeys.h"
#include "ui/workbench/VoiceInputCapabilityViewModel.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

// Last: Xlib's macros clash with Qt's headers.
#include "support/XlibForTests.h"

using namespace Qt::Literals::StringLiterals;

namespace velliper {
namespace {

// A key's value as another process reads it from the suite's file.
QJsonValue storedInFile(UserDefaults& defaults, const QString& key)
{
    QFile file(defaults.filePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    return root.value(u"values"_s).toObject().value(key).toObject().value(u"value"_s);
}

class WorkbenchDesktop : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(input.isOpen());
        root = scene.load(
            "import Velliper.Ui\nVoiceInputCapabilityView { width: 1000; height: 900 }");
        ASSERT_NE(root, nullptr);
        page = root->property("viewModel").value<VoiceInputCapabilityViewModel*>();
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(test::waitUntil([this] { return scene.window().isExposed(); }));
        // Placed and focused by the window manager before the first click is aimed.
        scene.window().requestActivate();
        ASSERT_TRUE(test::waitUntil([this] { return scene.window().isActive(); }));
        manager.onStartRecording
            = [this](RecordingStartShortcut shortcut) { started.append(rawValue(shortcut)); };
        ASSERT_TRUE(manager.start());
        hook->flush();
    }

    void TearDown() override { manager.stop(); }

    // A pointer click in the middle of `item`, as a user makes it.
    void click(QQuickItem* item)
    {
        ASSERT_NE(item, nullptr);
        const QPointF centre = item->mapToGlobal(QPointF(item->width() / 2, item->height() / 2));
        input.click(centre.toPoint());
        test::spinEventLoop(100);
    }

    QQuickItem* item(const QString& objectName)
    {
        QQuickItem* found = test::findItem(scene.window().contentItem(), objectName);
        EXPECT_NE(found, nullptr) << objectName.toStdString();
        return found;
    }

    test::X11TestInput input;
    test::QmlScene scene {QSize(1000, 900)};
    QQuickItem* root = nullptr;
    VoiceInputCapabilityViewModel* page = nullptr;
    std::shared_ptr<x11::X11KeyboardHook> hook = std::make_shared<x11::X11KeyboardHook>();
    HotkeyManager manager {hook};
    HotkeyShortcutSync sync {manager};
    QStringList started;
};

TEST_F(WorkbenchDesktop, ChosenModeOptionIsStored)
{
    click(item(u"chip:不纠正"_s));
    ASSERT_TRUE(test::waitUntil(
        [] { return ModeOptionKeys::speakDisfluencyCorrection.text() == u"不纠正"_s; }));
    ASSERT_TRUE(UserDefaults::standard().synchronize());
    EXPECT_EQ(
        storedInFile(UserDefaults::standard(), u"mode.speak.disfluencyCorrection"_s).toString(),
        u"不纠正"_s);
}

TEST_F(WorkbenchDesktop, RecordedSecondShortcutReachesTheHotkeyMonitor)
{
    click(item(u"secondaryKeyCaps"_s));
    ASSERT_TRUE(test::waitUntil([this] { return page->capture()->isActive(); }));
    EXPECT_TRUE(manager.isShortcutCaptureActive());

    // Left Control + k, typed into the focused main window.
    input.chord({XK_Control_L, XK_k});
    ASSERT_TRUE(test::waitUntil([this] { return page->capture()->canSave(); }));
    EXPECT_EQ(page->capture()->displayText(), u"Ctrl + K"_s);
    // Nothing fired while recording.
    test::spinEventLoop(100);
    EXPECT_TRUE(started.isEmpty());

    click(item(u"captureSave"_s));
    ASSERT_TRUE(test::waitUntil([this] { return !page->capture()->isActive(); }));
    EXPECT_FALSE(manager.isShortcutCaptureActive());
    EXPECT_EQ(storedInFile(SharedSettingKeys::defaults(), u"mac.shortcut.fnSecondary.shortcut"_s)
                  .toString(),
              u"40|0|0|0|0|1"_s);
    EXPECT_EQ(manager.secondaryShortcut(),
              (SecondaryRecordingShortcut {40, false, false, false, false, true}));
    EXPECT_EQ(page->secondaryKeyCaps(), (QStringList {u"Ctrl"_s, u"K"_s}));

    // The monitor now starts a recording on it.
    hook->flush();
    input.chord({XK_Control_L, XK_k});
    EXPECT_TRUE(test::waitUntil([this] { return started == QStringList {u"fnSecondary"_s}; }));
}

TEST_F(WorkbenchDesktop, HiddenWindowClosesTheCapture)
{
    click(item(u"secondaryKeyCaps"_s));
    ASSERT_TRUE(test::waitUntil([this] { return page->capture()->isActive(); }));
    scene.window().hide();
    EXPECT_TRUE(test::waitUntil([this] { return !page->capture()->isActive(); }));
    EXPECT_FALSE(manager.isShortcutCaptureActive());
}

} // namespace
} // namespace velliper
