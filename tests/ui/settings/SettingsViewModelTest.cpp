/*
 * Drives the settings page's view model through its public calls and checks the state, texts and
 * signals it answers with. The fixture builds the services a page needs, and its fields are both
 * the script those services read and the record of what they did, so a case changes a field, calls
 * the page and compares. Some work, such as installing and accepting suggestions, ends on another
 * thread; those cases wait for a signal or a status text before they look at the result. Helpers
 * that write suggestion files need a store, which exists only once the services have been built.
 */
#include "SettingsFakes.h"
#include "core/NetworkFallbackClient.h"
#include "core/RouteState.h"
#include "foundation/FileLock.h"
#include "foundation/Paths.h"
#include "inputmethod/TypingMemoryStore.h"
#include "inputmethod/TypingMemorySuggestion.h"
#include "platform/UserDefaults.h"
#include "support/EventLoopWatchdog.h"
#include "support/NamedCases.h"
#include "support/NetworkTestSupport.h"
#include "support/TestEnvironment.h"
#include "ui/settings/SettingsView.h"
#include "ui/settings/XdgAutostartLoginItem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace velliper {
namespace {

using namespace Qt::StringLiterals;

// The settings page's view model over a scripted login item, the real typing memory store in
// the case's own folders, and the route chooser of two stand-in routes.
class SettingsViewModelTest : public ::testing::Test
{
protected:
    // Builds a fresh set of services on each call and points `store` at the newest typing memory
    // store. The lambdas capture `this` and the clock is passed by address, so a page made from
    // the result must not outlive the fixture. Pages made in the body of a case end before it.
    SettingsServices services()
    {
        SettingsServices s;
        s.routes = routes.chooser;
        s.loginItem = loginItem;
        TypingMemoryStore::Dependencies memory;
        // Runs on the pool while the page waits for it.
        memory.acceptSuggestionsIntoDictionary
            = [this](const std::vector<TypingMemorySuggestion>& suggestions) {
                  for (const TypingMemorySuggestion& suggestion : suggestions)
                      accepted << suggestion.text;
              };
        // A stub that does nothing, so clearing in these cases is about the store's own files and
        // no learned composition memory is touched.
        memory.clearLearnedCompositionMemory = [](const QString&) {};
        s.typingMemory = std::make_shared<TypingMemoryStore>(memory);
        store = s.typingMemory;
        // Read through the lambda at each call, so a case can change `installState` after the page
        // is made and see when the page asks again.
        s.installState = [this] { return installState; };
        // Fails or succeeds by the flag. The state becomes Installed only on success, so after a
        // failure the page still reads whatever state the case had set.
        s.installInputMethod = [this] {
            if (installFails)
                throw Error(u"MacInputMethodInstaller.TISRegisterInputSource"_s, 1);
            installState = InputMethodInstallState::Installed;
        };
        s.installFailureSummary = [](std::exception_ptr) { return u"安装失败：注册"_s; };
        s.openInputSourceSettings = [this] { opened << u"input-source-settings"_s; };
        s.openUrl = [this](const QUrl& url) { opened << url.toString(); };
        // The base has a path of its own, "/v2", so the footer case can tell whether a legal link
        // is appended to that path or replaces it.
        s.apiBaseURL = QUrl(u"https://api.example.com/v2"_s);
        s.shortVersion = u"2.0"_s;
        s.clock = &routes.clock;
        return s;
    }

    // Each call gives a new page over the same login item, install state and defaults. Two calls
    // in one case therefore show what survives from one page to the next, while the text a page
    // keeps for itself starts empty.
    std::unique_ptr<SettingsView> make() { return std::make_unique<SettingsView>(services()); }

