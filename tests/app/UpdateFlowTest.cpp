// The update flow: states, the once-per-version prompt, the install hand-off, the failure
// messages and the telemetry, against the https stand-in with a fake desktop.
#include "app/UpdateFlow.h"

#include "UpdateFixtures.h"
#include "core/UsageTelemetry.h"
#include "support/PrintQString.h"
#include "support/TestEnvironment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace velliper {
namespace {

using State = UpdateCheckState;

// Answers from flags and records what it was asked. By default it declines the prompt and the
// installer opens. A test shares the object with the flow, so it can change a flag even after the
// flow has been made.
class FakeDesktop final : public UpdateDesktop
{
public:
    bool confirmUpdate(const QString& version, bool installs) override
    {
        prompts.append(version);
        promptInstalls = installs;
        return acceptPrompt;
    }
    bool openPackage(const QString& packagePath) override
    {
        packages.append(packagePath);
        return installerOpens;
    }
    bool openUrl(const QUrl& url) override
    {
        urls.append(url);
        return true;
    }
    void terminate() override { ++terminations; }

    bool acceptPrompt = false;
    bool installerOpens = true;
    bool promptInstalls = false;
    QStringList prompts;
    QStringList packages;
    QList<QUrl> urls;
    int terminations = 0;
};

// The recorded events "<event> <key>=<value>..." with the attributes of `keys`.
QStringList events(const QStringList& keys = {u"source"_s, u"result"_s, u"phase"_s})
{
    // Lines come out in queue order, and attributes in the order of `keys`, with absent ones left
    // out. An install event has no result, for example, so the default keys give
    // "mac_update_install source=update_prompt phase=download_started".
    QStringList lines;
    const QJsonArray queue
        = QJsonDocument::fromJson(UsageTelemetry::shared().diagnosticEventsForExport()).array();
    for (const QJsonValue& value : queue) {
        const QJsonObject event = value.toObject();
        QString line = event.value(u"event_type"_s).toString();
        const QJsonObject attributes = event.value(u"attributes"_s).toObject();
        for (const QString& key : keys) {
            if (attributes.contains(key))
                line += u' ' + key + u'=' + attributes.value(key).toString();
        }
        lines.append(line);
    }
    return lines;
}

class UpdateFlowTest : public ::testing::Test
{
protected:
    std::unique_ptr<UpdateFlow> makeFlow()
    {
        UpdateFlow::Configuration configuration;
        configuration.client = fixture.clientConfiguration();
        configuration.desktop = desktop;
        // Kept short so that tests waiting for terminate() finish quickly. The failure test spins
        // for 100 ms, twice this delay, to show that no termination was scheduled.
        configuration.terminationDelay = 50ms;
        return std::make_unique<UpdateFlow>(configuration);
    }

