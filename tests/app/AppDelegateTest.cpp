// The launch sequence: the hotkey start rule over sign-in, microphone and accessibility, its
// bounded retry, the fallback window, the input-method command mode and termination.
#include "app/AppDelegate.h"

#include "FakePermissionProbes.h"
#include "account/AccountSessionKeys.h"
#include "app/PermissionsManager.h"
#include "platform/UserDefaults.h"
#include "support/LogCapture.h"
#include "support/TestEnvironment.h"

#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace velliper {
namespace {

using Status = MicrophoneAuthorizationStatus;

class FakeSession final : public DictationSession
{
public:
    // Takes the next scripted result, or alwaysStarts once the script is used up. With results
    // {false, false, false} and alwaysStarts true, calls one to three fail and the fourth
    // succeeds.
    bool startHotkey() override
    {
        ++starts;
        bool result = alwaysStarts;
        if (!results.empty()) {
            result = results.front();
            results.pop_front();
        }
        // A failed start leaves a hotkey that already runs running; stopHotkey is what clears the
        // flag.
        running = running || result;
        return result;
    }
    void stopHotkey() override
    {
        ++stops;
        running = false;
        // Runs after the counter and the flag have changed, so the hook sees a stopped session.
        // The check matters because calling an empty std::function throws.
        if (onStop)
            onStop();
    }
    bool isHotkeyRunning() const override { return running; }
    bool isDictationUnderWay() const override { return false; }
    void shutdownForTermination() override { ++shutdowns; }
    void showStatusItem() override
    {
        ++trayShows;
        // Keeps the number of starts made so far, which lets a test prove afterwards that the
        // launch check came before the tray item.
        startsBeforeTray = starts;
    }

    std::deque<bool> results;
    std::function<void()> onStop;
    bool alwaysStarts = true;
    bool running = false;
    int starts = 0;
    int stops = 0;
    int shutdowns = 0;
    int trayShows = 0;
    // -1 means the tray item was never shown, which 0, shown before any start, could not tell
    // apart.
    int startsBeforeTray = -1;
};

class AppDelegateTest : public ::testing::Test
{
protected:
    // The baseline grants microphone and accessibility. Tests change the probes after this and
    // before they launch.
    void SetUp() override
    {
        probes->mic = Status::Authorized;
        probes->trusted = true;
    }

    // Builds a delegate wired to the fixture. The manager is replaced on each call and the
    // delegate is given a raw pointer to it, so an earlier delegate must be gone before the next
    // call.
    std::unique_ptr<AppDelegate> makeDelegate(QStringList arguments = {u"velliper"_s})
    {
        PermissionsManager::Configuration permissionConfiguration;
        permissionConfiguration.probes = probes;
        permissions = std::make_unique<PermissionsManager>(permissionConfiguration);

        AppDelegate::Configuration configuration;
        configuration.arguments = arguments;
        configuration.permissions = permissions.get();
        // The script is copied when the session is made, so a later change to the fixture's
        // results or alwaysStarts does not reach it. After launch a test changes
        // session->alwaysStarts instead.
        configuration.makeDictationSession = [this] {
            auto made = std::make_unique<FakeSession>();
            made->results = results;
            made->alwaysStarts = alwaysStarts;
            // Ownership goes to the caller with the return value. This pointer only observes and
            // is not to be used once the session has been destroyed.
            session = made.get();
            return made;
        };
        configuration.isSignedIn = [this] { return signedIn; };
        // The handler is kept so that setSignedIn can call it directly. The returned token is
        // empty because the fixture has nothing to unsubscribe.
        configuration.observeSignIn = [this](std::function<void()> handler) {
            signInHandler = std::move(handler);
            return std::shared_ptr<void>();
        };
        configuration.isMainWindowVisible = [this] { return windowVisible; };
        configuration.showFallbackMainWindow = [this] { ++fallbackWindows; };
        // Looked up through the fixture when it is called, whereas describeFailure on the next
        // line is copied now and must be set before makeDelegate.
        configuration.installInputMethod = [this] { install(); };
        configuration.describeInstallFailure = describeFailure;
        configuration.openKeyboardSettings = [this] { ++keyboardSettings; };
        configuration.closeAllWindows = [this] { ++windowsClosed; };
        configuration.quit = [this](int status) {
            ++quits;
            exitStatus = status;
        };
        // Short times keep the tests quick, but the waits below depend on them: 20 retries of 5 ms
        // take about 100 ms, a 120 ms spin outlasts the 30 ms window delay, and a 400 ms spin
        // outlasts the 300 ms watchdog.
        configuration.fallbackWindowDelay = 30ms;
        configuration.hotkeyRetryInterval = 5ms;
        configuration.commandModeWatchdog = 300ms;
        return std::make_unique<AppDelegate>(configuration);
    }

