// The first-run permission screen, the permissions card of the settings page and the update
// failure overlay: loaded, driven by clicks, and rendered in light and dark to the gallery.
#include "FakePermissionProbes.h"
#include "app/PermissionsManager.h"
#include "design/AppBrandFont.h"
#include "design/TavroAppearance.h"
#include "support/QmlScene.h"
#include "support/TestEnvironment.h"

#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace velliper {
namespace {

using Status = MicrophoneAuthorizationStatus;

// The tests drive the views from both ends: they change `probes`, the fake behind the manager, and
// click items found by objectName in `scene`. The manager sits between the two, so a change of the
// fake reaches the screen through the manager's own updates or through a call of refresh(). Each
// test loads its view itself, after SetUp() has put the manager and the appearance in place.
class PermissionViewsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AppBrandFont::registerBundledFonts();
        auto source = std::make_unique<FixedAppearanceSource>(TavroColorScheme::Light);
        // The plain pointer is taken before the move, as TavroAppearance is handed the source on
        // the next line; renderBoth() switches the colour scheme through it.
        appearance = source.get();
        TavroAppearance::shared().setSource(std::move(source));
        PermissionsManager::Configuration configuration;
        configuration.probes = probes;
        configuration.currentDesktop = QString();
        manager = std::make_shared<PermissionsManager>(configuration);
        // load() passes no manager to the QML, so the shared one has to be this test's before a
        // view is loaded.
        PermissionsManager::setShared(manager);
    }

    // `type` on the canvas, as the main window shows it.
    QQuickItem* load(const QString& type, const QString& properties = {})
    {
        // One arg() call fills both places in a single pass, so a %1 or %2 inside `properties`
        // would stay as text. The canvas colour is a binding on TavroTheme.dark, which lets it
        // follow the switch in renderBoth() without a reload.
        const QString qml = uR"(
import QtQuick
import Tavro
import Velliper.App
Rectangle {
    width: 1180; height: 792
    color: TavroTheme.dark ? TavroTheme.darkCanvas : TavroTheme.canvas
    %1 { objectName: "view"; %2 }
}
)"_s.arg(type, properties);
        return scene.load(qml.toUtf8());
    }

    // A failed ASSERT in here returns from click() alone; the calling test goes on.
    void click(const QString& objectName, QPointF local = {-1, -1})
    {
        auto* item = scene.find(objectName);
        ASSERT_NE(item, nullptr) << objectName.toStdString();
        ASSERT_TRUE(item->isVisible()) << objectName.toStdString();
        // A negative x stands for the middle of the item: one of 100 x 40 is clicked at (50, 20).
        // The y value is not looked at for this.
        if (local.x() < 0)
            local = QPointF(item->width() / 2, item->height() / 2);
        QTest::mouseClick(&scene.window(), Qt::LeftButton, {}, scene.windowPoint(item, local));
    }

    // Rows share object names such as `grantedMark`, so the search starts from the row and not
    // from the scene. The result is null when either the row or the item in it is not found.
    QQuickItem* inRow(const QString& row, const QString& objectName)
    {
        auto* parent = scene.find(row);
        return parent ? parent->findChild<QQuickItem*>(objectName) : nullptr;
    }

    void renderBoth(const QString& name)
    {
        const QImage light(scene.saveRender(u"gallery/"_s + name + u"-light.png"_s));
        EXPECT_FALSE(light.isNull());
        appearance->setColorScheme(TavroColorScheme::Dark);
        const QImage dark(scene.saveRender(u"gallery/"_s + name + u"-dark.png"_s));
        EXPECT_FALSE(dark.isNull());
        // Equal images would mean that the switch to dark had not reached the scene by the second
        // render.
        EXPECT_NE(light, dark);
        // The next call takes its first picture without setting a scheme, so light has to be
        // restored here; several tests render more than once.
        appearance->setColorScheme(TavroColorScheme::Light);
    }

    std::shared_ptr<test::FakeProbes> probes = std::make_shared<test::FakeProbes>();
    std::shared_ptr<PermissionsManager> manager;
    FixedAppearanceSource* appearance = nullptr;
    // Declared last and so destroyed first, while the fixture still holds the manager and the
    // probes. The size matches the Rectangle in load().
    test::QmlScene scene {QSize(1180, 792)};

    // Takes the error lines a failed attempt to open the sound settings logs (and nothing else).
    void takeSoundSettingsFailures()
    {
        const QStringList warnings = scene.takeWarnings();
        // At least one line is required, since the loop alone would also pass when nothing was
        // logged.
        EXPECT_FALSE(warnings.isEmpty());
        for (const QString& warning : warnings)
            EXPECT_EQ(warning, u"openSettings failed for all candidates"_s);
    }
};

