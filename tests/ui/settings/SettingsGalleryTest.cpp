/*
 * Renders the settings page inside the main window and checks which items appear and what clicks
 * on them do. SetUp installs a light appearance and stores a probe result; load() then builds the
 * services around fakes, opens the page in a scene and renders it. Each test sets the login item
 * first, calls load(), and after each click renders again before looking at the items.
 */
#include "SettingsFakes.h"
#include "ShellFakes.h"
#include "UiTestSupport.h"
#include "design/AppBrandFont.h"
#include "design/TavroAppearance.h"
#include "inputmethod/TypingMemoryStore.h"
#include "platform/UserDefaults.h"
#include "support/NetworkTestSupport.h"
#include "support/QmlScene.h"
#include "ui/shell/HostAppView.h"
#include "ui/shell/MainWindowKeys.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

namespace velliper {
namespace {

using namespace Qt::StringLiterals;
using test::findItem;

// The settings page inside the main window, rendered offscreen in both appearances.
class SettingsGallery : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AppBrandFont::registerBundledFonts();
        auto source = std::make_unique<FixedAppearanceSource>(TavroColorScheme::Light);
        // The raw pointer is taken before ownership moves to the shared appearance; renderBoth
        // needs it later to switch schemes.
        appearance = source.get();
        TavroAppearance::shared().setSource(std::move(source));
        // A fresh probe: the primary route answered fast, the global one slower.
        UserDefaults& group = UserDefaults::appGroupOrStandard();
        // Taken from the same clock the page is given, so the probe has an age of zero and its
        // latencies are not stale.
        group.set(RouteStateKeys::lastProbeAt.key(), double(routes.clock.now().toSecsSinceEpoch()));
        group.set(RouteStateKeys::primaryProbeMs.key(), 82.4);
        group.set(RouteStateKeys::primaryProbeStatus.key(), 200);
        group.set(RouteStateKeys::globalProbeMs.key(), 214.0);
        group.set(RouteStateKeys::globalProbeStatus.key(), 200);
    }

    // The developer switch is stored before the view is built, so the page comes up with it in
    // place.
    HostAppView* load(bool developerMode)
    {
        MainWindowKeys::developerModeEnabled.set(UserDefaults::standard(), developerMode);
        ShellServices services;
        services.isSignedIn = [] { return true; };
        services.permissions = std::make_shared<test::FakePermissions>(true, true);
        services.standardDefaults = &UserDefaults::standard();
        services.clock = &routes.clock;
        services.settings.routes = routes.chooser;
        services.settings.loginItem = loginItem;
        services.settings.typingMemory = std::make_shared<TypingMemoryStore>();
        services.settings.installState = [] { return InputMethodInstallState::NeedsReinstall; };
        // The installer and the openers do nothing, so no click in these tests can reach the
        // system.
        services.settings.installInputMethod = [] {};
        services.settings.openInputSourceSettings = [] {};
        services.settings.openUrl = [](const QUrl&) {};
        services.settings.shortVersion = u"2.0"_s;
        services.settings.clock = &routes.clock;
        view = std::make_unique<HostAppView>(std::move(services));
        view->select(SidebarItem::Settings);
        QQuickItem* root = scene.load("import Velliper.Ui\nHostAppView { height: 1120 }\n",
                                      {{u"view"_s, QVariant::fromValue(view.get())}});
        // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
        EXPECT_NE(root, nullptr);
        scene.render();
        return view.get();
    }

    void renderBoth(const QString& name) { test::renderBothAppearances(scene, *appearance, name); }

    FixedAppearanceSource* appearance = nullptr;
    test::TwoRoutes routes;
    std::shared_ptr<test::FakeLoginItem> loginItem = std::make_shared<test::FakeLoginItem>();
    // Declared before scene and so destroyed after it: the loaded QML refers to this view until
    // the scene is gone.
    std::unique_ptr<HostAppView> view;
    test::QmlScene scene {QSize(1180, 1100)};
};

TEST_F(SettingsGallery, WithoutDeveloperMode)
{
    loginItem->current = LoginItemStatus::Enabled;
    load(false);
    // The card belongs to developer mode, so here it has to be absent from the item tree.
    EXPECT_EQ(findItem(scene.root(), u"inputMethodCard"_s), nullptr);
    ASSERT_NE(findItem(scene.root(), u"latency_primary"_s), nullptr);
    // The consent question comes up on the page even while the card is hidden; answer it.
    QQuickItem* prompt = findItem(scene.root(), u"fullTextLearningPrompt"_s);
    ASSERT_NE(prompt, nullptr);
    renderBoth(u"ui-settings-consent-prompt"_s);
    test::clickItem(scene, findItem(scene.root(), u"declineFullTextLearning"_s));
    // Lets the scene take in the answer before the prompt is looked up again.
    scene.render();
    EXPECT_EQ(findItem(scene.root(), u"fullTextLearningPrompt"_s), nullptr);
    renderBoth(u"ui-settings"_s);
}

TEST_F(SettingsGallery, WithDeveloperModeAndTheClearDialog)
{
    loginItem->current = LoginItemStatus::RequiresApproval;
    HostAppView* shell = load(true);
    // The consent prompt comes up in this mode too; answered first, it stays out of the pictures
    // below.
    test::clickItem(scene, findItem(scene.root(), u"declineFullTextLearning"_s));
    scene.render();
    ASSERT_NE(findItem(scene.root(), u"inputMethodCard"_s), nullptr);
    renderBoth(u"ui-settings-developer"_s);

    QQuickItem* trash = findItem(scene.root(), u"clearTypingMemory"_s);
    ASSERT_NE(trash, nullptr);
    // The first click only opens the dialog; the typing memory is cleared by the confirm button
    // further down.
    test::clickItem(scene, trash);
    scene.render();
    ASSERT_NE(findItem(scene.root(), u"clearTypingMemoryConfirm"_s), nullptr);
    renderBoth(u"ui-settings-clear-dialog"_s);
    QQuickItem* confirm = findItem(scene.root(), u"confirmClearTypingMemory"_s);
    ASSERT_NE(confirm, nullptr);
    test::clickItem(scene, confirm);
    scene.render();
    QQuickItem* status = findItem(scene.root(), u"typingMemoryStatus"_s);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->property("text").toString(), u"已清空"_s);

    // A report failure lands in the account card's status line.
    shell->setAccountStatus(u"诊断日志生成失败"_s);
    scene.render();
    QQuickItem* accountStatus = findItem(scene.root(), u"accountStatus"_s);
    ASSERT_NE(accountStatus, nullptr);
    EXPECT_EQ(accountStatus->property("text").toString(), u"诊断日志生成失败"_s);
}

} // namespace
} // namespace velliper
