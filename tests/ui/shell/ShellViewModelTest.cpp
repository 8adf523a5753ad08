/*
 * Exercises the shell's view model, HostAppView, without loading any QML. In the ShellViewModel
 * fixture the fakes and the service callbacks append to one log, so the order of work across
 * services can be compared as a list. make() lets the first dictionary fingerprint settle, and a
 * test calls settle() after an action whose work goes through the event loop or the background
 * pool. The ShellDictionaryWork tests at the end use the default fingerprint and merge against the
 * real store instead.
 */
#include "ShellFakes.h"
#include "dictionary/DictionaryPhraseStore.h"
#include "dictionary/SharedDictionaryModel.h"
#include "foundation/Background.h"
#include "foundation/NotificationCenter.h"
#include "platform/ModelContext.h"
#include "platform/UserDefaults.h"
#include "support/EventLoopWatchdog.h"
#include "support/ManualClock.h"
#include "support/NamedCases.h"
#include "support/TestEnvironment.h"
#include "ui/shell/DictionaryEntriesQuery.h"
#include "ui/shell/HostAppView.h"
#include "ui/shell/MainWindowKeys.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTest>

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace velliper {
namespace {

using namespace Qt::StringLiterals;

// ---- the overlay rule

struct OverlayCase : test::NamedCase
{
    // Filled by position in the table. As the case names show, the order is: signed in, sign-in
    // closed, microphone granted, accessibility granted, permission screen closed.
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

// Signed out, the permissions play no part: {false, true, false, false, false} has both missing,
// yet closing the sign-in screen leaves None. Each dismissal counts for its own screen only:
// {true, true, true, false, false} still gives Permissions, although the sign-in screen was
// closed.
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
    // Sets signedInNow from its argument, so a value assigned before the call is lost. Each call
    // also replaces permissions and updates, which from then on belong to the newest view, while
    // the log carries on from one view to the next.
    std::unique_ptr<HostAppView> make(bool signedIn = true, bool mic = true,
                                      bool accessibility = true)
    {
        signedInNow = signedIn;
        permissions = std::make_shared<test::FakePermissions>(mic, accessibility, &log);
        updates = std::make_shared<test::FakeUpdateFlow>(&log);
        ShellServices services;
        // Reads the member at every call, so a test can sign in later by changing signedInNow.
        services.isSignedIn = [this] { return signedInNow; };
        services.permissions = permissions;
        services.updates = updates;
        // The merge runs on the background pool: it logs on the main thread, in its turn.
        services.resolveCustomPhraseConflicts = [this] {
            // A QStringList must not be appended to from two threads, so the pool thread posts the
            // append to the main thread's event loop. The entry shows up only once events are
            // processed.
            QMetaObject::invokeMethod(
                qApp, [this] { log.append(u"resolveConflicts"_s); }, Qt::QueuedConnection);
        };
        // Appended directly, unlike the merge's entry: this relies on the view asking for
        // snapshots on the main thread.
        services.rewriteDictionarySnapshot = [this] { log.append(u"dictionarySnapshot"_s); };
        services.rewriteMemorySnapshot = [this] { log.append(u"memorySnapshot"_s); };
        services.refreshAccountProfile = [this] { log.append(u"refreshProfile"_s); };
        services.startSyncPass = [this](const QString&) { log.append(u"sync"_s); };
        // Read on the pool; the tests change it only while no read runs.
        services.dictionaryFingerprint = [this] { return fingerprint; };
        services.sendDiagnosticReport = [this]() -> QCoro::Task<DiagnosticReportOutcome> {
            log.append(u"report"_s);
            // A copy: g++ 12 moves from a member named in co_return.
            const DiagnosticReportOutcome outcome = reportOutcome;
            co_return outcome;
        };
        services.standardDefaults = &UserDefaults::standard();
        // Time for the view moves only when a test calls advance(), so the tap timing does not
        // depend on the speed of the machine.
        services.clock = &clock;
        auto view = std::make_unique<HostAppView>(std::move(services));
        settle(*view); // the first fingerprint
        return view;
    }

    // Runs queued work (the coalesced fingerprint check, the dictionary work on the pool,
    // detached coroutines).
    static void settle(const HostAppView& view)
    {
        // Lets a queued fingerprint check start, so that the wait below is for work already under
        // way.
        QCoreApplication::processEvents();
        EXPECT_TRUE(test::waitUntil([&] { return !view.dictionaryWorkPending(); }));
        // Delivers what the finished work has posted to the main thread, such as the merge's log
        // entry.
        QCoreApplication::processEvents();
    }

    // What the pool still runs for a view of the case logs here: let it end while the case lives.
    void TearDown() override
    {
        // The wait has to come first. Work on the pool may still post an append to the log, and
        // processing events before it ends would leave that call queued beyond the life of the
        // fixture.
        backgroundThreadPool().waitForDone();
        QCoreApplication::processEvents();
    }

    QStringList log;
    bool signedInNow = true;
    // Stands for the content of the dictionary: a value that differs from the last one seen counts
    // as a change, whatever the store holds.
    QString fingerprint = u"a"_s;
    DiagnosticReportOutcome reportOutcome;
    std::shared_ptr<test::FakePermissions> permissions;
    std::shared_ptr<test::FakeUpdateFlow> updates;
    test::ManualClock clock;
};

// The merge runs on the pool, and the snapshots are asked for once it is done: after the steps
// that start at once.
const QStringList kRefreshSteps(const QString& source)
{
    // The source shows only in the update step: "appear" gives update.refresh(appear), "active"
    // gives update.refresh(active).
    return {u"permissions.refresh(force)"_s,
            u"refreshProfile"_s,
            u"update.refresh(%1)"_s.arg(source),
            u"resolveConflicts"_s,
            u"dictionarySnapshot"_s,
            u"memorySnapshot"_s};
}

TEST_F(ShellViewModel, AppearanceRunsTheRefreshStepsInOrder)
{
    auto view = make();
    view->windowAppeared();
    settle(*view);
    // The log was not cleared after make(), so this also shows that building the view starts none
    // of these steps.
    EXPECT_EQ(log, kRefreshSteps(u"appear"_s));
}

TEST_F(ShellViewModel, ActivationRefreshesOnlyOnARealReturnToActive)
{
    auto view = make();
    view->windowAppeared();
    settle(*view);
    log.clear();
    // Before the window was active once, activation is the initial phase.
    view->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_TRUE(log.isEmpty());
    view->applicationStateChanged(Qt::ApplicationInactive);
    view->applicationStateChanged(Qt::ApplicationHidden);
    EXPECT_TRUE(log.isEmpty()) << "leaving the application refreshes nothing";
    view->applicationStateChanged(Qt::ApplicationActive);
    settle(*view);
    // Going inactive and then hidden is one absence: the return runs the steps once, not once for
    // each state passed through.
    EXPECT_EQ(log, kRefreshSteps(u"active"_s));
}

TEST_F(ShellViewModel, RefreshBringsTheClosedOverlaysBack)
{
    signedInNow = false;
    auto view = make(false);
    view->windowAppeared();
    EXPECT_EQ(view->accountOverlay(), AccountOverlay::SignIn);
    // Closing hides the screen only until the next refresh. Appearing does not use up the initial
    // phase, so the first activation below still refreshes nothing.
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
    // The merges started by the refreshes above log through the event loop, which has not run
    // since. The last entry is therefore the one made by signedInFromOverlay().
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
    // completePermissionsOverlay() refreshes the permissions before it decides, and that refresh
    // takes the queued pair. With accessibility still missing the screen stays; with both granted
    // it goes.
    permissions->setOnRefresh(true, false);
    view->completePermissionsOverlay();
    EXPECT_EQ(view->accountOverlay(), AccountOverlay::Permissions);
    permissions->setOnRefresh(true, true);
    view->completePermissionsOverlay();
    EXPECT_EQ(view->accountOverlay(), AccountOverlay::None);
    // Created only now, so that the changes made by the two completions above are not counted.
    QSignalSpy overlayChanges(view.get(), &HostAppView::overlayChanged);
    permissions->set(true, false);
    EXPECT_EQ(overlayChanges.count(), 1) << "a published permission change re-evaluates the rule";
    // Completing the screen counts as closing it: a permission taken away afterwards is noticed,
    // but the screen stays hidden.
    EXPECT_EQ(view->accountOverlay(), AccountOverlay::None) << "dismissed until the next refresh";
}

TEST_F(ShellViewModel, DictionaryChangeFiresOncePerChangeNotForTheFirstValue)
{
    auto view = make();
    // Announces a save without touching the store; whether it counts as a change is up to the fake
    // fingerprint.
    const auto didSave = [] {
        NotificationCenter::shared().post(QString::fromUtf16(kModelStoreDidSaveNotification));
    };
    didSave();
    settle(*view);
    EXPECT_TRUE(log.isEmpty()) << "an unchanged fingerprint is no change";

    fingerprint = u"b"_s;
    // Three posts with no event processing in between are joined into one check, so each step
    // below is expected once.
    didSave();
    didSave();
    didSave();
    settle(*view);
    // A dictionary change runs the merge, the snapshots and a sync, but none of the permission,
    // profile or update steps of a window refresh.
    EXPECT_EQ(log,
              (QStringList {u"resolveConflicts"_s, u"dictionarySnapshot"_s, u"memorySnapshot"_s,
                            u"sync"_s}));

    log.clear();
    // The value is still "b", which the view has already seen, so this save must start nothing.
    didSave();
    settle(*view);
    EXPECT_TRUE(log.isEmpty());
    fingerprint = u"c"_s;
    didSave();
    settle(*view);
    EXPECT_EQ(log.count(u"sync"_s), 1);
}

TEST_F(ShellViewModel, FiveQuickLogoTapsTurnDeveloperModeOn)
{
    auto view = make();
    // Half the double-click interval, turned from milliseconds into the clock's seconds: 400 ms
    // gives 0.2. Taps this far apart count as one quick series.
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
    // Here the clock moves before each tap, so these are taps two to five of the new series, and
    // the last one switches the mode on.
    for (int i = 0; i < 4; ++i) {
        clock.advance(gap);
        view->tapLogo();
    }
    EXPECT_TRUE(view->developerModeEnabled());
    EXPECT_TRUE(MainWindowKeys::developerModeEnabled.value(UserDefaults::standard()));
    view->tapLogo();
    EXPECT_TRUE(view->developerModeEnabled()) << "further taps leave it on";
    // The second view shares nothing with the first but UserDefaults::standard(), so the mode must
    // have come from there.
    EXPECT_TRUE(make()->developerModeEnabled()) << "a new window reads the stored setting";
}

TEST_F(ShellViewModel, SidebarSelectionAndTheSettingsUpdateCheck)
{
    auto view = make();
    EXPECT_EQ(view->selectedItem(), SidebarItem::Home);
    view->select(u"mode"_s);
    EXPECT_EQ(view->selectedItem(), SidebarItem::Mode);
    // Raw values match by exact case, and a string that matches none leaves the selection where it
    // was.
    view->select(u"Settings"_s); // not a raw value
    EXPECT_EQ(view->selectedItem(), SidebarItem::Mode);
    log.clear();
    view->select(SidebarItem::Settings);
    // Selecting the page that is already shown asks for an update check again, hence two entries
    // below.
    view->select(SidebarItem::Settings);
    EXPECT_EQ(log, (QStringList {u"update.refresh(settings)"_s, u"update.refresh(settings)"_s}));
    log.clear();
    view->settingsPageAppeared();
    // The page's own appearance also refreshes the profile and names a different source, so the
    // log tells it apart from a selection in the sidebar.
    EXPECT_EQ(log, (QStringList {u"refreshProfile"_s, u"update.refresh(settings_task)"_s}));
    EXPECT_EQ(fromRawValue<SidebarItem>(u"HOME"_s), std::nullopt);
    // Pins the number of pages. A new page needs this count changed, and the gallery tests then
    // click its sidebar row too, since they loop over allCases().
    EXPECT_EQ(allCases<SidebarItem>().size(), 6u);
}

TEST_F(ShellViewModel, SettingsClockTicksOnlyWhileTheSettingsPageIsShown)
{
    auto view = make();
    QSignalSpy ticks(view.get(), &HostAppView::nowChanged);
    // Real time passes here: the ticks do not come from the ManualClock, which this test never
    // advances.
    QTest::qWait(1300);
    EXPECT_EQ(ticks.count(), 0);
    view->select(SidebarItem::Settings);
    // Drops whatever the selection itself may have emitted, so that the wait below needs a new
    // tick.
    ticks.clear();
    EXPECT_TRUE(ticks.wait(1500));
    view->select(SidebarItem::Home);
    // Discards the ticks counted so far; from here on a single one would mean that the clock
    // outlived the page.
    ticks.clear();
    QTest::qWait(1300);
    EXPECT_EQ(ticks.count(), 0);
}

TEST_F(ShellViewModel, AClosedWindowNeitherTicksNorRefreshesAndReappearsWhereItWas)
{
    auto view = make();
    view->windowAppeared();
    view->select(SidebarItem::Settings);
    view->applicationStateChanged(Qt::ApplicationActive); // initial phase
    settle(*view);
    // Removes the entries of the first appearance, so that the checks below see only what happens
    // from the closing on.
    log.clear();

    view->windowClosed();
    QSignalSpy ticks(view.get(), &HostAppView::nowChanged);
    // For an open window this pair would be a real return and run the refresh steps, since the
    // initial activation is already past.
    view->applicationStateChanged(Qt::ApplicationInactive);
    view->applicationStateChanged(Qt::ApplicationActive);
    QTest::qWait(1300);
    EXPECT_EQ(ticks.count(), 0) << "the settings clock stops with the window";
    EXPECT_TRUE(log.isEmpty()) << "no refresh while the window is closed";

    view->windowAppeared();
    // Closing has reset the phase: if this activation counted as a return, a second set of steps
    // with the source "active" would follow in the log.
    view->applicationStateChanged(Qt::ApplicationActive); // the reopened window's initial phase
    settle(*view);
    EXPECT_EQ(view->selectedItem(), SidebarItem::Settings);
    EXPECT_EQ(log, kRefreshSteps(u"appear"_s)) << "one refresh for the reopened window";
    ticks.clear();
    EXPECT_TRUE(ticks.wait(1500)) << "the clock runs again on the settings page";
}

struct UpdateButtonCase : test::NamedCase
{
    bool hasUpdate;
    ShellUpdateState state;
    // Depends on whether there is an update: the one case without a release is the one that hides
    // the button.
    bool shown;
    // Follows the state alone, whether or not the button is shown: NoRelease is hidden and still
    // counts as enabled.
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
    // Called directly, without a button, so the view itself has to turn the request down. For
    // NoRelease the button is enabled but not shown, and nothing may be forwarded.
    view->downloadAndInstallUpdate();
    EXPECT_EQ(log.contains(u"update.download(sidebar_update_button)"_s),
              GetParam().shown && GetParam().enabled);
}

// Only the two states in which an installation is already under way disable the button; after a
// failure or during a check it can still be pressed.
INSTANTIATE_TEST_SUITE_P(
    Table, UpdateButton,
    ::testing::Values(
        UpdateButtonCase {{"NoRelease"}, false, ShellUpdateState::Idle, false, true},
        UpdateButtonCase {{"Available"}, true, ShellUpdateState::Available, true, true},
        UpdateButtonCase {{"Checking"}, true, ShellUpdateState::Checking, true, true},
        UpdateButtonCase {{"Failed"}, true, ShellUpdateState::Failed, true, true},
        UpdateButtonCase {{"Downloading"}, true, ShellUpdateState::Downloading, true, false},
        UpdateButtonCase {{"Installing"}, true, ShellUpdateState::Installing, true, false}),
    test::CaseName());

// A failed report shows its text in the account status line and in the line of the place it was
// started from; a report no mail program took says where it was saved there; a report sent later
// takes those texts away again.
TEST_F(ShellViewModel, ReportOutcomesShowWhereTheReportWasStarted)
{
    using Kind = DiagnosticReportOutcome::Kind;
    auto view = make(false);
    reportOutcome = {Kind::Failed, QString::fromUtf16(HostAppView::kDiagnosticFailureText)};
    QSignalSpy finished(view.get(), &HostAppView::diagnosticReportFinished);
    // n is the total since the spy was made, so each send raises it by one. The count is looked at
    // first because a report may finish before sendDiagnosticReport() returns, and wait() would
    // then miss the signal and time out.
    const auto reports = [&](int n) { return finished.count() >= n || finished.wait(2000); };

    view->sendDiagnosticReport(false);
    ASSERT_TRUE(reports(1));
    EXPECT_FALSE(finished.last().at(0).toBool());
    EXPECT_EQ(view->accountStatus(), u"诊断日志生成失败"_s);
    EXPECT_EQ(view->settingsReportStatus(), u"诊断日志生成失败"_s) << "under the footer's button";
    EXPECT_TRUE(view->signInOverlayStatus().isEmpty());

    // Emptied so that the text expected below can only come from the second report.
    view->setAccountStatus({});
    view->sendDiagnosticReport(true);
    ASSERT_TRUE(reports(2));
    EXPECT_EQ(view->accountStatus(), u"诊断日志生成失败"_s);
    EXPECT_EQ(view->signInOverlayStatus(), u"诊断日志生成失败"_s);

    // No mail program: where the report is, in the overlay's line only.
    const QString saved = u"诊断日志已保存到 /tmp/r.zip，请作为附件发送至 support@norvessa.com"_s;
    reportOutcome = {Kind::Saved, saved};
    view->sendDiagnosticReport(true);
    ASSERT_TRUE(reports(3));
    // The signal's flag is true for a saved report as well: only the Failed kind gives false.
    EXPECT_TRUE(finished.last().at(0).toBool());
    EXPECT_EQ(view->signInOverlayStatus(), saved);
    EXPECT_TRUE(view->accountStatus().isEmpty()) << "the failure is over";
    // The first report's failure stood here. A new report clears the line even though it was
    // started from the overlay.
    EXPECT_TRUE(view->settingsReportStatus().isEmpty());

    view->sendDiagnosticReport(false);
    ASSERT_TRUE(reports(4));
    EXPECT_EQ(view->settingsReportStatus(), saved) << "under the footer's button";
    // The overlay's saved text goes too: only the place that started the latest report keeps a
    // text.
    EXPECT_TRUE(view->signInOverlayStatus().isEmpty());

    // A default outcome counts as success and brings no text, so it must leave all three lines
    // empty.
    reportOutcome = {};
    view->sendDiagnosticReport(true);
    ASSERT_TRUE(reports(5));
    EXPECT_TRUE(finished.last().at(0).toBool());
    EXPECT_TRUE(view->accountStatus().isEmpty());
    EXPECT_TRUE(view->signInOverlayStatus().isEmpty());
    EXPECT_TRUE(view->settingsReportStatus().isEmpty());

    // Another outcome in the account status line is not the report's to take away.
    view->setAccountStatus(u"已退出登录"_s);
    view->sendDiagnosticReport(false);
    ASSERT_TRUE(reports(6));
    EXPECT_EQ(view->accountStatus(), u"已退出登录"_s);
}

} // namespace
} // namespace velliper

