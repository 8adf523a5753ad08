// The permission manager over fake desktop probes: refresh spacing, the coalesced microphone
// request, the accessibility request and its follow-up, settings candidates and polling.
#include "app/PermissionsManager.h"

#include "FakePermissionProbes.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/NamedCases.h"
#include "support/TestEnvironment.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>
#include <optional>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace velliper {
namespace {

using Status = MicrophoneAuthorizationStatus;
using test::FakeProbes;

// Each pane is written as the program and its arguments joined by a space, the same form that
// SettingsCandidate::describe() gives.
const QString kSoundPane = u"gnome-control-center sound"_s;
const QString kAccessPane = u"gnome-control-center universal-access"_s;

// The test and the manager hold the same probes, so a value set on `probes` after creation is what
// the manager finds at its next read. Two kinds of time are in play: the manual clock moves only
// through advance() and governs the spacing of unforced refreshes, while polls and the follow-up
// fire as the event loop runs, with the clock standing still.
class PermissionsManagerTest : public ::testing::Test
{
protected:
    // The manager reads both permissions while it is constructed, so a test sets its starting
    // probe values before calling this. Values set later stay unseen until a refresh, a poll tick,
    // an activation or an announced change.
    std::unique_ptr<PermissionsManager> makeManager()
    {
        PermissionsManager::Configuration configuration;
        configuration.probes = probes;
        configuration.clock = &clock;
        // The short intervals keep the waits in milliseconds. Tests that spin the loop for a fixed
        // time rely on them: 150 ms has to span several 40 ms ticks, and 100 ms has to outlast the
        // 30 ms follow-up.
        configuration.pollInterval = 40ms;
        configuration.accessibilityFollowUp = 30ms;
        // An empty desktop name gives the default candidate order, GNOME first, so the expected
        // panes do not depend on the desktop that runs the tests.
        configuration.currentDesktop = QString();
        return std::make_unique<PermissionsManager>(configuration);
    }

    // Runs a request without blocking the test, which can then look at the manager while the
    // request is still open. The task is taken by value so that it lives in this coroutine's own
    // frame. `result` must stay valid until the task ends; it is empty until then, which tells
    // "not finished" from "finished with false".
    static QCoro::Task<> collect(QCoro::Task<bool> task, std::optional<bool>* result)
    {
        *result = co_await std::move(task);
    }