TEST_F(PermissionViewsTest, OnboardingRowsAskAndTheStartButtonWaitsForBoth)
{
    // Set before load(), so the microphone row starts out granted and accessibility alone holds
    // the start button back.
    probes->mic = Status::Authorized;
    ASSERT_NE(load(u"OnboardingView"_s), nullptr);
    auto* view = scene.find(u"view"_s);
    // SIGNAL() finds the signals by name at run time, as a plain QQuickItem pointer offers no C++
    // member for them.
    QSignalSpy completed(view, SIGNAL(completed()));
    QSignalSpy closed(view, SIGNAL(closed()));

    EXPECT_TRUE(inRow(u"microphoneRow"_s, u"grantedMark"_s)->isVisible());
    EXPECT_FALSE(inRow(u"accessibilityRow"_s, u"grantedMark"_s)->isVisible());
    auto* start = scene.find(u"startButton"_s);
    EXPECT_FALSE(start->isEnabled());
    // click() checks that the item is visible, not that it is enabled, so a real mouse click goes
    // to the disabled button and `completed` must stay silent.
    click(u"startButton"_s);
    EXPECT_EQ(completed.count(), 0);
    renderBoth(u"app-onboarding"_s);

    // "设置" of accessibility opens its page without polling; "授权" prompts.
    QTest::mouseClick(
        &scene.window(), Qt::LeftButton, {},
        scene.windowPoint(inRow(u"accessibilityRow"_s, u"settingsButton"_s), {40, 21}));
    // Comparing the whole list also shows that nothing else was opened.
    EXPECT_EQ(probes->opened, QStringList {u"gnome-control-center universal-access"_s});
    EXPECT_FALSE(manager->isAccessibilityPolling());
    QTest::mouseClick(&scene.window(), Qt::LeftButton, {},
                      scene.windowPoint(inRow(u"accessibilityRow"_s, u"grantButton"_s), {40, 21}));
    EXPECT_EQ(probes->accessibilityPrompts, 1);

    probes->trusted = true;
    // The test calls no refresh() here: after the prompt the manager has to notice the change by
    // itself, hence the wait of up to 3 seconds.
    ASSERT_TRUE(test::waitUntil([&] { return start->isEnabled(); }, 3000))
        << "the poll sees accessibility switched on";
    EXPECT_TRUE(inRow(u"accessibilityRow"_s, u"grantedMark"_s)->isVisible());
    click(u"startButton"_s);
    EXPECT_EQ(completed.count(), 1);
    // Finishing and closing are separate signals, and neither button may raise the other's.
    EXPECT_EQ(closed.count(), 0);
    click(u"closeButton"_s);
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(completed.count(), 1);
    renderBoth(u"app-onboarding-granted"_s);
}

TEST_F(PermissionViewsTest, OnboardingMicrophoneWithoutADeviceOpensTheSoundSettings)
{
    ASSERT_NE(load(u"OnboardingView"_s), nullptr);
    QTest::mouseClick(&scene.window(), Qt::LeftButton, {},
                      scene.windowPoint(inRow(u"microphoneRow"_s, u"grantButton"_s), {40, 21}));
    // Awaited rather than checked at once, because the program need not have been opened by the
    // time the click returns.
    ASSERT_TRUE(test::waitUntil([&] { return !probes->opened.isEmpty(); }, 2000));
    EXPECT_EQ(probes->opened.first(), u"gnome-control-center sound"_s);
    EXPECT_EQ(probes->prompts, 0);
    probes->mic = Status::Authorized;
    EXPECT_TRUE(test::waitUntil(
        [&] { return inRow(u"microphoneRow"_s, u"grantedMark"_s)->isVisible(); }, 3000));
}

