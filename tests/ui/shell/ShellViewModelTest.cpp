#include "ShellFakes.h"
#include "dictionary/DictionaryPhraseStore.h"
#include "foundation/NotificationCenter.h"
#include "platform/ModelContext.h"
#include "platform/UserDefaults.h"
#include "support/ManualClock.h"
#include "support/NamedCases.h"
#include "ui/shell/DictionaryEntriesQuery.h"
#include "ui/shell/MacHostAppView.h"
#include "ui/shell/MainWindowKeys.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTest>

#include <gtest/gtest.h>

namespace velliper {
namespace {

using namespace Qt::StringLiterals;

// ---- the overlay rule

struct OverlayCase : test::NamedCase
{
    ShellOverlayInputs inputs;
    AccountOverlay expected;
};

class OverlayRule : public ::testing::TestWithParam<OverlayCase>
{
};

TEST_P(OverlayRule, PicksTheOverlay)
{
    EXPECT_EQ(accountOverlay(GetParam().inputs), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OverlayRule,
    ::testing::Values(OverlayCase {{"SignedOutShowsSignIn"},
                                   {false, false, true, true, false},
                                   AccountOverlay::SignIn},
                      OverlayCase {{"SignedOutWithPermissionsMissingShowsOnlySignIn"},
                                   {false, false, false, false, false},
                                   AccountOverlay::SignIn},
                      OverlayCase {{"SignedOutAndClosedShowsNothingWhateverThePermissions"},
                                   {false, true, false, false, false},
                                   AccountOverlay::None},
                      OverlayCase {{"SignedInAllGrantedShowsNothing"},
                                   {true, false, true, true, false},
                                   AccountOverlay::None},
                      OverlayCase {{"SignedInAccessibilityMissingShowsPermissions"},
                                   {true, false, true, false, false},
                                   AccountOverlay::Permissions},
                      OverlayCase {{"SignedInMicMissingShowsPermissions"},
                                   {true, false, false, true, false},
                                   AccountOverlay::Permissions},
                      OverlayCase {{"PermissionsClosedShowsNothing"},
                                   {true, false, false, false, true},
                                   AccountOverlay::None},
                      OverlayCase {{"SignInDismissalDoesNotHideThePermissionScreen"},
                                   {true, true, true, false, false},
                                   AccountOverlay::Permissions}),
    test::CaseName());

// ---- the view model

class ShellViewModel : public ::testing::Test
{
protected:
    std::unique_ptr<MacHostAppView> make(bool signedIn = true, bool mic = true,
                                         bool accessibility = true)
    {
        signedInNow = signedIn;
        permissions = std::make_shared<test::FakePermissions>(mic, accessibility, &log);
        updates = std::make_shared<test::FakeUpdateFlow>(&log);
        ShellServices services;
        services.isSignedIn = [this] { return signedInNow; };
        services.permissions = permissions;
        services.updates = updates;
        services.resolveCustomPhraseConflicts = [this] { log.append(u"resolveConflicts"_s); };
        services.rewriteDictionarySnapshot = [this] { log.append(u"dictionarySnapshot"_s); };
        services.rewriteMemorySnapshot = [this] { log.append(u"memorySnapshot"_s); };
        services.refreshAccountProfile = [this] { log.append(u"refreshProfile"_s); };
        services.startSyncPass = [this](const QString&) { log.append(u"sync"_s); };
        services.dictionaryFingerprint = [this] { return fingerprint; };
        services.sendDiagnosticReport = [this]() -> QCoro::Task<std::optional<QString>> {
            log.append(u"report"_s);
            // A copy: g++ 12 moves from a member named in co_return.
            const std::optional<QString> failure = reportFailure;
            co_return failure;
        };
        services.standardDefaults = &UserDefaults::standard();
        services.clock = &clock;
        return std::make_unique<MacHostAppView>(std::move(services));
    }

    // Runs queued work (the coalesced fingerprint check, detached coroutines).
    static void settle()
    {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    QStringList log;
    bool signedInNow = true;
    QString fingerprint = u"a"_s;
    std::optional<QString> reportFailure;
    std::shared_ptr<test::FakePermissions> permissions;
    std::shared_ptr<test::FakeUpdateFlow> updates;
    test::ManualClock clock;
};

const QStringList kRefreshSteps(const QString& source)
{
    return {u"permissions.refresh(force)"_s,
            u"resolveConflicts"_s,
            u"dictionarySnapshot"_s,
            u"memorySnapshot"_s,
            u"refreshProfile"_s,
            u"update.refresh(%1)"_s.arg(source)};
}

TEST_F(ShellViewModel, AppearanceRunsTheRefreshStepsInOrder)
{
    auto view = make();
    view->windowAppeared();
    EXPECT_EQ(log, kRefreshSteps(u"appear"_s));
}

TEST_F(ShellViewModel, ActivationRefreshesOnlyOnARealReturnToActive)
{
    auto view = make();
    view->windowAppeared();
    log.clear();
    // Before the window was active once, activation is the initial phase.
    view->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_TRUE(log.isEmpty());
    view->applicationStateChanged(Qt::ApplicationInactive);
    view->applicationStateChanged(Qt::ApplicationHidden);
    EXPECT_TRUE(log.isEmpty()) << "leaving the application refreshes nothing";
    view->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(log, kRefreshSteps(u"active"_s));
}

TEST_F(ShellViewModel, RefreshBringsTheClosedOverlaysBack)
{
    signedInNow = false;
    auto view = make(false);
    view->windowAppeared();
    EXPECT_EQ(view->accountOverlay(), AccountOverlay::SignIn);
    view->closeSignInOverlay();
    EXPECT_EQ(view->accountOverlay(), AccountOverlay::None);
    view->applicationStateChanged(Qt::ApplicationActive); // initial phase
    EXPECT_EQ(view->accountOverlay(), AccountOverlay::None);
    view->applicationStateChanged(Qt::ApplicationInactive);
    view->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(view->accountOverlay(), AccountOverlay::SignIn) << "returns while signed out";

    // Signing in through the overlay re-evaluates the rule: accessibility is missing.
    permissions->set(true, false);
    signedInNow = true;
    view->signedInFromOverlay();
    EXPECT_EQ(view->accountOverlay(), AccountOverlay::Permissions);
    EXPECT_EQ(log.last(), u"refreshProfile"_s);
    view->closePermissionsOverlay();
    EXPECT_EQ(view->accountOverlay(), AccountOverlay::None);
    view->applicationStateChanged(Qt::ApplicationInactive);
    view->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(view->accountOverlay(), AccountOverlay::Permissions)
        << "returns while a permission is missing";
}

TEST_F(ShellViewModel, PermissionScreenCompletionHidesItOnlyWhenBothAreGranted)
{
    auto view = make(true, false, false);
    view->windowAppeared();
    ASSERT_EQ(view->accountOverlay(), AccountOverlay::Permissions);
    permissions->setOnRefresh(true, false);
    view->completePermissionsOverlay();
    EXPECT_EQ(view->accountOverlay(), AccountOverlay::Permissions);
    permissions->setOnRefresh(true, true);
    view->completePermissionsOverlay();
    EXPECT_EQ(view->accountOverlay(), AccountOverlay::None);
    QSignalSpy overlayChanges(view.get(), &MacHostAppView::overlayChanged);
    permissions->set(true, false);
    EXPECT_EQ(overlayChanges.count(), 1) << "a published permission change re-evaluates the rule";
    EXPECT_EQ(view->accountOverlay(), AccountOverlay::None) << "dismissed until the next refresh";
}

TEST_F(ShellViewModel, DictionaryChangeFiresOncePerChangeNotForTheFirstValue)
{
    auto view = make();
    const auto didSave = [] {
        NotificationCenter::shared().post(QString::fromUtf16(kModelStoreDidSaveNotification));
    };
    didSave();
    settle();
    EXPECT_TRUE(log.isEmpty()) << "an unchanged fingerprint is no change";

    fingerprint = u"b"_s;
    didSave();
    didSave();
    didSave();
    settle();
    EXPECT_EQ(log,
              (QStringList {u"resolveConflicts"_s, u"dictionarySnapshot"_s, u"memorySnapshot"_s,
                            u"sync"_s}));

    log.clear();
    didSave();
    settle();
    EXPECT_TRUE(log.isEmpty());
    fingerprint = u"c"_s;
    didSave();
    settle();
    EXPECT_EQ(log.count(u"sync"_s), 1);
}

TEST_F(ShellViewModel, FiveQuickLogoTapsTurnDeveloperModeOn)
{
    auto view = make();
    const double gap = QGuiApplication::styleHints()->mouseDoubleClickInterval() / 1000.0 / 2;
    for (int i = 0; i < 4; ++i) {
        view->tapLogo();
        clock.advance(gap);
    }
    EXPECT_FALSE(view->developerModeEnabled());
    // A slow tap starts counting again.
    clock.advance(5);
    view->tapLogo();
    EXPECT_FALSE(view->developerModeEnabled());
    for (int i = 0; i < 4; ++i) {
        clock.advance(gap);
        view->tapLogo();
    }
    EXPECT_TRUE(view->developerModeEnabled());
    EXPECT_TRUE(MainWindowKeys::developerModeEnabled.value(UserDefaults::standard()));
    view->tapLogo();
    EXPECT_TRUE(view->developerModeEnabled()) << "further taps leave it on";
    EXPECT_TRUE(make()->developerModeEnabled()) << "a new window reads the stored setting";
}

TEST_F(ShellViewModel, SidebarSelectionAndTheSettingsUpdateCheck)
{
    auto view = make();
    EXPECT_EQ(view->selectedItem(), MacSidebarItem::Home);
    view->select(u"mode"_s);
    EXPECT_EQ(view->selectedItem(), MacSidebarItem::Mode);
    view->select(u"Settings"_s); // not a raw value
    EXPECT_EQ(view->selectedItem(), MacSidebarItem::Mode);
    log.clear();
    view->select(MacSidebarItem::Settings);
    view->select(MacSidebarItem::Settings);
    EXPECT_EQ(log, (QStringList {u"update.refresh(settings)"_s, u"update.refresh(settings)"_s}));
    log.clear();
    view->settingsPageAppeared();
    EXPECT_EQ(log, (QStringList {u"refreshProfile"_s, u"update.refresh(settings_task)"_s}));
    EXPECT_EQ(fromRawValue<MacSidebarItem>(u"HOME"_s), std::nullopt);
    EXPECT_EQ(allCases<MacSidebarItem>().size(), 6u);
}

TEST_F(ShellViewModel, SettingsClockTicksOnlyWhileTheSettingsPageIsShown)
{
    auto view = make();
    QSignalSpy ticks(view.get(), &MacHostAppView::nowChanged);
    QTest::qWait(1300);
    EXPECT_EQ(ticks.count(), 0);
    view->select(MacSidebarItem::Settings);
    ticks.clear();
    EXPECT_TRUE(ticks.wait(1500));
    view->select(MacSidebarItem::Home);
    ticks.clear();
    QTest::qWait(1300);
    EXPECT_EQ(ticks.count(), 0);
}

TEST_F(ShellViewModel, AClosedWindowNeitherTicksNorRefreshesAndReappearsWhereItWas)
{
    auto view = make();
    view->windowAppeared();
    view->select(MacSidebarItem::Settings);
    view->applicationStateChanged(Qt::ApplicationActive); // initial phase
    log.clear();

    view->windowClosed();
    QSignalSpy ticks(view.get(), &MacHostAppView::nowChanged);
    view->applicationStateChanged(Qt::ApplicationInactive);
    view->applicationStateChanged(Qt::ApplicationActive);
    QTest::qWait(1300);
    EXPECT_EQ(ticks.count(), 0) << "the settings clock stops with the window";
    EXPECT_TRUE(log.isEmpty()) << "no refresh while the window is closed";

    view->windowAppeared();
    view->applicationStateChanged(Qt::ApplicationActive); // the reopened window's initial phase
    EXPECT_EQ(view->selectedItem(), MacSidebarItem::Settings);
    EXPECT_EQ(log, kRefreshSteps(u"appear"_s)) << "one refresh for the reopened window";
    ticks.clear();
    EXPECT_TRUE(ticks.wait(1500)) << "the clock runs again on the settings page";
}

struct UpdateButtonCase : test::NamedCase
{
    bool hasUpdate;
    MacUpdateCheckState state;
    bool shown;
    bool enabled;
};

class UpdateButton : public ShellViewModel, public ::testing::WithParamInterface<UpdateButtonCase>
{
};

TEST_P(UpdateButton, FollowsTheUpdateState)
{
    auto view = make();
    updates->set(GetParam().hasUpdate, GetParam().state);
    EXPECT_EQ(view->showsUpdateButton(), GetParam().shown);
    EXPECT_EQ(view->updateButtonEnabled(), GetParam().enabled);
    log.clear();
    view->downloadAndInstallUpdate();
    EXPECT_EQ(log.contains(u"update.download(sidebar_update_button)"_s),
              GetParam().shown && GetParam().enabled);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UpdateButton,
    ::testing::Values(
        UpdateButtonCase {{"NoRelease"}, false, MacUpdateCheckState::Idle, false, true},
        UpdateButtonCase {{"Available"}, true, MacUpdateCheckState::Available, true, true},
        UpdateButtonCase {{"Checking"}, true, MacUpdateCheckState::Checking, true, true},
        UpdateButtonCase {{"Failed"}, true, MacUpdateCheckState::Failed, true, true},
        UpdateButtonCase {{"Downloading"}, true, MacUpdateCheckState::Downloading, true, false},
        UpdateButtonCase {{"Installing"}, true, MacUpdateCheckState::Installing, true, false}),
    test::CaseName());

// A failed report shows its text in the account status line and in the line of the place it was
// started from; a report sent later takes the failure's text away again.
TEST_F(ShellViewModel, ReportFailureShowsWhereItWasStartedUntilAReportIsSent)
{
    auto view = make(false);
    reportFailure = QString::fromUtf16(MacHostAppView::kDiagnosticFailureText);
    QSignalSpy finished(view.get(), &MacHostAppView::diagnosticReportFinished);
    const auto reports = [&](int n) { return finished.count() >= n || finished.wait(2000); };

    view->sendDiagnosticReport(false);
    ASSERT_TRUE(reports(1));
    EXPECT_EQ(view->accountStatus(), u"诊断日志生成失败"_s);
    EXPECT_EQ(view->settingsReportStatus(), u"诊断日志生成失败"_s) << "under the footer's button";
    EXPECT_TRUE(view->signInOverlayStatus().isEmpty());

    view->setAccountStatus({});
    view->sendDiagnosticReport(true);
    ASSERT_TRUE(reports(2));
    EXPECT_EQ(view->accountStatus(), u"诊断日志生成失败"_s);
    EXPECT_EQ(view->signInOverlayStatus(), u"诊断日志生成失败"_s);

    reportFailure.reset();
    view->sendDiagnosticReport(true);
    ASSERT_TRUE(reports(3));
    EXPECT_TRUE(finished.last().at(0).toBool());
    EXPECT_TRUE(view->accountStatus().isEmpty());
    EXPECT_TRUE(view->signInOverlayStatus().isEmpty());
    EXPECT_TRUE(view->settingsReportStatus().isEmpty());

    // Another outcome in the account status line is not the report's to take away.
    view->setAccountStatus(u"已退出登录"_s);
    view->sendDiagnosticReport(false);
    ASSERT_TRUE(reports(4));
    EXPECT_EQ(view->accountStatus(), u"已退出登录"_s);
}

} // namespace
} // namespace velliper

namespace velliper {
namespace {

// The entries query and the shell's default fingerprint against the real object store.
TEST(DictionaryEntriesQueryTest, FollowsTheStoreAndAnEditFiresTheShellOnce)
{
    DictionaryEntriesQuery query;
    EXPECT_TRUE(query.entries().empty());
    QStringList log;
    ShellServices services = defaultShellServices();
    services.isSignedIn = [] { return false; };
    services.resolveCustomPhraseConflicts = [&] { log.append(u"resolveConflicts"_s); };
    services.rewriteDictionarySnapshot = [&] { log.append(u"dictionarySnapshot"_s); };
    services.startSyncPass = [&](const QString&) { log.append(u"sync"_s); };
    services.standardDefaults = &UserDefaults::standard();
    MacHostAppView view(std::move(services));

    QSignalSpy changed(&query, &DictionaryEntriesQuery::entriesChanged);
    const QUuid id = QUuid::createUuid();
    DictionaryPhraseStore::upsertCustomPhrase(id, u"qiaolan"_s, u"桥岚"_s, 1, 0, false, u"app"_s,
                                              false);
    ASSERT_TRUE(changed.count() > 0 || changed.wait(3000));
    ASSERT_EQ(query.entries().size(), 1u);
    EXPECT_EQ(query.entries().front().phraseText, u"桥岚"_s);
    QTest::qWait(50);
    EXPECT_EQ(log, (QStringList {u"resolveConflicts"_s, u"dictionarySnapshot"_s, u"sync"_s}));

    // Another edit changes the fingerprint again; a save that changes nothing does not.
    log.clear();
    const QString before = query.fingerprint();
    DictionaryPhraseStore::upsertCustomPhrase(id, u"qiaolan"_s, u"桥岚"_s, 5, 0, false, u"app"_s,
                                              false);
    QTest::qWait(100);
    EXPECT_NE(query.fingerprint(), before);
    EXPECT_EQ(log.count(u"sync"_s), 1);
}

} // namespace
} // namespace velliper