    // Writes pending suggestions where the store will look for them. Call it after `make()` or
    // `services()`, since `store` is null before that. The whole file is replaced, and a page
    // already made sees the new count once `appear()` has run. A failed open ends this helper
    // only, not the calling case.
    void writeSuggestions(const QList<std::pair<QString, QString>>& triggerAndText)
    {
        QJsonArray list;
        for (const auto& [trigger, text] : triggerAndText) {
            TypingMemorySuggestion suggestion;
            suggestion.trigger = trigger;
            suggestion.text = text;
            suggestion.count = 3;
            suggestion.firstSeenAt = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
            suggestion.lastSeenAt = suggestion.firstSeenAt;
            // Only the trigger and text differ between entries; all of them carry the suggested
            // status, so each one counts as pending.
            suggestion.status = QString::fromUtf16(TypingMemorySuggestion::kSuggested);
            list.append(suggestion.toJson());
        }
        const QString path = *store->suggestionsFilePath();
        // The folder may not exist yet in a case's fresh folders, and opening a file for writing
        // does not create its parents.
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(list).toJson());
    }

    test::TwoRoutes routes;
    // Shared with the page, so a case can script the next failure or change the status while the
    // page is alive.
    std::shared_ptr<test::FakeLoginItem> loginItem = std::make_shared<test::FakeLoginItem>();
    // Null until `services()` runs, then the store of the latest call. Cases use it to find the
    // files the page works on.
    std::shared_ptr<TypingMemoryStore> store;
    InputMethodInstallState installState = InputMethodInstallState::NotInstalled;
    bool installFails = false;
    // Records the input source settings and opened links in one list, in call order, so comparing
    // the whole list also proves that nothing else was opened.
    QStringList opened;
    // Appended to on the pool thread. Read it only after the page has shown its result, when the
    // accepting pass is over.
    QStringList accepted;
};

// ---- route card

TEST_F(SettingsViewModelTest, ChoosingAPolicyStoresItOnceAndAProbeRefreshesTheLatencies)
{
    auto view = make();
    EXPECT_EQ(view->routePolicy(), APIRoutePolicy::Automatic);
    // Row 0 is automatic, row 1 the primary route and row 2 the global one; the checks below rely
    // on this order.
    const QVariantList before = view->routeLatencies();
    EXPECT_EQ(before.at(1).toMap().value(u"latencyText"_s), u"—"_s) << "nothing measured yet";

    view->selectRoutePolicy(u"global"_s);
    EXPECT_EQ(view->routePolicy(), APIRoutePolicy::Global);
    // Read from the defaults rather than the page, to show that the choice was stored and not only
    // displayed.
    EXPECT_EQ(UserDefaults::appGroupOrStandard().string(RouteStateKeys::routePolicy.key()),
              u"global"_s);
    // Made after the first selection, so it counts only what the repeated and the unknown policy
    // cause. An unknown name must leave the policy alone rather than fall back to a default.
    QSignalSpy policyChanges(view.get(), &SettingsView::routePolicyChanged);
    view->selectRoutePolicy(u"global"_s);
    view->selectRoutePolicy(u"nonsense"_s);
    EXPECT_EQ(policyChanges.count(), 0) << "the selected policy again changes nothing";

    // Back to automatic: a probe runs, and its notification refreshes the card.
    routes.primary.setRoute(u"GET"_s, u"healthz"_s, {200, {}, "ok"});
    // The global route answers, but with 503. Such an answer gives no latency, so row 2 keeps its
    // dash and faint tone while row 1, which got 200, shows a time in ms.
    routes.global.setRoute(u"GET"_s, u"healthz"_s, {503, {}, "down"});
    QSignalSpy latencies(view.get(), &SettingsView::routeLatenciesChanged);
    view->selectRoutePolicy(u"automatic"_s);
    EXPECT_EQ(UserDefaults::appGroupOrStandard().string(RouteStateKeys::routePolicy.key()),
              u"automatic"_s);
    // The probe ends later through the event loop; reading the rows straight after the selection
    // would find the old ones.
    ASSERT_TRUE(latencies.wait(10000));
    const QVariantList after = view->routeLatencies();
    EXPECT_TRUE(after.at(1).toMap().value(u"latencyText"_s).toString().endsWith(u" ms"_s));
    EXPECT_EQ(after.at(1).toMap().value(u"tone"_s), u"faster"_s);
    EXPECT_EQ(after.at(2).toMap().value(u"latencyText"_s), u"—"_s);
    EXPECT_EQ(after.at(2).toMap().value(u"tone"_s), u"faint"_s);
    EXPECT_EQ(after.at(0).toMap().value(u"latencyText"_s), QString()) << "automatic has no line";
}