    // Changes the probe, then has the manager read it again. makeDelegate must have run first,
    // since permissions is null until then. Tests run the event loop afterwards before they expect
    // the delegate to react.
    void setHotkeyInput(bool available)
    {
        probes->hotkeyInput = available;
        permissions->refresh(true);
    }

    // The value is set before the handler runs, because the delegate asks isSignedIn for the
    // current state. The tests expect the effect as soon as this returns, without an event loop
    // turn.
    void setSignedIn(bool value)
    {
        signedIn = value;
        signInHandler();
    }

    // Shared with the manager's configuration, so a probe changed after construction is still seen
    // by the manager.
    std::shared_ptr<test::FakeProbes> probes = std::make_shared<test::FakeProbes>();
    std::unique_ptr<PermissionsManager> permissions;
    FakeSession* session = nullptr;
    std::deque<bool> results;
    bool alwaysStarts = true;
    bool signedIn = true;
    std::function<void()> signInHandler;
    bool windowVisible = true;
    int fallbackWindows = 0;
    std::function<void()> install = [] {};
    std::function<QString(std::exception_ptr)> describeFailure;
    int keyboardSettings = 0;
    int windowsClosed = 0;
    int quits = 0;
    // Starts at a value that neither outcome uses: success quits with 0 and failure with 1.
    int exitStatus = -1;
};

struct LaunchCase
{
    // Becomes the suffix of the generated test name, so it must be unique and made of characters
    // that GoogleTest accepts there.
    const char* name;
    bool signedIn;
    bool microphone;
    bool hotkeyInput;
    std::deque<bool> starts; // results of the first attempts, then success
    int startsAtLaunch; // synchronous, from the launch check, before the tray item shows
    bool running; // once the first value and the retry have run
};

class LaunchTableTest : public AppDelegateTest, public ::testing::WithParamInterface<LaunchCase>
{
};

TEST_P(LaunchTableTest, StartsTheHotkeyWhenTheRuleHolds)
{
    const LaunchCase& c = GetParam();
    // The inputs are set before the launch, since the launch check reads them synchronously.
    signedIn = c.signedIn;
    probes->mic = c.microphone ? Status::Authorized : Status::Denied;
    probes->hotkeyInput = c.hotkeyInput;
    results = c.starts;
    test::LogCapture log;
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->starts, c.startsAtLaunch);
    EXPECT_EQ(session->trayShows, 1);
    // Equal counts show that the launch check had finished when the tray item appeared.
    EXPECT_EQ(session->startsBeforeTray, c.startsAtLaunch);

    // The result is ignored on purpose. In the cases that never run, the condition stays false
    // until the time is up, and the expectations below decide.
    test::waitUntil([&] { return !delegate->isHotkeyRetryRunning() && session->running; }, 1000);
    EXPECT_EQ(session->running, c.running);
    EXPECT_FALSE(delegate->isHotkeyRetryRunning());
    if (!c.running) {
        EXPECT_EQ(session->starts, 0);
    }
    // Once the launch's own later check has run too.
    test::spinEventLoop(20);
    // One message per successful start: the later check must not report a hotkey that already
    // runs, and failed attempts must not be reported as started.
    EXPECT_EQ(log.messages().filter(u"hotkey started"_s).size(), c.running ? 1 : 0)
        << log.messages().join(u'\n').toStdString();
}

