/*
 * Drives the sign-in overlay with real X input and checks that a password login reaches the
 * session, the service and the view. The test scripts the service, shows the window, then
 * alternates between sending input and waiting for the overlay's flow object to reflect it. Input
 * passes through the X server and arrives later, so each step must be seen to land before the next
 * begins.
 */
#include "AccountUiFixture.h"
#include "support/X11TestInput.h"
#include "ui/account/AccountFlow.h"

#include <QGuiApplication>
#include <QTest>

#include <gtest/gtest.h>

namespace velliper {
namespace {

using namespace Qt::StringLiterals;
using test::jsonAnswer;

// Signing in through the overlay on the test session's X server, typed and clicked with XTest as
// a user would, against the account service's stand-in.
class AccountDesktop : public ::testing::Test
{
protected:
    // XTest works in screen coordinates, so the item's centre is mapped to global ones. A missing
    // item is reported with EXPECT, because ASSERT cannot be used in a function that returns a
    // value; the null point then tells click to stop.
    QPoint centreOf(const QString& objectName)
    {
        QQuickItem* item = window.item(objectName);
        EXPECT_NE(item, nullptr) << objectName.toStdString();
        if (!item)
            return {};
        return item->mapToGlobal(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }

    // An ASSERT here leaves only this helper, not the test that called it. The failure is
    // recorded, and the test runs on to its own next check.
    void click(const QString& objectName)
    {
        const QPoint target = centreOf(objectName);
        ASSERT_FALSE(target.isNull());
        input.click(target);
    }

    // Clicks a field and waits until it has the keyboard focus.
    void focusField(const QString& objectName)
    {
        click(objectName);
        QQuickItem* field = window.item(objectName);
        ASSERT_NE(field, nullptr);
        // The field wraps the item that really edits, exposed as its "input" property. That inner
        // item receives the active focus, so it is the one to watch.
        auto* editor = field->property("input").value<QQuickItem*>();
        ASSERT_NE(editor, nullptr);
        ASSERT_TRUE(test::waitUntil([&] { return editor->hasActiveFocus(); }))
            << objectName.toStdString() << " did not take the focus";
    }

    // Letters and digits: their keysyms are their ASCII codes.
    void type(const char* text)
    {
        // Returns without waiting for the keys to arrive. Callers wait until the flow holds the
        // whole text.
        for (const char* c = text; *c; ++c)
            input.tap(static_cast<unsigned long>(*c));
    }

    test::X11TestInput input;
    test::AccountWindow window;
};

TEST_F(AccountDesktop, SignInWithThePasswordThroughTheOverlay)
{
    ASSERT_EQ(QGuiApplication::platformName(), u"xcb"_s) << "needs the test session's X server";
    ASSERT_TRUE(input.isOpen());
    test::StandInService& service = window.account.service();
    // This reply names login_with_password as the next step, which takes the flow to its Password
    // step. All routes are set before the view is made, so even an early request finds its answer.
    service.setRoute("POST", "api/auth/account-lookup",
                     jsonAnswer(200,
                                R"({"exists":true,"credential_kind":"phone",)"
                                R"("password_available":true,"next_step":"login_with_password"})"));
    service.setRoute("POST", "api/auth/password-login",
                     jsonAnswer(200, test::authPayload("issued-access", "issued-refresh")));
    service.setRoute(
        "GET", "api/account/me",
        jsonAnswer(200,
                   R"({"user_id":"u-1","phone_number":"13800138000",)"
                   R"("sync_custom_settings_enabled":true,"monthly_quota_seconds":28800,)"
                   R"("bonus_quota_seconds":0,"consumed_quota_seconds":0,)"
                   R"("remaining_quota_seconds":28800})"));
    HostAppView* view = window.make();
    window.load();
    window.scene.window().setPosition(20, 20);
    window.scene.window().requestActivate();
    // Clicks are aimed by the window's place on the screen, so the move must have taken effect
    // first.
    ASSERT_TRUE(
        test::waitUntil([&] { return window.scene.window().position() == QPoint(20, 20); }));
    // requestActivate only asks for activation, and the wait above checks just the position. The
    // pause gives the request time to be handled.
    QTest::qWait(200);
    ASSERT_EQ(view->accountOverlayRaw(), u"signIn"_s);
    QQuickItem* overlay = window.item(u"signInOverlay"_s);
    ASSERT_NE(overlay, nullptr);
    auto* flow = overlay->property("flow").value<AccountFlow*>();
    ASSERT_NE(flow, nullptr);

    focusField(u"identifierField"_s);
    type("13800138000");
    // Waits for all eleven digits, so that the button is not clicked on a partial number.
    ASSERT_TRUE(test::waitUntil([&] { return flow->identifier() == u"13800138000"_s; }))
        << flow->identifier().toStdString();
    click(u"continueButton"_s);
    ASSERT_TRUE(test::waitUntil([&] { return flow->step() == AccountAuthStep::Password; }));
    // Draws the new step before the password field's centre is measured for the click.
    window.scene.render();

    focusField(u"passwordField"_s);
    type("secret123");
    ASSERT_TRUE(test::waitUntil([&] { return flow->password() == u"secret123"_s; }));
    // Return in the password field signs in, as "登录" does.
    input.tap(0xff0d); // XK_Return
    // The overlay closes only after the login has been answered, hence the longer limit. On a
    // timeout the flow's status is printed.
    ASSERT_TRUE(test::waitUntil([&] { return view->accountOverlayRaw() == u"none"_s; }, 15000))
        << flow->status().toStdString();
    EXPECT_TRUE(view->isSignedIn());
    EXPECT_EQ(window.account.session.provider->currentUserID(), u"u-1"_s);
    const auto login = service.requests("POST", "api/auth/password-login");
    // Return must submit exactly once.
    ASSERT_EQ(login.size(), 1);
    EXPECT_EQ(test::bodyObject(login[0]).value("password").toString(), u"secret123"_s);
    // The host refreshes the profile after the overlay's sign-in.
    EXPECT_TRUE(test::waitUntil([&] { return view->account()->hasProfile(); }, 15000));
    EXPECT_EQ(view->account()->phoneNumber(), u"13800138000"_s);
}

} // namespace
} // namespace velliper