// No input device: the row says what to connect or choose, its one button opens the sound
// settings; with no sound settings program to open, it names the package to install; and the row
// turns granted as soon as a source appears.
TEST_F(PermissionViewsTest, OnboardingMicrophoneWithoutSoundSettingsSaysWhatToDo)
{
    // With nothing installed in the fake, the click further down finds no sound settings program
    // to open.
    probes->installed.clear();
    ASSERT_NE(load(u"OnboardingView"_s), nullptr);
    QQuickItem* hint = inRow(u"microphoneRow"_s, u"permissionHint"_s);
    ASSERT_NE(hint, nullptr);
    EXPECT_TRUE(hint->isVisible());
    EXPECT_EQ(
        hint->property("text").toString(),
        u"未检测到麦克风。请连接麦克风或耳麦，或在声音设置中选择输入设备；检测到后这里会自动更新。"_s);
    EXPECT_EQ(inRow(u"microphoneRow"_s, u"grantButton"_s)->property("text").toString(),
              u"声音设置"_s);
    EXPECT_FALSE(inRow(u"microphoneRow"_s, u"settingsButton"_s)->isVisible());
    EXPECT_TRUE(inRow(u"accessibilityRow"_s, u"settingsButton"_s)->isVisible());
    renderBoth(u"app-onboarding-no-microphone"_s);

    QTest::mouseClick(&scene.window(), Qt::LeftButton, {},
                      scene.windowPoint(inRow(u"microphoneRow"_s, u"grantButton"_s), {40, 21}));
    ASSERT_TRUE(test::waitUntil(
        [&] { return hint->property("text").toString().contains(u"sudo apt install"_s); }, 2000));
    // Called after the hint has changed, because it expects the failure to be logged already.
    takeSoundSettingsFailures();
    EXPECT_TRUE(probes->opened.isEmpty());
    EXPECT_EQ(
        hint->property("text").toString(),
        u"未检测到麦克风，也没有可打开的声音设置程序。请连接麦克风或耳麦；要选择输入设备，请安装 pavucontrol（sudo apt install pavucontrol）。"_s);
    renderBoth(u"app-onboarding-no-sound-settings"_s);

    probes->mic = Status::Authorized;
    EXPECT_TRUE(test::waitUntil(
        [&] { return inRow(u"microphoneRow"_s, u"grantedMark"_s)->isVisible(); }, 3000));
    EXPECT_FALSE(hint->isVisible());
}

// The stand-alone mixer to install is the desktop's own where it has one.
TEST(SoundSettingsPackage, IsTheMixerOfTheDesktop)
{
    EXPECT_EQ(soundSettingsPackage(u"LXQt"_s), u"pavucontrol-qt"_s);
    EXPECT_EQ(soundSettingsPackage(u"XFCE"_s), u"pavucontrol"_s);
    // A desktop name can be a colon-separated list, as in XDG_CURRENT_DESKTOP; neither part here
    // is LXQt, so the general mixer is the answer.
    EXPECT_EQ(soundSettingsPackage(u"ubuntu:GNOME"_s), u"pavucontrol"_s);
    EXPECT_EQ(soundSettingsPackage(QString()), u"pavucontrol"_s);
}