// In RetriedUntilItStarts the launch check uses up the first false, hence one start at launch. Two
// more attempts fail and the fourth succeeds.
INSTANTIATE_TEST_SUITE_P(
    Table, LaunchTableTest,
    ::testing::Values(
        LaunchCase {"AllGranted", true, true, true, {}, 1, true},
        // The sound server may not have answered yet at launch: the key does not wait for it.
        LaunchCase {"NoMicrophone", true, false, true, {}, 1, true},
        LaunchCase {"SignedOut", false, true, true, {}, 0, false},
        LaunchCase {"NoX11Input", true, true, false, {}, 0, false},
        LaunchCase {"RetriedUntilItStarts", true, true, true, {false, false, false}, 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

// With an empty script and alwaysStarts false, each attempt fails, so the retry ends by its own
// limit: 1 + 1 + 20 = 22 starts.
TEST_F(AppDelegateTest, RetryGivesUpAfterTwentyTicksAndStartsAfreshOnTheNextTrigger)
{
    alwaysStarts = false;
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    EXPECT_TRUE(delegate->isHotkeyRetryRunning());
    ASSERT_TRUE(test::waitUntil([&] { return !delegate->isHotkeyRetryRunning(); }, 3000));
    // The launch check, the first value (joins the running retry) and 20 ticks.
    EXPECT_EQ(session->starts, 22);
    // The count is back at zero after giving up, so the next trigger has its full number of tries.
    EXPECT_EQ(delegate->hotkeyRetryCount(), 0);

    setHotkeyInput(false);
    // Lets the delegate handle the loss before the input returns, so that the return is a change
    // of its own.
    test::spinEventLoop(20);
    setHotkeyInput(true);
    ASSERT_TRUE(test::waitUntil([&] { return delegate->isHotkeyRetryRunning(); }, 1000));
    EXPECT_LE(delegate->hotkeyRetryCount(), 20);
    session->alwaysStarts = true;
    EXPECT_TRUE(test::waitUntil([&] { return session->running; }, 1000));
    EXPECT_FALSE(delegate->isHotkeyRetryRunning());
}

TEST_F(AppDelegateTest, X11InputLostStopsTheHotkeyAndRegainedStartsIt)
{
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(session->running);
    // Lets the first value after launch be handled, so that the stop below comes from the lost
    // input.
    test::spinEventLoop(20);

    setHotkeyInput(false);
    ASSERT_TRUE(test::waitUntil([&] { return !session->running; }, 1000));
    setHotkeyInput(true);
    EXPECT_TRUE(test::waitUntil([&] { return session->running; }, 1000));
}

// The hotkey needs XInput 2 only: an accessibility bus that is off, or whose answer is late, at
// launch or later, leaves it running.
TEST_F(AppDelegateTest, TheAccessibilityBusNeverStopsTheHotkey)
{
    probes->trusted = false;
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(session->running) << "started by the launch check without accessibility";
    probes->trusted = true;
    permissions->refresh(true);
    probes->trusted = false;
    permissions->refresh(true);
    // Checked first because the next line calls it, and an empty function would throw.
    ASSERT_TRUE(probes->accessibilityChanged);
    probes->accessibilityChanged();
    test::spinEventLoop(50);
    EXPECT_TRUE(session->running);
    // A stop followed by a quick restart would leave running true; the count catches it.
    EXPECT_EQ(session->stops, 0);
}

TEST_F(AppDelegateTest, SigningInLaterStartsTheHotkeyAndSigningOutStopsIt)
{
    signedIn = false;
    // Failing starts keep the retry alive long enough for signing out to interrupt it.
    alwaysStarts = false;
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    test::spinEventLoop(20);
    ASSERT_EQ(session->starts, 0);

    setSignedIn(true);
    EXPECT_EQ(session->starts, 1);
    EXPECT_TRUE(delegate->isHotkeyRetryRunning());

    setSignedIn(false);
    EXPECT_FALSE(delegate->isHotkeyRetryRunning()) << "signing out ends the retry";
    EXPECT_GE(session->stops, 1);

    session->alwaysStarts = true;
    setSignedIn(true);
    EXPECT_TRUE(session->running);
    setSignedIn(false);
    EXPECT_FALSE(session->running);
}

// Leaves isSignedIn and observeSignIn unset, so the delegate's own defaults are tested against the
// stored account key. The manager is declared before the delegate and therefore outlives it.
TEST_F(AppDelegateTest, SignInStateIsTheAccountKey)
{
    probes->trusted = true;
    PermissionsManager::Configuration permissionConfiguration;
    permissionConfiguration.probes = probes;
    PermissionsManager manager(permissionConfiguration);
    FakeSession* made = nullptr;
    AppDelegate::Configuration configuration;
    configuration.permissions = &manager;
    configuration.makeDictationSession = [&made] {
        auto session = std::make_unique<FakeSession>();
        made = session.get();
        return session;
    };
    configuration.isMainWindowVisible = [] { return true; };
    AppDelegate delegate(configuration);
    delegate.applicationDidFinishLaunching();
    test::spinEventLoop(20);
    ASSERT_FALSE(made->running);

    AccountSessionKeys::currentUserID.set(u"user-1"_s);
    EXPECT_TRUE(test::waitUntil([&] { return made->running; }, 2000));
    // Tests the sign-out and also takes the key out of the store again, so it does not stay behind
    // for later tests.
    AccountSessionKeys::currentUserID.remove();
    EXPECT_TRUE(test::waitUntil([&] { return !made->running; }, 2000));
}

TEST_F(AppDelegateTest, FallbackWindowOnlyWhenNoneIsOnScreen)
{
    for (const bool visible : {true, false}) {
        windowVisible = visible;
        fallbackWindows = 0;
        auto delegate = makeDelegate();
        delegate->applicationDidFinishLaunching();
        EXPECT_EQ(fallbackWindows, 0) << "not before the delay";
        test::spinEventLoop(120);
        EXPECT_EQ(fallbackWindows, visible ? 0 : 1);
    }
}

TEST_F(AppDelegateTest, TerminationStopsTheHotkeyAndTheSession)
{
    // Keeps the retry running, so that termination has a timer to end as well as a session.
    alwaysStarts = false;
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(delegate->isHotkeyRetryRunning());
    EXPECT_FALSE(delegate->applicationShouldTerminateAfterLastWindowClosed());
    delegate->applicationWillTerminate();
    EXPECT_FALSE(delegate->isHotkeyRetryRunning());
    EXPECT_EQ(session->shutdowns, 1);
    EXPECT_GE(session->stops, 1);
    const int starts = session->starts;
    // Losing and regaining the input starts the hotkey in a live delegate; here it must do
    // nothing. The 30 ms spin covers about six retry intervals.
    setHotkeyInput(false);
    setHotkeyInput(true);
    test::spinEventLoop(30);
    EXPECT_EQ(session->starts, starts) << "nothing starts after termination";
}

// The hotkey's X11 thread may end the program when it stops after the X server went: a setting
// changed just before is written first.
TEST_F(AppDelegateTest, TerminationWritesTheSettingsBeforeTheHotkeyStops)
{
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    ASSERT_NE(session, nullptr);
    UserDefaults& settings = UserDefaults::standard();
    // Empty until the hotkey stops, which tells a stop that never came from one that saw no
    // writes.
    std::optional<quint64> writesAtStop;
    session->onStop = [&] { writesAtStop = settings.fileWriteCount(); };
    const quint64 writesBefore = settings.fileWriteCount();
    // Coalesced: its own save comes a quarter of a second later.
    ASSERT_TRUE(settings.set(u"termination.lastChange"_s, u"chosen"_s));
    delegate->applicationWillTerminate();
    ASSERT_TRUE(writesAtStop.has_value());
    EXPECT_GT(*writesAtStop, writesBefore) << "the hotkey stopped before the settings were written";
}

TEST_F(AppDelegateTest, CommandModeInstallsOpensTheSettingsAndQuits)
{
    auto delegate = makeDelegate({u"velliper"_s, u"--enable-input-method"_s});
    test::LogCapture log;
    delegate->applicationDidFinishLaunching();
    EXPECT_TRUE(delegate->isInCommandMode());
    EXPECT_EQ(windowsClosed, 1);
    ASSERT_TRUE(test::waitUntil([&] { return quits == 1; }, 2000));
    EXPECT_EQ(exitStatus, 0);
    EXPECT_EQ(keyboardSettings, 1);
    EXPECT_EQ(session, nullptr) << "no session in command mode";
    // Longer than both the watchdog and the fallback window delay, so either would have shown
    // itself by now.
    test::spinEventLoop(400);
    EXPECT_EQ(fallbackWindows, 0);
    EXPECT_EQ(quits, 1) << "the watchdog does not quit twice";
    EXPECT_TRUE(log.contains(u"桥岚输入法输入源已安装"_s));
}

// The failure is said in the words the configuration gives, or else the error's own, and the
// process ends with status 1.
TEST_F(AppDelegateTest, CommandModeFailureQuitsWithAFailureWithoutOpeningTheSettings)
{
    install = [] { throw Error(u"NSCocoaErrorDomain"_s, 4, u"找不到组件"_s); };
    // The undescribed round comes first because describeFailure stays set once assigned. quits and
    // exitStatus are reset for each round; keyboardSettings is not, so its zero covers both
    // rounds.
    for (const bool described : {false, true}) {
        SCOPED_TRACE(described ? "described" : "the error's own message");
        quits = 0;
        exitStatus = -1;
        if (described)
            describeFailure = [](std::exception_ptr) { return u"没有找到配套输入法"_s; };
        auto delegate = makeDelegate({u"--enable-input-method"_s});
        test::LogCapture log;
        delegate->applicationDidFinishLaunching();
        ASSERT_TRUE(test::waitUntil([&] { return quits == 1; }, 2000));
        EXPECT_EQ(exitStatus, 1);
        EXPECT_EQ(keyboardSettings, 0);
        const QString said = described ? u"没有找到配套输入法"_s : u"找不到组件"_s;
        EXPECT_TRUE(log.contains(u"桥岚输入法输入源安装失败: "_s + said)) << said.toStdString();
    }
}

TEST_F(AppDelegateTest, CommandModeWatchdogQuitsAHangingInstall)
{
    // Atomic because the install runs on another thread: the test goes on to wait for the quit
    // while this loop still blocks.
    std::atomic<bool> release {false};
    install = [&release] {
        while (!release)
            std::this_thread::sleep_for(5ms);
    };
    auto delegate = makeDelegate({u"--enable-input-method"_s});
    test::LogCapture log;
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(test::waitUntil([&] { return quits == 1; }, 2000));
    EXPECT_EQ(exitStatus, 1);
    EXPECT_TRUE(log.contains(u"桥岚输入法输入源启用超时"_s));
    // The install is released only after the watchdog has quit, and the delegate is destroyed
    // right after. The spin gives the 5 ms polling loop time to end while the flag it refers to
    // still exists.
    release = true;
    delegate.reset();
    test::spinEventLoop(50);
    EXPECT_EQ(keyboardSettings, 0) << "the delegate is gone when the install ends";
}

// The match is exact and case-sensitive, and a value after an equals sign spoils it.
TEST(AppDelegateArguments, OnlyTheWholeArgumentCounts)
{
    EXPECT_TRUE(AppDelegate::isInputMethodCommand({u"velliper"_s, u"--enable-input-method"_s}));
    EXPECT_FALSE(AppDelegate::isInputMethodCommand({u"--enable-input-method=1"_s}));
    EXPECT_FALSE(AppDelegate::isInputMethodCommand({u"--Enable-Input-Method"_s}));
    EXPECT_FALSE(AppDelegate::isInputMethodCommand({u"velliper"_s}));
}

} // namespace
} // namespace velliper