// ---- launch at login

struct LaunchCase : test::NamedCase
{
    LoginItemStatus status;
    // Whether the switch shows as on. It stands for what the user asked for, so it is also true
    // while approval is pending.
    bool switchOn;
    // Whether the page asks the user to approve the item, which is so for RequiresApproval alone.
    bool hint;
};

// The parameter interface is added beside the fixture because `TestWithParam` brings in its own
// `::testing::Test` base, and the fixture already has one.
class LaunchAtLogin : public SettingsViewModelTest, public ::testing::WithParamInterface<LaunchCase>
{
};

TEST_P(LaunchAtLogin, SwitchAndHintFollowTheStatus)
{
    // Set before the page is made, so the test covers the status read at construction.
    loginItem->current = GetParam().status;
    auto view = make();
    EXPECT_EQ(view->launchAtLoginRequested(), GetParam().switchOn);
    EXPECT_EQ(view->launchAtLoginNeedsApproval(), GetParam().hint);
}

// One row for each of four statuses. RequiresApproval is the row where switch and hint are both
// on; NotFound looks the same as NotRegistered here.
INSTANTIATE_TEST_SUITE_P(
    Table, LaunchAtLogin,
    ::testing::Values(LaunchCase {{"NotRegistered"}, LoginItemStatus::NotRegistered, false, false},
                      LaunchCase {{"Enabled"}, LoginItemStatus::Enabled, true, false},
                      LaunchCase {
                          {"RequiresApproval"}, LoginItemStatus::RequiresApproval, true, true},
                      LaunchCase {{"NotFound"}, LoginItemStatus::NotFound, false, false}),
    test::CaseName());

TEST_F(SettingsViewModelTest, LaunchAtLoginFailuresShowTheirTextAndTheSwitchFallsBack)
{
    auto view = make();
    // The fake refuses the next change. The text depends on the direction that was tried: turning
    // on and turning off each have their own, and both are checked in this case.
    loginItem->failNext = true;
    view->setLaunchAtLoginEnabled(true);
    EXPECT_EQ(view->launchAtLoginError(), u"开启失败，请重试"_s);
    EXPECT_FALSE(view->launchAtLoginRequested()) << "the re-read status";

    loginItem->failNext = false;
    // The status the fake takes on after a successful registration: the request is accepted but
    // the user still has to approve it, so the switch is on together with the hint.
    loginItem->afterRegister = LoginItemStatus::RequiresApproval;
    view->setLaunchAtLoginEnabled(true);
    EXPECT_TRUE(view->launchAtLoginError().isEmpty()) << "a later attempt clears the text";
    EXPECT_TRUE(view->launchAtLoginRequested());
    EXPECT_TRUE(view->launchAtLoginNeedsApproval());
    view->openLoginItemSettings();
    EXPECT_EQ(loginItem->calls.last(), u"settings"_s);

    loginItem->failNext = true;
    view->setLaunchAtLoginEnabled(false);
    EXPECT_EQ(view->launchAtLoginError(), u"关闭失败，请重试"_s);
    loginItem->failNext = false;
    view->setLaunchAtLoginEnabled(false);
    EXPECT_FALSE(view->launchAtLoginRequested());
    EXPECT_FALSE(view->launchAtLoginNeedsApproval());

    // Returning to the application re-reads the status; a new page starts without the text.
    loginItem->current = LoginItemStatus::Enabled;
    // The status was changed behind the page's back, as a user can do in the system's settings.
    // The page learns of it when the application becomes active.
    view->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_TRUE(view->launchAtLoginRequested());
    // Leaves an error text on the old page, which is still alive, so that the empty text of the
    // new page means it was not carried over.
    loginItem->failNext = true;
    view->setLaunchAtLoginEnabled(false);
    EXPECT_TRUE(make()->launchAtLoginError().isEmpty());
}