    test::ReleaseFixture fixture {u"2.0"_s};
    std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
};

// The same release is checked from several sources in turn. "settings" finds it without prompting,
// "appear" prompts once, and later checks stay quiet until the feed moves on to 2.1.
TEST_F(UpdateFlowTest, OffersEachVersionOnceFromAppearOrActiveOnly)
{
    fixture.serve(fixture.manifest(u"2.0"_s), fixture.package);
    auto flow = makeFlow();

    QCoro::waitFor(flow->refreshUpdateInfo(u"settings"_s));
    EXPECT_EQ(flow->state(), State::Available);
    EXPECT_TRUE(desktop->prompts.isEmpty()) << "the settings page never prompts";

    QCoro::waitFor(flow->refreshUpdateInfo(u"appear"_s));
    EXPECT_EQ(desktop->prompts, QStringList {u"2.0"_s});
    EXPECT_TRUE(desktop->promptInstalls);
    EXPECT_EQ(lastPromptedUpdateVersionKey.value(), u"2.0"_s);

    QCoro::waitFor(flow->refreshUpdateInfo(u"active"_s));
    QCoro::waitFor(flow->refreshUpdateInfo(u"appear"_s));
    EXPECT_EQ(desktop->prompts.size(), 1) << "declined, and still not offered again";
    EXPECT_TRUE(flow->hasUpdate());

    // Only the announced version changes; the link still leads to the 2.0 package, which does no
    // harm because the prompt is declined and nothing is downloaded.
    fixture.serve(fixture.manifest(u"2.1"_s), fixture.package);
    QCoro::waitFor(flow->refreshUpdateInfo(u"active"_s));
    EXPECT_EQ(desktop->prompts, (QStringList {u"2.0"_s, u"2.1"_s}));
    // The first event belongs to the "settings" check at the top of the test.
    EXPECT_EQ(events({u"source"_s, u"result"_s}).first(),
              u"mac_update_check source=settings result=available"_s);
}

TEST_F(UpdateFlowTest, NothingNewerOrAFailedCheckForgetsTheRelease)
{
    fixture.serve(fixture.manifest(u"2.0"_s), fixture.package);
    auto flow = makeFlow();
    QCoro::waitFor(flow->refreshUpdateInfo(u"settings_task"_s));
    ASSERT_TRUE(flow->hasUpdate());

    // 0.9 is below the 1.0.0 the client configuration gives as the running version, so the check
    // ends as Current and the 2.0 found before is dropped.
    fixture.serve(fixture.manifest(u"0.9"_s), fixture.package);
    QCoro::waitFor(flow->refreshUpdateInfo(u"settings_task"_s));
    EXPECT_EQ(flow->state(), State::Current);
    EXPECT_FALSE(flow->hasUpdate());

    // The release has to be found again first, or the failed check below would have nothing to
    // forget.
    fixture.serve(fixture.manifest(u"2.0"_s), fixture.package);
    QCoro::waitFor(flow->refreshUpdateInfo(u"settings_task"_s));
    // Only the feed route fails. The status 500 shows up in the event's error attribute as
    // code=-1011, but leaves no message for the user.
    fixture.service.setRoute(u"GET"_s, u"api/releases/macos/latest"_s, {.status = 500});
    QCoro::waitFor(flow->refreshUpdateInfo(u"settings_task"_s));
    EXPECT_EQ(flow->state(), State::Failed);
    EXPECT_FALSE(flow->hasUpdate());
    EXPECT_TRUE(flow->failureMessage().isEmpty()) << "a failed check is silent";
    EXPECT_EQ(events().last(), u"mac_update_check source=settings_task result=failure"_s);
    EXPECT_TRUE(events({u"error"_s}).last().contains(u"code=-1011"_s));
}

// Accepting the prompt is enough to start the installation; the test makes no install call of its
// own. The events show the change of source: the check keeps "appear", the install steps carry
// "update_prompt".
TEST_F(UpdateFlowTest, InstallHandsThePackageOverAndQuits)
{
    fixture.serve(fixture.manifest(u"2.0"_s), fixture.package);
    desktop->acceptPrompt = true;
    auto flow = makeFlow();
    QCoro::waitFor(flow->refreshUpdateInfo(u"appear"_s));
    // The hand-over goes on after the check has been awaited, and the quit waits for the
    // termination delay, so the test polls for it.
    ASSERT_TRUE(test::waitUntil([&] { return desktop->terminations == 1; }, 10000));
    EXPECT_EQ(flow->state(), State::Installing);
    ASSERT_EQ(desktop->packages.size(), 1);
    EXPECT_TRUE(desktop->packages.first().endsWith(fixture.fileName));
    EXPECT_EQ(events(),
              (QStringList {u"mac_update_check source=appear result=available"_s,
                            u"mac_update_install source=update_prompt phase=download_started"_s,
                            u"mac_update_install source=update_prompt phase=installer_opened"_s}));
}

TEST_F(UpdateFlowTest, ChecksWaitWhileADownloadRuns)
{
    // Holding the package back for 600 ms keeps the flow in Downloading long enough for a second
    // check to arrive in the middle.
    fixture.serve(fixture.manifest(u"2.0"_s), fixture.package);
    fixture.service.setRoute(u"GET"_s, u"downloads/"_s + fixture.fileName,
                             {.body = fixture.package, .delayMs = 600});
    auto flow = makeFlow();
    // install() is not awaited, unlike downloadAndInstallUpdate() in the other tests, so the test
    // can act while the download is still running. No release is known yet, so the flow has to
    // check for one itself first.
    flow->install(u"sidebar_update_button"_s);
    ASSERT_TRUE(test::waitUntil([&] { return flow->state() == State::Downloading; }, 5000));
    EXPECT_TRUE(flow->isBusy());
    // A check that really ran would add an event, so an unchanged count shows the refresh was
    // skipped and not merely without effect on the state.
    const int before = events().size();
    QCoro::waitFor(flow->refreshUpdateInfo(u"active"_s));
    EXPECT_EQ(flow->state(), State::Downloading);
    EXPECT_EQ(events().size(), before);
    // Lets the delayed download finish, which also shows that the skipped check did not disturb
    // it.
    EXPECT_TRUE(test::waitUntil([&] { return desktop->terminations == 1; }, 10000));
}

// The button's own check finds 0.9, older than the running 1.0.0, so the flow stops there: one
// check event, no install event and no request for the package.
TEST_F(UpdateFlowTest, InstallWithoutAKnownReleaseChecksFirst)
{
    fixture.serve(fixture.manifest(u"0.9"_s), fixture.package);
    auto flow = makeFlow();
    QCoro::waitFor(flow->downloadAndInstallUpdate(u"sidebar_update_button"_s));
    EXPECT_EQ(events(),
              QStringList {u"mac_update_check source=sidebar_update_button result=current"_s});
    EXPECT_EQ(fixture.service.requests(u"GET"_s, u"downloads/"_s + fixture.fileName).size(), 0);
}

struct FailureCase
{
    const char* name;
    std::function<void(test::ReleaseFixture&, FakeDesktop&)> arrange;
    const char* message;
};

class UpdateFailureTest : public UpdateFlowTest, public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P(UpdateFailureTest, ShowsTheMessageAndKeepsTheRelease)
{
    fixture.serve(fixture.manifest(u"2.0"_s), fixture.package);
    auto flow = makeFlow();
    QCoro::waitFor(flow->refreshUpdateInfo(u"settings"_s));
    // Breaks things only after the check has found the release, so the failure comes from the
    // download or the installer and never from the check.
    GetParam().arrange(fixture, *desktop);
    QCoro::waitFor(flow->downloadAndInstallUpdate(u"sidebar_update_button"_s));