    std::shared_ptr<FakeProbes> probes = std::make_shared<FakeProbes>();
    // The manager gets this clock's address. As a fixture member it outlives the managers, which
    // are locals of the test bodies.
    test::ManualClock clock;
};

TEST_F(PermissionsManagerTest, ReadsBothAtCreationAndSpacesUnforcedRefreshes)
{
    probes->mic = Status::Authorized;
    probes->trusted = true;
    auto manager = makeManager();
    EXPECT_TRUE(manager->micGranted());
    EXPECT_TRUE(manager->accessibilityGranted());
    // The spies are attached after creation, so the initial read is not among their counts.
    QSignalSpy micChanges(manager.get(), &PermissionsManager::micGrantedChanged);
    QSignalSpy refreshes(manager.get(), &PermissionsManager::refreshed);

    probes->mic = Status::Denied;
    // 4.9 s after the read at creation is still inside the 5 s interval, so the denied microphone
    // goes unnoticed.
    clock.advance(4.9);
    manager->refresh(false);
    EXPECT_TRUE(manager->micGranted()) << "an unforced refresh within 5 s changes nothing";
    EXPECT_EQ(refreshes.count(), 0);

    // 5.1 s have now passed since creation. This also shows that the ignored refresh did not
    // restart the interval, for only 0.2 s have passed since that one.
    clock.advance(0.2);
    manager->refresh(false);
    EXPECT_FALSE(manager->micGranted());
    ASSERT_EQ(micChanges.count(), 1);
    EXPECT_EQ(micChanges.at(0).at(0).toBool(), false);

    // The clock has not moved since the last read, so only the force flag can let this refresh
    // through. The status is still denied, hence a second announcement but no second change.
    manager->refresh(true);
    EXPECT_EQ(refreshes.count(), 2) << "every effective refresh is announced";
    EXPECT_EQ(micChanges.count(), 1) << "only a change is a change";
}

TEST_F(PermissionsManagerTest, AuthorizedMicrophoneOpensItsSettingsOnlyWhenAsked)
{
    probes->mic = Status::Authorized;
    auto manager = makeManager();

    // waitFor runs the event loop until the task ends, so the checks below see the finished
    // request. With access already there and no wish for the settings, no candidate is even tried.
    EXPECT_TRUE(QCoro::waitFor(manager->requestMic(false)));
    EXPECT_TRUE(probes->tried.isEmpty());
    EXPECT_FALSE(manager->isMicrophonePolling());

    EXPECT_TRUE(QCoro::waitFor(manager->requestMic(true)));
    EXPECT_EQ(probes->opened, QStringList {kSoundPane});
    EXPECT_TRUE(manager->isMicrophonePolling());
    EXPECT_TRUE(test::waitUntil([&] { return !manager->isMicrophonePolling(); }, 2000))
        << "the poll stops at its first tick";
    EXPECT_EQ(probes->prompts, 0);
}

TEST_F(PermissionsManagerTest, MissingMicrophoneOpensTheSoundSettingsAndPollsUntilOneAppears)
{
    // Denied, unlike NotDetermined, leaves no question to put to the user, so the request goes
    // straight to the settings and ends with false.
    probes->mic = Status::Denied;
    auto manager = makeManager();
    test::LogCapture log;

    EXPECT_FALSE(QCoro::waitFor(manager->requestMic(false)));
    EXPECT_EQ(probes->prompts, 0) << "nothing to ask the desktop";
    ASSERT_FALSE(probes->opened.isEmpty());
    EXPECT_EQ(probes->opened.first(), kSoundPane);
    EXPECT_TRUE(manager->isMicrophonePolling());
    EXPECT_FALSE(manager->isMicRequestPending());

    // About three 40 ms ticks pass here, each finding the microphone still denied, which shows
    // that a tick without success does not end the poll.
    test::spinEventLoop(150);
    EXPECT_TRUE(manager->isMicrophonePolling()) << "polls until the device shows up";
    probes->mic = Status::Authorized;
    EXPECT_TRUE(test::waitUntil([&] { return manager->micGranted(); }, 2000));
    EXPECT_TRUE(test::waitUntil([&] { return !manager->isMicrophonePolling(); }, 2000));
    EXPECT_TRUE(log.contains(u"microphoneRefreshPolling observed authorized"_s));
}

TEST_F(PermissionsManagerTest, OverlappingMicrophoneRequestsShareOnePrompt)
{
    for (const bool grant : {true, false}) {
        SCOPED_TRACE(grant);
        // Fresh probes for each round bring the prompt count and the opened list back to their
        // start. They must be in place before makeManager(), which hands the current pointer to
        // the manager.
        probes = std::make_shared<FakeProbes>();
        probes->mic = Status::NotDetermined;
        probes->grantOnPrompt = grant;
        auto manager = makeManager();
        test::LogCapture log;

        std::optional<bool> first;
        std::optional<bool> second;
        // The call runs up to the point where it waits for the prompt's answer and then returns,
        // so the request is already pending on the next line and the second call meets it.
        collect(manager->requestMic(false), &first);
        EXPECT_TRUE(manager->isMicRequestPending());
        collect(manager->requestMic(true), &second);
        ASSERT_TRUE(test::waitUntil([&] { return first && second; }, 3000));

        EXPECT_EQ(probes->prompts, 1);
        EXPECT_EQ(*first, grant);
        EXPECT_EQ(*second, grant);
        EXPECT_EQ(manager->micGranted(), grant);
        EXPECT_FALSE(manager->isMicRequestPending());
        EXPECT_TRUE(log.contains(u"requestMic coalesced existing request"_s));
        // A refused prompt sends the user to the settings and polls; the joiner's flag is ignored.
        EXPECT_EQ(probes->opened.isEmpty(), grant);
        EXPECT_EQ(manager->isMicrophonePolling(), !grant);
    }
}

TEST_F(PermissionsManagerTest, MicrophoneRequestOutlivingItsManagerEndsFalse)
{
    // The prompt's answer is still to come when the manager goes, so the request is left waiting
    // at that moment.
    probes->mic = Status::NotDetermined;
    auto manager = makeManager();
    std::optional<bool> result;
    collect(manager->requestMic(false), &result);
    // The waiting coroutine has to notice that its manager is gone and end with false. A request
    // that never ended would leave `result` empty and run into the timeout.
    manager.reset();
    ASSERT_TRUE(test::waitUntil([&] { return result.has_value(); }, 3000));
    EXPECT_FALSE(*result);
}

TEST_F(PermissionsManagerTest, UntrustedAccessibilityPromptsThenOpensSettingsIfStillOff)
{
    auto manager = makeManager();
    manager->requestAccessibility(false);
    EXPECT_EQ(probes->accessibilityPrompts, 1);
    EXPECT_TRUE(manager->isAccessibilityPolling());
    // No event loop has run since the request, so the 30 ms follow-up cannot have fired yet.
    EXPECT_TRUE(probes->opened.isEmpty()) << "the settings wait for the follow-up";
    ASSERT_TRUE(test::waitUntil([&] { return !probes->opened.isEmpty(); }, 2000));
    EXPECT_EQ(probes->opened, QStringList {kAccessPane});

    // Access is switched on only after the settings have opened. The poll begun by the request is
    // still running and is what picks the change up.
    probes->trusted = true;
    EXPECT_TRUE(test::waitUntil([&] { return manager->accessibilityGranted(); }, 2000));
    EXPECT_TRUE(test::waitUntil([&] { return !manager->isAccessibilityPolling(); }, 2000));
}

TEST_F(PermissionsManagerTest, PromptThatSwitchesAccessibilityOnOpensNothing)
{
    probes->promptEnables = true;
    auto manager = makeManager();
    QSignalSpy changes(manager.get(), &PermissionsManager::accessibilityGrantedChanged);
    manager->requestAccessibility(false);
    EXPECT_TRUE(test::waitUntil([&] { return manager->accessibilityGranted(); }, 2000));
    // The wait outlasts the 30 ms follow-up, so settings opened by mistake would show up in the
    // check below.
    test::spinEventLoop(100);
    EXPECT_TRUE(probes->opened.isEmpty());
    EXPECT_FALSE(manager->isAccessibilityPolling());
    EXPECT_EQ(changes.count(), 1);
}

TEST_F(PermissionsManagerTest, TrustedAccessibilityOpensSettingsOnlyWhenAsked)
{
    probes->trusted = true;
    auto manager = makeManager();
    manager->requestAccessibility(false);
    EXPECT_EQ(probes->accessibilityPrompts, 0);
    EXPECT_TRUE(probes->tried.isEmpty());
    EXPECT_FALSE(manager->isAccessibilityPolling());

    manager->requestAccessibility(true);
    EXPECT_EQ(probes->accessibilityPrompts, 0);
    EXPECT_EQ(probes->opened, QStringList {kAccessPane});
    // Access is already on, so the poll started along with the settings ends without any change to
    // the probes.
    EXPECT_TRUE(test::waitUntil([&] { return !manager->isAccessibilityPolling(); }, 2000));
}

TEST_F(PermissionsManagerTest, SettingsCandidatesAreTriedInOrderUntilOneOpens)
{
    probes->mic = Status::Authorized;
    auto manager = makeManager();

    // Only the sixth of the seven sound candidates can start, so the five before it are tried and
    // fail, and the seventh is never reached.
    probes->installed = {u"pavucontrol"_s};
    manager->openMicrophoneSettings();
    EXPECT_EQ(probes->tried,
              (QStringList {kSoundPane, u"systemsettings kcm_pulseaudio"_s,
                            u"kcmshell5 kcm_pulseaudio"_s, u"cinnamon-settings sound"_s,
                            u"mate-volume-control --page=input"_s, u"pavucontrol --tab=4"_s}));
    EXPECT_EQ(probes->opened, QStringList {u"pavucontrol --tab=4"_s});
    EXPECT_FALSE(manager->microphoneSettingsUnavailable());

    probes->installed.clear();
    // Emptied so that the size compared below counts the accessibility candidates alone.
    probes->tried.clear();
    test::LogCapture log;
    manager->openAccessibilitySettings();
    EXPECT_EQ(probes->tried.size(), accessibilitySettingsCandidates().size());
    EXPECT_TRUE(log.contains(u"openSettings failed for all candidates"_s));
    EXPECT_FALSE(manager->isAccessibilityPolling()) << "opening the page alone starts no poll";
}

// The sound settings of the desktop in use are tried first; then the others, in their order.
struct DesktopCase : test::NamedCase
{
    // Both an empty value and one that no candidate belongs to, such as Hyprland, leave the
    // default order.
    QString currentDesktop;
    QString first;
};

using SoundSettingsOrder = ::testing::TestWithParam<DesktopCase>;

TEST_P(SoundSettingsOrder, TheDesktopsOwnComesFirst)
{
    const QList<SettingsCandidate> candidates
        = microphoneSettingsCandidates(GetParam().currentDesktop);
    // Asserted rather than expected, because first() below must not be called on an empty list.
    ASSERT_EQ(candidates.size(), 7);
    EXPECT_EQ(candidates.first().describe(), GetParam().first);
    QStringList programs;
    for (const SettingsCandidate& candidate : candidates)
        programs.append(candidate.program);
    // Putting the desktop's own candidate first must move it, not copy it: a copy would leave
    // fewer than seven distinct programs among the seven entries.
    programs.removeDuplicates();
    EXPECT_EQ(programs.size(), 7) << "each program once";
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, SoundSettingsOrder,
    ::testing::Values(DesktopCase {{"None"}, {}, u"gnome-control-center sound"_s},
                      DesktopCase {
                          {"UbuntuGnome"}, u"ubuntu:GNOME"_s, u"gnome-control-center sound"_s},
                      DesktopCase {{"Kde"}, u"KDE"_s, u"systemsettings kcm_pulseaudio"_s},
                      DesktopCase {{"Xfce"}, u"XFCE"_s, u"pavucontrol --tab=4"_s},
                      DesktopCase {{"Cinnamon"}, u"X-Cinnamon"_s, u"cinnamon-settings sound"_s},
                      DesktopCase {{"Mate"}, u"MATE"_s, u"mate-volume-control --page=input"_s},
                      DesktopCase {{"LxqtLowerCase"}, u"lxqt"_s, u"pavucontrol-qt"_s},
                      DesktopCase {{"Unknown"}, u"Hyprland"_s, u"gnome-control-center sound"_s}),
    test::CaseName {});

TEST_F(PermissionsManagerTest, NoSoundSettingsToOpenIsKnownUntilTheMicrophoneComes)
{
    auto manager = makeManager();
    QSignalSpy unavailable(manager.get(),
                           &PermissionsManager::microphoneSettingsUnavailableChanged);
    EXPECT_EQ(manager->soundSettingsPackageToInstall(), QString());
    probes->installed.clear();
    manager->openMicrophoneSettings();
    EXPECT_TRUE(manager->microphoneSettingsUnavailable());
    EXPECT_EQ(manager->soundSettingsPackageToInstall(), u"pavucontrol"_s);
    EXPECT_TRUE(manager->isMicrophonePolling()) << "a microphone plugged in is still seen";
    EXPECT_EQ(unavailable.count(), 1);

    // The poll notices the microphone, and the grant withdraws the "unavailable" state. That is
    // the second change signal, after the one from the failed opening.
    probes->mic = Status::Authorized;
    EXPECT_TRUE(test::waitUntil([&] { return manager->micGranted(); }, 2000));
    EXPECT_FALSE(manager->microphoneSettingsUnavailable());
    EXPECT_EQ(manager->soundSettingsPackageToInstall(), QString());
    EXPECT_EQ(unavailable.count(), 2);
}

TEST_F(PermissionsManagerTest, BecomingActiveReadsBothAgain)
{
    auto manager = makeManager();
    probes->mic = Status::Authorized;
    probes->trusted = true;
    clock.advance(1); // within the passive interval: only the activation reads again
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_FALSE(manager->micGranted());
    // Emitting the signal stands in for a real window activation. The manager reads within the
    // emit, so the checks follow without running the event loop.
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_TRUE(manager->micGranted());
    EXPECT_TRUE(manager->accessibilityGranted());
}

// The desktop's answer is cached: a change it announces is taken up at once, without a poll.
TEST_F(PermissionsManagerTest, AnAnnouncedAccessibilityChangeIsReadAtOnce)
{
    auto manager = makeManager();
    ASSERT_FALSE(manager->accessibilityGranted());
    ASSERT_TRUE(probes->accessibilityChanged) << "the manager follows the desktop's answer";
    QSignalSpy changes(manager.get(), &PermissionsManager::accessibilityGrantedChanged);
    probes->trusted = true;
    // Calls the callback the manager installed in the probes. Neither the clock nor the event loop
    // moves before the check, so the read is immediate and not held back by the 5 s spacing.
    probes->accessibilityChanged();
    EXPECT_TRUE(manager->accessibilityGranted());
    EXPECT_EQ(changes.count(), 1);
    EXPECT_FALSE(manager->isAccessibilityPolling());
}

} // namespace
} // namespace velliper