// The same switch over the real autostart item instead of the fake, so turning it on and off must
// create and delete a file.
TEST_F(SettingsViewModelTest, LaunchAtLoginWritesTheAutostartEntry)
{
    SettingsServices s = services();
    // The test program's own path is used because the item reads as not found, and refuses to
    // register, when its executable does not exist.
    auto xdg = std::make_shared<XdgAutostartLoginItem>(XdgAutostartLoginItem::Configuration {
        .entryName = u"com.example.settings-test"_s,
        .displayName = u"桥岚输入法"_s,
        .executablePath = QCoreApplication::applicationFilePath()});
    s.loginItem = xdg;
    SettingsView view(std::move(s));
    EXPECT_FALSE(view.launchAtLoginRequested());
    view.setLaunchAtLoginEnabled(true);
    EXPECT_TRUE(view.launchAtLoginRequested());
    // The path is spelled out here instead of taken from `entryPath()`, so a wrong folder or file
    // name cannot agree with itself.
    EXPECT_TRUE(
        QFileInfo::exists(paths::configHome() + u"/autostart/com.example.settings-test.desktop"_s));
    view.setLaunchAtLoginEnabled(false);
    EXPECT_FALSE(view.launchAtLoginRequested());
    EXPECT_FALSE(QFileInfo::exists(xdg->entryPath()));
}

// ---- input method and typing memory

TEST_F(SettingsViewModelTest, InstallShowsTheNewStateThenOpensTheSettings)
{
    auto view = make();
    EXPECT_EQ(view->inputMethodStateLabel(), u"未安装"_s);
    EXPECT_EQ(view->installButtonTitle(), u"安装"_s);
    QSignalSpy finished(view.get(), &SettingsView::installFinished);
    view->installInputMethod();
    // Checked before the event loop runs again: the page must show the running state within the
    // call itself, as the second click below relies on it.
    EXPECT_EQ(view->inputMethodInstallStatus(), u"安装中"_s);
    EXPECT_TRUE(view->installing());
    view->installInputMethod(); // a second click while it runs starts nothing
    ASSERT_TRUE(finished.wait(5000));
    // One signal for two clicks shows that the second one started no further installation.
    EXPECT_EQ(finished.count(), 1);
    EXPECT_FALSE(view->installing());
    EXPECT_EQ(view->inputMethodStateLabel(), u"已安装"_s);
    EXPECT_EQ(view->inputMethodInstallStatus(), u"已安装"_s);
    EXPECT_EQ(view->installButtonTitle(), u"重装"_s);
    EXPECT_EQ(opened, QStringList {u"input-source-settings"_s});

    // Changed only after the first installation has finished, because the installing lambda reads
    // these fields away from the main thread.
    installFails = true;
    installState = InputMethodInstallState::NotRegistered;
    view->installInputMethod();
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_EQ(view->inputMethodInstallStatus(), u"安装失败：注册"_s);
    // The page re-reads the state after a failure too, so the label follows NotRegistered while
    // the status line gives the failure summary.
    EXPECT_EQ(view->inputMethodStateLabel(), u"未完成"_s);
    EXPECT_EQ(opened.size(), 1) << "a failure opens nothing";
}