    EXPECT_EQ(flow->state(), State::Failed);
    EXPECT_EQ(flow->failureMessage(), QString::fromUtf8(GetParam().message));
    EXPECT_TRUE(flow->hasUpdate()) << "the user can try again";
    EXPECT_EQ(events().last(), u"mac_update_install source=sidebar_update_button phase=failure"_s);
    test::spinEventLoop(100);
    EXPECT_EQ(desktop->terminations, 0);

    // Dismissing clears only the message; the state stays Failed and the release stays known, so a
    // retry needs no new check.
    flow->dismissFailure();
    EXPECT_TRUE(flow->failureMessage().isEmpty());
    EXPECT_EQ(flow->state(), State::Failed);
    EXPECT_TRUE(flow->hasUpdate());
}

INSTANTIATE_TEST_SUITE_P(
    Table, UpdateFailureTest,
    ::testing::Values(FailureCase {"DigestMismatch",
                                   [](auto& fixture, auto&) {
                                       // A .deb is an ar archive that begins with "!<arch>", so
                                       // byte 3 is 'r' and writing 'Z' really changes it. The
                                       // length stays the same, so the announced size still fits
                                       // and only the content is wrong. The manifest still
                                       // describes the untouched package.
                                       QByteArray tampered = fixture.package;
                                       tampered[3] = 'Z';
                                       fixture.serve(fixture.manifest(u"2.0"_s), tampered);
                                   },
                                   "安装包校验失败"},
                      FailureCase {"BadStatus",
                                   [](auto& fixture, auto&) {
                                       // Replaces the download route alone; the feed goes on
                                       // announcing the release.
                                       fixture.service.setRoute(u"GET"_s,
                                                                u"downloads/"_s + fixture.fileName,
                                                                {.status = 404});
                                   },
                                   "更新下载失败"},
                      FailureCase {"ConnectionDropped",
                                   [](auto& fixture, auto&) {
                                       // The response starts normally and the connection closes
                                       // partway through the body. The user sees the same message
                                       // as for a 404.
                                       fixture.service.setRoute(
                                           u"GET"_s, u"downloads/"_s + fixture.fileName,
                                           {.body = fixture.package,
                                            .failure
                                            = test::ScriptedResponse::Failure::CloseMidBody});
                                   },
                                   "更新下载失败"},
                      FailureCase {"InstallerRefuses",
                                   [](auto&, auto& desktop) { desktop.installerOpens = false; },
                                   "安装器打开失败"}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a public key no package can be verified, so the prompt is shown with installs false, and
// accepting it opens the feed's download page. The package is never requested, the state stays
// Available and the program keeps running.
TEST_F(UpdateFlowTest, WithoutASigningKeyTheDownloadPageOpensInstead)
{
    fixture.serve(fixture.manifest(u"2.0"_s), fixture.package);
    desktop->acceptPrompt = true;
    UpdateFlow::Configuration configuration;
    configuration.client = fixture.clientConfiguration();
    // Cleared on a configuration built by hand, since makeFlow() would pass on the fixture's key.
    configuration.client.signingPublicKey.clear();
    configuration.desktop = desktop;
    UpdateFlow flow(configuration);

    QCoro::waitFor(flow.refreshUpdateInfo(u"appear"_s));
    ASSERT_TRUE(test::waitUntil([&] { return !desktop->urls.isEmpty(); }, 5000));
    EXPECT_FALSE(desktop->promptInstalls);
    EXPECT_EQ(desktop->urls, QList<QUrl> {QUrl(u"https://velliper.example/download"_s)});
    EXPECT_TRUE(desktop->packages.isEmpty());
    EXPECT_EQ(fixture.service.requests(u"GET"_s, u"downloads/"_s + fixture.fileName).size(), 0);
    EXPECT_EQ(flow.state(), State::Available);
    EXPECT_EQ(desktop->terminations, 0);
}

} // namespace
} // namespace velliper