namespace velliper {
namespace {

// Gives each entry a fresh id, so two calls with the same text yield separate records, which is
// what the merge test needs. Everything not set here, the trigger included, keeps the default of
// DictionaryEntry.
std::shared_ptr<DictionaryEntry> customPhrase(const QString& text)
{
    auto entry = std::make_shared<DictionaryEntry>();
    entry->id = QUuid::createUuid();
    entry->phraseText = text;
    entry->source = u"app"_s;
    return entry;
}

// The window's own fingerprint and merge, with the snapshot requests and sync passes logged.
ShellServices realDictionaryServices(QStringList& log)
{
    // Fingerprint and merge stay as the defaults provide them. The callbacks keep a reference to
    // the log, so it has to outlive the view: the tests declare it first. The memory snapshot is
    // not replaced, so it never shows up in the log.
    ShellServices services = defaultShellServices();
    services.isSignedIn = [] { return false; };
    services.rewriteDictionarySnapshot = [&log] { log.append(u"dictionarySnapshot"_s); };
    services.startSyncPass = [&log](const QString&) { log.append(u"sync"_s); };
    services.standardDefaults = &UserDefaults::standard();
    return services;
}

// The shell's own fingerprint and merge against the real object store, on the background pool.
TEST(ShellDictionaryWork, AnEditFiresTheShellOnceAndDuplicatesAreMerged)
{
    QStringList log;
    ShellServices services = realDictionaryServices(log);
    HostAppView view(std::move(services));
    const auto idle = [&] {
        QCoreApplication::processEvents();
        return test::waitUntil([&] { return !view.dictionaryWorkPending(); });
    };
    // The first fingerprint has to be taken before the edit. Otherwise the edit would already be
    // part of the first value, which fires nothing.
    ASSERT_TRUE(idle());

    const QUuid id = QUuid::createUuid();
    // Saved under a known id, so that the end of the test can tell which of the two records was
    // kept.
    DictionaryPhraseStore::upsertCustomPhrase(id, u"qiaolan"_s, u"桥岚"_s, 1, 0, false, u"app"_s,
                                              false);
    // The sync is the last step after a change, so once it is logged the snapshot request is there
    // too.
    ASSERT_TRUE(test::waitUntil([&] { return log.contains(u"sync"_s); }));
    ASSERT_TRUE(idle());
    // The merge leaves no entry here because it is the real one. The sync is asked for although
    // isSignedIn returns false: this step does not depend on the account.
    EXPECT_EQ(log, (QStringList {u"dictionarySnapshot"_s, u"sync"_s}));

    // A second record of the same word: merged away, and the merge's own save is one more
    // change.
    log.clear();
    {
        ModelContext context(SharedDictionaryModel::container());
        auto twin = customPhrase(u"桥岚"_s);
        // Text and trigger now equal those of the first record; the id is a new one.
        twin->trigger = u"qiaolan"_s;
        context.insert(twin);
        context.save();
    }
    ASSERT_TRUE(test::waitUntil([] { return DictionaryEntriesQuery::fetchAll({}).size() == 1; }));
    // One sync for the inserted twin and one for the save by which the merge removes it.
    ASSERT_TRUE(test::waitUntil([&] { return log.count(u"sync"_s) == 2; }));
    ASSERT_TRUE(idle());
    // Checked again once the work is idle: the check after the merge's own save must find nothing
    // more to merge, or the view would keep triggering itself.
    EXPECT_EQ(log.count(u"sync"_s), 2);
    EXPECT_EQ(DictionaryEntriesQuery::fetchAll({}).front().id, id)
        << "the higher-priority record survives";
}

// With a large dictionary and the window closed, as the program keeps its view model, a burst of
// saves made elsewhere (a sync, the hotword learner) costs the main thread no read of the store:
// the fingerprint and the merge run on the pool. The bound is far above what handling their
// outcome takes and far below what one read of the store takes on the main thread.
TEST(ShellDictionaryWork, ASaveBurstWithABigDictionaryNeverBlocksTheMainThread)
{
    constexpr int kWords = 5000;
    {
        ModelContext context(SharedDictionaryModel::container());
        // The number makes every text different, so the merge finds no duplicates among the
        // entries.
        for (int i = 0; i < kWords; ++i)
            context.insert(customPhrase(u"词条%1"_s.arg(i)));
        context.save();
    }
    QElapsedTimer timer;
    timer.start();
    ASSERT_EQ(DictionaryEntriesQuery::fetchAll({}).size(), size_t(kWords));
    // Sets the limit at the end to this machine's speed: a read of 400 ms allows gaps below 200
    // ms, while a read of 300 ms or less gives the floor of 150 ms.
    const qint64 oneReadMs = timer.elapsed();

    QStringList log;
    ShellServices services = realDictionaryServices(log);
    // Created after the timed read, which would otherwise count as a gap, and before the view, so
    // that the view's own start is measured as well.
    test::EventLoopWatchdog watchdog;
    HostAppView view(std::move(services));
    view.dictionaryModel();
    view.windowClosed();
    // The first fingerprint must be finished before the burst, so that the saves register as a
    // change.
    ASSERT_TRUE(test::waitUntil([&] { return !view.dictionaryWorkPending(); }, 30000));

    // Written by the saver thread and polled by the main thread, hence atomic.
    std::atomic<bool> saved = false;
    // Saves from a thread of its own, with a new context for each word, so the cost of saving does
    // not fall on the main thread that is being measured.
    std::thread saver([&saved] {
        for (int i = 0; i < 10; ++i) {
            ModelContext context(SharedDictionaryModel::container());
            context.insert(customPhrase(u"新词%1"_s.arg(i)));
            context.save();
        }
        saved = true;
    });
    // The main thread has to keep handling events while the saver runs. Calling join() straight
    // away would block it and show up as a gap of its own.
    ASSERT_TRUE(test::waitUntil([&] { return saved.load(); }, 30000));
    saver.join();
    // Saves that come close together may be joined into one check, so the number of syncs is open;
    // at least one must follow.
    ASSERT_TRUE(test::waitUntil([&] { return log.contains(u"sync"_s); }, 30000));
    ASSERT_TRUE(test::waitUntil([&] { return !view.dictionaryWorkPending(); }, 30000));
    // Half a read: the machine's load stretches both alike.
    EXPECT_LT(watchdog.longestGap(),
              std::chrono::milliseconds(std::max<qint64>(150, oneReadMs / 2)))
        << "one read of the store takes " << oneReadMs << " ms here";
}

} // namespace
} // namespace velliper
