#pragma once

#include "SettingsFakes.h"
#include "ShellFakes.h"
#include "UiTestSupport.h"
#include "account/AccountAPIClientTestSupport.h"
#include "design/AppBrandFont.h"
#include "design/TavroAppearance.h"
#include "inputmethod/TypingMemoryStore.h"
#include "platform/UserDefaults.h"
#include "support/QmlScene.h"
#include "ui/shell/HostAppView.h"

#include <QQuickItem>

#include <gtest/gtest.h>

namespace velliper::test {

// The body is sent as given and not checked. A test that needs a slow answer sets delayMs on the
// returned value.
inline ScriptedResponse jsonAnswer(int status, const QByteArray& body)
{
    return {status, {{"Content-Type", "application/json"}}, body};
}

// The main window over the account service's stand-in: signed in exactly while the stand-in's
// session store has a user, with the settings page's other services made harmless.
class AccountWindow
{
public:
    explicit AccountWindow(QSize windowSize = QSize(1180, 760))
        : scene(windowSize)
    {
        AppBrandFont::registerBundledFonts();
        // The shared appearance takes ownership. The raw pointer kept here lets tests switch the
        // scheme, and holds only while this source stays installed.
        auto source = std::make_unique<FixedAppearanceSource>(TavroColorScheme::Light);
        appearance = source.get();
        TavroAppearance::shared().setSource(std::move(source));
    }

    // The update flow is copied in here, so a test has to set it beforehand. The returned view
    // stays owned by this object.
    HostAppView* make()
    {
        ShellServices services;
        const auto provider = account.session.provider;
        // Asks the session store on each call, so a later sign-in or sign-out shows without
        // building the view again.
        services.isSignedIn = [provider] { return provider->currentUserID().has_value(); };
        services.permissions = std::make_shared<FakePermissions>(true, true);
        services.updates = updates;
        services.standardDefaults = &UserDefaults::standard();
        services.sendDiagnosticReport
            = []() -> QCoro::Task<DiagnosticReportOutcome> { co_return {}; };
        services.startSyncPass = [this](const QString&) { ++syncPasses; };
        services.account.client.sessionProvider = provider;
        services.account.client.networkClient = account.routes.client;
        services.account.clock = &account.routes.clock;
        services.account.recordEvent = [](const QString&, const DiagnosticAttributes&) {};
        services.clock = &account.routes.clock;
        services.settings.routes = account.routes.chooser;
        services.settings.loginItem = std::make_shared<FakeLoginItem>();
        services.settings.typingMemory = std::make_shared<TypingMemoryStore>();
        services.settings.installState = [] { return InputMethodInstallState::Installed; };
        services.settings.installInputMethod = [] {};
        services.settings.openInputSourceSettings = [] {};
        services.settings.openUrl = [](const QUrl&) {};
        services.settings.shortVersion = QStringLiteral("2.0");
        services.settings.clock = &account.routes.clock;
        view = std::make_unique<HostAppView>(std::move(services));
        return view.get();
    }

    // Needs make() first, since the scene is given the view as a property.
    QQuickItem* load()
    {
        QQuickItem* root = scene.load("import Velliper.Ui\nHostAppView {}\n",
                                      {{QStringLiteral("view"), QVariant::fromValue(view.get())}});
        EXPECT_NE(root, nullptr);
        scene.render();
        return root;
    }

    QQuickItem* item(const QString& objectName) const { return findItem(scene.root(), objectName); }

    void renderBoth(const QString& name) { renderBothAppearances(scene, *appearance, name); }

    // Members are destroyed in reverse order: the scene goes before the view it shows, and the
    // view before the account services it uses.
    AccountService account;
    std::shared_ptr<ShellUpdateFlow> updates; // none: the window shows no update button
    FixedAppearanceSource* appearance = nullptr;
    std::unique_ptr<HostAppView> view;
    QmlScene scene;
    int syncPasses = 0;
};

} // namespace velliper::test