// The page is made afresh each time it is shown: one shown again while the earlier page's
// installation runs keeps "安装" disabled until that installation ends.
TEST_F(SettingsViewModelTest, AnInstallationOfAnEarlierPageKeepsTheButtonWaiting)
{
    // Shared between the installing thread and the test. They are captured by reference, so they
    // must outlive the installation, and `release` has to become true for it to end.
    std::atomic<bool> release = false;
    std::atomic<bool> running = false;
    std::atomic<int> passes = 0;
    SettingsServices s = services();
    s.installInputMethod = [&] {
        // Counted before `running` is set, so a test that has seen `running` also sees the pass
        // counted.
        ++passes;
        running = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Written before `running` goes false. A page that finds the installation over and then
        // reads the state gets Installed, not the old value.
        installState = InputMethodInstallState::Installed;
        running = false;
    };
    s.installInProgress = [&] { return running.load(); };
    auto first = std::make_unique<SettingsView>(s);
    first->installInputMethod();
    ASSERT_TRUE(test::waitUntil([&] { return running.load(); }));
    // Destroys the page while its installation is blocked. The installation goes on, as it holds
    // nothing of the page but only the variables above.
    first.reset(); // the user went to another page and back

    SettingsView second(s);
    // The new page did not start the installation and knows of it only through
    // `installInProgress`, which it must ask while being made.
    EXPECT_TRUE(second.installing());
    EXPECT_EQ(second.inputMethodInstallStatus(), u"安装中"_s);
    second.installInputMethod();
    EXPECT_EQ(passes, 1) << "no second pass over the running one";

    // Made before `release` is set, so the change that comes with the end of the installation
    // cannot be missed.
    QSignalSpy changed(&second, &SettingsView::inputMethodChanged);
    release = true;
    ASSERT_TRUE(test::waitUntil([&] { return !second.installing(); }));
    EXPECT_EQ(second.inputMethodStateLabel(), u"已安装"_s);
    EXPECT_EQ(second.inputMethodInstallStatus(), u"已安装"_s);
    EXPECT_GE(changed.count(), 1);
    // `release` is still true, so this pass does not block.
    second.installInputMethod();
    EXPECT_TRUE(test::waitUntil([&] { return passes == 2; })) << "free again once it ended";
}

TEST_F(SettingsViewModelTest, DeveloperModeTurningOnRereadsTheInstallState)
{
    auto view = make();
    // The page keeps the state it read when it was made, so the label below is still the old one
    // until developer mode turns on and makes it read again.
    installState = InputMethodInstallState::NeedsReinstall;
    EXPECT_EQ(view->inputMethodStateLabel(), u"未安装"_s);
    view->setDeveloperModeEnabled(true);
    EXPECT_EQ(view->inputMethodStateLabel(), u"需重装"_s);
    EXPECT_EQ(view->installButtonTitle(), u"重装"_s);
}

TEST_F(SettingsViewModelTest, ClearSaysClearedOnlyWhenTheFilesAreGone)
{
    auto view = make();
    view->setFullTextLearningEnabled(true);
    view->clearTypingMemory();
    EXPECT_EQ(view->typingMemoryActionStatus(), u"已清空"_s) << "also when there was nothing";
    EXPECT_TRUE(view->fullTextLearningEnabled()) << "clearing keeps the switch";

    // A records "file" that cannot be deleted (a folder in its place).
    const QString records = *store->recordsFilePath();
    // A folder with something inside it cannot be removed as a file, which makes the deletion fail
    // without depending on permissions.
    ASSERT_TRUE(QDir().mkpath(records + u"/blocked"_s));
    view->clearTypingMemory();
    EXPECT_EQ(view->typingMemoryActionStatus(), u"清空失败，请重试"_s);
}

TEST_F(SettingsViewModelTest, AcceptingSuggestionsReportsHowManyJoinedTheDictionary)
{
    auto view = make();
    // With no suggestions file at all the page still reports a result, and the wait shows that it
    // comes later rather than in the call.
    view->acceptTypingMemorySuggestions();
    ASSERT_TRUE(test::waitUntil([&] { return !view->typingMemoryActionStatus().isEmpty(); }));
    EXPECT_EQ(view->typingMemoryActionStatus(), u"暂无建议"_s);

    writeSuggestions({{u"qiaolan"_s, u"桥岚"_s}, {u"shuru"_s, u"输入"_s}});
    // The file was written after the page was made; `appear()` is what makes the page count the
    // pending suggestions.
    view->appear();
    EXPECT_EQ(view->pendingSuggestionCount(), 2);
    view->acceptTypingMemorySuggestions();
    view->acceptTypingMemorySuggestions(); // while the first runs: nothing more
    // The earlier answer is already a non-empty text, so this waits for a different one. The count
    // of 2, not 4, shows that the second call was ignored while the first ran.
    ASSERT_TRUE(test::waitUntil([&] { return view->typingMemoryActionStatus() != u"暂无建议"_s; }));
    EXPECT_EQ(view->typingMemoryActionStatus(), u"已加入词典 2"_s);
    EXPECT_EQ(view->pendingSuggestionCount(), 0);
    EXPECT_EQ(accepted.size(), 2);
}

