/*
 * Checks how the main window's view follows the account, without loading any QML. The tests script
 * the account routes, call the same entry points the shell would, such as windowAppeared() and
 * settingsPageAppeared(), and wait for asynchronous answers to show in the view's state. Delayed
 * answers expose the order of events: what must not have happened yet is checked while a request
 * is still running.
 */
#include "AccountUiFixture.h"
#include "ui/account/AccountFlow.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

namespace velliper {
namespace {

using namespace Qt::StringLiterals;
using test::jsonAnswer;

// The quota numbers have to agree: 28800 monthly + 0 bonus - 0 consumed leaves 28800.
constexpr char kProfile[]
    = R"({"user_id":"u-1","phone_number":"13800138000","sync_custom_settings_enabled":true,)"
      R"("monthly_quota_seconds":28800,"bonus_quota_seconds":0,"consumed_quota_seconds":0,)"
      R"("remaining_quota_seconds":28800})";

// The main window's account as the shell drives it: refreshes, the signed-in state, the
// settings page's task.
class AccountWindowTest : public ::testing::Test
{
protected:
    test::AccountWindow window;
    // Filled by the fake update flow, which is given a pointer to it.
    QStringList log;
};

TEST_F(AccountWindowTest, TheSettingsPageChecksForUpdatesAfterTheProfileRefresh)
{
    window.account.signIn();
    test::ScriptedResponse slow = jsonAnswer(200, kProfile);
    // Leaves time to see that the log is still empty right after the page appears.
    slow.delayMs = 200;
    window.account.service().setRouteSequence("GET", "api/account/me",
                                              {slow, jsonAnswer(500, "{}")});
    // Has to come before make(), which copies the update flow into the view's services.
    window.updates = std::make_shared<test::FakeUpdateFlow>(&log);
    HostAppView* view = window.make();

    view->settingsPageAppeared();
    EXPECT_TRUE(log.isEmpty()) << "the update check waits for the profile";
    ASSERT_TRUE(test::waitUntil([&] { return !log.isEmpty(); }));
    EXPECT_TRUE(view->account()->hasProfile());
    EXPECT_EQ(log, QStringList {u"update.refresh(settings_task)"_s});

    // A failed refresh is followed by the update check too.
    log.clear();
    // This second visit gets the 500 answer, the next in the sequence.
    view->settingsPageAppeared();
    ASSERT_TRUE(test::waitUntil([&] { return !log.isEmpty(); }));
    EXPECT_EQ(view->accountStatus(), u"账号信息拉取失败"_s);
    EXPECT_TRUE(view->account()->hasProfile()) << "the earlier profile stays";
}

TEST_F(AccountWindowTest, TheWindowRefreshesTheProfileWhenItAppears)
{
    window.account.signIn();
    window.account.service().setRoute("GET", "api/account/me", jsonAnswer(200, kProfile));
    HostAppView* view = window.make();
    view->windowAppeared();
    EXPECT_TRUE(test::waitUntil([&] { return view->account()->hasProfile(); }));
    // Exactly one request, so appearing doesn't fetch the profile twice.
    EXPECT_EQ(window.account.sent("GET", "api/account/me").size(), 1);
}

TEST_F(AccountWindowTest, SignInAndSignOutFromTheSheetMoveTheOverlay)
{
    window.account.service().setRoute("POST", "api/auth/password-login",
                                      jsonAnswer(200, test::authPayload("a", "r")));
    window.account.service().setRoute("GET", "api/account/me", jsonAnswer(200, kProfile));
    // Nobody is signed in, so the view asks for the overlay from the start, before any window
    // event.
    HostAppView* view = window.make();
    EXPECT_EQ(view->accountOverlayRaw(), u"signIn"_s);
    view->closeSignInOverlay();
    EXPECT_EQ(view->accountOverlayRaw(), u"none"_s);

    AccountFlow& flow = *view->account()->flow();
    flow.setIdentifier(u"13800138000"_s);
    flow.setPassword(u"password-1"_s);
    // Runs on the account's own flow and returns when the sign-in has ended, so the checks need no
    // waiting. One accepted sign-in starts one sync pass.
    QCoro::waitFor(flow.runPasswordLogin());
    EXPECT_TRUE(view->isSignedIn());
    EXPECT_EQ(view->accountStatus(), u"登录成功"_s);
    EXPECT_EQ(window.syncPasses, 1);

    view->account()->signOutAccount();
    EXPECT_FALSE(view->isSignedIn());
    EXPECT_TRUE(view->accountStatus().isEmpty());
    // The overlay stays closed until the window comes back while still signed out.
    EXPECT_EQ(view->accountOverlayRaw(), u"none"_s);
    // The view reports signed out at once, but the session store may empty later. The window must
    // not come back before that, as it is to find no user.
    ASSERT_TRUE(test::waitUntil([&] { return !window.account.session.provider->currentUserID(); }));
    view->windowAppeared();
    EXPECT_EQ(view->accountOverlayRaw(), u"signIn"_s);
}

TEST_F(AccountWindowTest, EachOverlayShowingStartsAFreshFlow)
{
    HostAppView* view = window.make();
    // Both flows get the same owner, so a fresh start can't come from a change of owner.
    QObject owner;
    AccountFlow* first = view->createSignInFlow(&owner);
    first->setIdentifier(u"13800138000"_s);
    first->setStatus(u"请输入至少8位密码"_s);
    AccountFlow* second = view->createSignInFlow(&owner);
    EXPECT_TRUE(second->identifier().isEmpty());
    EXPECT_TRUE(second->status().isEmpty());
    EXPECT_EQ(second->step(), AccountAuthStep::Identifier);
    EXPECT_EQ(second->owner(), AccountFlowOwner::Overlay);
}

TEST_F(AccountWindowTest, ASignInEndingAfterTheOverlayClosedStillReachesTheWindow)
{
    test::ScriptedResponse slow = jsonAnswer(200, test::authPayload("a", "r"));
    slow.delayMs = 300;
    window.account.service().setRoute("POST", "api/auth/password-login", slow);
    window.account.service().setRoute("GET", "api/account/me", jsonAnswer(200, kProfile));
    HostAppView* view = window.make();
    auto overlay = std::make_unique<QObject>();
    // A QPointer turns null when its object is deleted, which lets the test watch how long the
    // flow lives without touching freed memory.
    QPointer<AccountFlow> flow = view->createSignInFlow(overlay.get());
    flow->setIdentifier(u"13800138000"_s);
    flow->setPassword(u"password-1"_s);
    // Only starts the call and returns, so the overlay can be destroyed while the answer is 300 ms
    // away.
    flow->passwordLogin();
    overlay.reset();
    // Lets queued events run first, so that a deletion they cause would show in the check below.
    QCoreApplication::processEvents();
    ASSERT_FALSE(flow.isNull()) << "kept while its call runs";

    EXPECT_TRUE(test::waitUntil([&] { return view->isSignedIn(); }));
    // Once the call has ended nothing holds the flow any more, and it has to go away by itself.
    EXPECT_TRUE(test::waitUntil([&] { return flow.isNull(); }));
    EXPECT_TRUE(test::waitUntil([&] { return view->account()->hasProfile(); }));
}

} // namespace
} // namespace velliper