TEST_F(PermissionViewsTest, SettingsRowsAskOrOpenTheSettingsFromAnywhereOnTheRow)
{
    // These properties land inside the view's own braces in load() and give the card a fixed width
    // and an offset from the canvas edge.
    ASSERT_NE(load(u"PermissionsSettingsTab"_s, u"width: 520; x: 40; y: 40"_s), nullptr);
    auto* micPill = inRow(u"microphoneSettingsRow"_s, u"pillText"_s);
    ASSERT_NE(micPill, nullptr);
    EXPECT_EQ(micPill->property("text").toString(), u"声音设置"_s);
    EXPECT_TRUE(scene.find(u"microphoneHint"_s)
                    ->property("text")
                    .toString()
                    .startsWith(u"未检测到麦克风。"_s));
    EXPECT_EQ(inRow(u"accessibilitySettingsRow"_s, u"statusSymbol"_s)->property("name").toString(),
              u"xmark.circle.fill"_s);
    renderBoth(u"app-permissions-missing"_s);

    // A click on the gap between the name and the pill.
    auto* row = scene.find(u"accessibilitySettingsRow"_s);
    click(u"accessibilitySettingsRow"_s, QPointF(row->width() / 2, row->height() / 2));
    EXPECT_EQ(probes->accessibilityPrompts, 1);

    // No sound settings to open: the card says what to do until a microphone comes.
    probes->installed.clear();
    click(u"microphoneSettingsRow"_s);
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return scene.find(u"microphoneHint"_s)
                ->property("text")
                .toString()
                .contains(u"sudo apt install pavucontrol"_s);
        },
        2000));
    takeSoundSettingsFailures();
    // Installed again so that the click on the granted row further down has a program to open.
    probes->installed = {u"gnome-control-center"_s};

    probes->mic = Status::Authorized;
    probes->trusted = true;
    // The lines that follow check the new state without waiting, so this call has to bring both
    // changes to the view before it returns.
    manager->refresh(true);
    EXPECT_FALSE(scene.find(u"microphoneHint"_s)->isVisible());
    EXPECT_EQ(micPill->property("text").toString(), u"设置"_s);
    EXPECT_EQ(inRow(u"accessibilitySettingsRow"_s, u"statusSymbol"_s)->property("name").toString(),
              u"checkmark.circle.fill"_s);
    // Emptied because the list is compared whole below: its single entry must come from the next
    // click.
    probes->opened.clear();
    click(u"microphoneSettingsRow"_s);
    ASSERT_TRUE(test::waitUntil([&] { return !probes->opened.isEmpty(); }, 2000));
    EXPECT_EQ(probes->opened, QStringList {u"gnome-control-center sound"_s})
        << "a granted row opens its settings instead of asking";
    EXPECT_EQ(probes->prompts, 0);
    renderBoth(u"app-permissions-granted"_s);
}

// The sound server went away: the card says that the sound service is not running, in the floating
// panel's words, rather than asking for a microphone; once it is back without an input device the
// card asks for one again, and with one the hint goes.
TEST_F(PermissionViewsTest, WhileTheSoundServiceIsGoneTheMicrophoneHintSaysSo)
{
    probes->serverGone = true;
    // Refreshed before load(), so the view shows the missing service from the start instead of
    // changing to it.
    manager->refresh(true);
    ASSERT_NE(load(u"PermissionsSettingsTab"_s, u"width: 520; x: 40; y: 40"_s), nullptr);
    QQuickItem* hint = scene.find(u"microphoneHint"_s);
    ASSERT_NE(hint, nullptr);
    EXPECT_TRUE(hint->isVisible());
    EXPECT_EQ(hint->property("text").toString(),
              u"声音服务未运行或无响应，无法录音；声音服务恢复后这里会自动更新。"_s);
    renderBoth(u"app-permissions-sound-service-gone"_s);

    // `mic` is still untouched at this point, so the hint falls back to the text for a missing
    // device, the same words as on the onboarding screen.
    probes->serverGone = false;
    manager->refresh(true);
    EXPECT_EQ(
        hint->property("text").toString(),
        u"未检测到麦克风。请连接麦克风或耳麦，或在声音设置中选择输入设备；检测到后这里会自动更新。"_s);
    probes->mic = Status::Authorized;
    manager->refresh(true);
    EXPECT_FALSE(hint->isVisible());
}

TEST_F(PermissionViewsTest, UpdateFailureOverlayShowsTheMessage)
{
    ASSERT_NE(
        load(u"UpdateFailureOverlay"_s, u"anchors.fill: parent; message: \"安装包校验失败\""_s),
        nullptr);
    auto* view = scene.find(u"view"_s);
    QSignalSpy closeRequested(view, SIGNAL(closeRequested()));
    EXPECT_EQ(scene.find(u"failureMessage"_s)->property("text").toString(), u"安装包校验失败"_s);
    renderBoth(u"app-update-failure"_s);
    click(u"closeButton"_s);
    // The overlay asks to be closed through this signal, once per click; the test does not expect
    // it to disappear by itself.
    EXPECT_EQ(closeRequested.count(), 1);
}

} // namespace
} // namespace velliper