// The input method holding its lock on the suggestions does not hold up the window: the page
// waits for it on the pool and accepts once it is free.
TEST_F(SettingsViewModelTest, AcceptingWaitsForTheInputMethodsLockOffTheMainThread)
{
    auto view = make();
    writeSuggestions({{u"qiaolan"_s, u"桥岚"_s}});
    // Held in an optional so that the timer below can release it by resetting, before the end of
    // the scope.
    std::optional<FileLock> inputMethod(std::in_place, *store->suggestionsFilePath() + u".lock"_s);
    ASSERT_TRUE(inputMethod->held());
    test::EventLoopWatchdog watchdog;
    view->acceptTypingMemorySuggestions();
    // The lock is held for 1500 ms, twice the 750 ms gap allowed below, so waiting for it on the
    // main thread would show. This timer also needs the event loop, so a blocked main thread would
    // delay the release itself.
    QTimer::singleShot(1500, [&] { inputMethod.reset(); });
    ASSERT_TRUE(test::waitUntil([&] { return !view->typingMemoryActionStatus().isEmpty(); }));
    EXPECT_LT(watchdog.longestGap(), std::chrono::milliseconds(750));
    EXPECT_EQ(view->typingMemoryActionStatus(), u"已加入词典 1"_s);
}

TEST_F(SettingsViewModelTest, ConsentIsAskedUntilAnsweredAndTheAnswerSetsLearning)
{
    auto view = make();
    view->appear();
    EXPECT_TRUE(view->showFullTextLearningPrompt());
    // Turning the switch on and off leaves the question open, because having answered is kept
    // apart from the learning setting.
    view->setFullTextLearningEnabled(true);
    view->setFullTextLearningEnabled(false);
    view->appear();
    EXPECT_TRUE(view->showFullTextLearningPrompt()) << "the switch does not answer the question";

    view->answerFullTextLearningPrompt(true);
    EXPECT_FALSE(view->showFullTextLearningPrompt());
    EXPECT_TRUE(view->fullTextLearningEnabled());
    EXPECT_EQ(view->typingMemoryStatusText(), u"已开"_s);
    // A second page shows that both the answer and the setting were stored, not just held by the
    // first page.
    auto next = make();
    next->appear();
    EXPECT_FALSE(next->showFullTextLearningPrompt());
    EXPECT_TRUE(next->fullTextLearningEnabled());
}

// ---- footer

TEST_F(SettingsViewModelTest, FooterVersionAndLegalLinks)
{
    auto view = make();
    EXPECT_EQ(view->versionText(), u"v2.0"_s);
    SettingsServices withoutVersion = services();
    withoutVersion.shortVersion = {};
    // The test bundle's Info.json has no short version of its own only when the key is empty.
    EXPECT_TRUE(SettingsView(withoutVersion).versionText().startsWith(u"v"_s));

    const QVariantList links = view->legalLinks();
    ASSERT_EQ(links.size(), 3);
    EXPECT_EQ(links.at(0).toMap().value(u"title"_s), u"隐私政策"_s);
    EXPECT_EQ(links.at(0).toMap().value(u"url"_s), u"https://api.example.com/v2/legal/privacy"_s);
    EXPECT_EQ(links.at(1).toMap().value(u"url"_s), u"https://api.example.com/v2/legal/terms"_s);
    EXPECT_EQ(links.at(2).toMap().value(u"url"_s), u"https://api.example.com/v2/legal/contact"_s);
    // A base without a path still gets exactly one slash between host and link.
    EXPECT_EQ(SettingsView::legalURL(QUrl(u"https://api.example.com"_s), u"legal/terms"_s),
              QUrl(u"https://api.example.com/legal/terms"_s));
    view->openLegalLink(u"legal/contact"_s);
    // A path that is not one of the page's links opens nothing, so the list below holds only the
    // contact page.
    view->openLegalLink(u"../../etc/passwd"_s);
    EXPECT_EQ(opened, QStringList {u"https://api.example.com/v2/legal/contact"_s});
}

} // namespace
} // namespace velliper
