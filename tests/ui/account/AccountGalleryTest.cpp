/*
 * Runs the account user interface in a real QML scene against scripted service answers and renders
 * its states as pictures. Most gallery tests script the routes first, then build and load the
 * window, then act through clicks found by object name or through the AccountFlow directly. A
 * render follows an action before items are looked up again, since steps, sheets and alerts create
 * and remove them. The overlay has a flow of its own, while the settings sheet works on the one
 * held by the window's account. The tests at the end check SettingsAccountSection without any
 * scene.
 */
#include "AccountUiFixture.h"
#include "ui/account/AccountFlow.h"
#include "ui/account/SettingsAccountSection.h"

#include <QJsonDocument>
#include <QTest>

#include <gtest/gtest.h>

namespace velliper {
namespace {

using namespace Qt::StringLiterals;
using test::jsonAnswer;

// The extra text is spliced in as raw JSON members, without outer braces or a leading comma.
// Passing "phone_number":"1" ends the object with ...28790,"phone_number":"1"}. The quota numbers
// agree with each other: 28800 + 0 - 10 = 28790.
QByteArray profileJson(const QByteArray& extra = {})
{
    QByteArray json = R"({"user_id":"u-1","sync_custom_settings_enabled":true,)"
                      R"("monthly_quota_seconds":28800,"bonus_quota_seconds":0,)"
                      R"("consumed_quota_seconds":10,"remaining_quota_seconds":28790)";
    // The comma goes in only with extra members, because a comma right before the closing brace
    // makes the JSON invalid.
    if (!extra.isEmpty())
        json += ',' + extra;
    return json + '}';
}

// Malformed extra text raises no error here: QJsonDocument::fromJson then gives a null document,
// and the profile is built from an empty object.
AccountProfile profile(const QByteArray& extra)
{
    return AccountProfile::fromJson(QJsonDocument::fromJson(profileJson(extra)).object());
}

// The sign-in overlay and the settings account sheet in every state a user meets, rendered in
// both appearances with long texts where the service sends them.
class AccountGallery : public ::testing::Test
{
protected:
    // Null once the overlay has left the scene or its flow property holds something else, so a
    // test asserts the result before using it.
    AccountFlow* overlayFlow()
    {
        QQuickItem* overlay = window.item(u"signInOverlay"_s);
        return overlay ? overlay->property("flow").value<AccountFlow*>() : nullptr;
    }

    // The ASSERT returns from this helper only. A missing item is recorded as a failure, but the
    // calling test goes on with its next line.
    void click(const QString& objectName)
    {
        QQuickItem* item = window.item(objectName);
        ASSERT_NE(item, nullptr) << objectName.toStdString();
        test::clickItem(window.scene, item);
    }

    // The settings page, signed out, with the sign-in overlay closed.
    void openSettingsPage()
    {
        // The order matters: make() creates the view that select() needs, and the page and size
        // are chosen before load() so that the first render already shows them. Being signed out
        // brings up the overlay, which has to be closed to reach the page beneath.
        window.make();
        window.view->select(SidebarItem::Settings);
        window.scene.window().resize(1180, 900);
        window.load();
        click(u"closeSignInOverlay"_s);
        window.scene.render();
        EXPECT_EQ(window.item(u"signInOverlay"_s), nullptr);
        // The page's one-time question about typing memory is not this area's.
        if (QQuickItem* decline = window.item(u"declineFullTextLearning"_s))
            test::clickItem(window.scene, decline);
        // Draws once more so that a dismissed question is gone before the caller looks for items.
        window.scene.render();
    }

    // Reads the button's own property for its look, which is separate from
    // QQuickItem::isEnabled(). An item that isn't in the scene counts as not drawn enabled.
    bool drawnEnabled(const QString& objectName)
    {
        QQuickItem* item = window.item(objectName);
        return item && item->property("drawnEnabled").toBool();
    }

    // The account sheet's card lies on the scrim as the other sheets' cards do: in the margin
    // around the card the window reads as it does just outside the sheet, in both appearances
    // (a pale panel of its own around the card read as the page's canvas there, undimmed).
    void expectCardOnTheScrim()
    {
        QQuickItem* sheet = window.item(u"accountSheet"_s);
        ASSERT_NE(sheet, nullptr);
        // Points in the margin's left and top bands, each with its mirror outside the sheet.
        const std::pair<QPoint, QPoint> pairs[]
            = {{{6, 6}, {-6, 6}}, {{6, 60}, {-6, 60}}, {{60, 6}, {60, -6}}};
        for (const TavroColorScheme scheme : {TavroColorScheme::Light, TavroColorScheme::Dark}) {
            // The scheme has to change before the render, as the image is compared within one
            // appearance at a time.
            window.appearance->setColorScheme(scheme);
            const QImage image = window.scene.render();
            // The sheet's top left corner in the window. Adding {6, 60} lands 6 inside the left
            // edge and {-6, 60} lands 6 outside it at the same height. The sheet must therefore
            // lie more than 6 from the window's left and top edges, or the outer point falls off
            // the image.
            const QPoint corner = window.scene.windowPoint(sheet, {});
            for (const auto& [inside, outside] : pairs) {
                const QColor in = image.pixelColor(corner + inside);
                const QColor out = image.pixelColor(corner + outside);
                // The largest difference of the three channels decides, so a shift in one colour
                // can't be averaged away. For example (40, 42, 50) against (44, 42, 41) gives
                // max(4, 0, 9) = 9, which is over the limit of 8.
                const int difference
                    = std::max({std::abs(in.red() - out.red()), std::abs(in.green() - out.green()),
                                std::abs(in.blue() - out.blue())});
                EXPECT_LE(difference, 8)
                    << (scheme == TavroColorScheme::Dark ? "dark" : "light") << ": "
                    << in.name().toStdString() << " inside the sheet at " << inside.x() << ","
                    << inside.y() << ", " << out.name().toStdString() << " outside";
            }
        }
        // Back to light, the appearance the fixture starts with, for whatever the test does next.
        window.appearance->setColorScheme(TavroColorScheme::Light);
    }

    // GoogleTest builds a new fixture for each test, so routes, session and scene don't carry over
    // from one to the next.
    test::AccountWindow window;
};

TEST_F(AccountGallery, SignInOverlayInEveryStep)
{
    // The two answers are used in order: the first press of 继续 finds an existing account and leads
    // to the password step, the second finds none and leads to registration by code.
    window.account.service().setRouteSequence(
        "POST", "api/auth/account-lookup",
        {jsonAnswer(200,
                    R"({"exists":true,"credential_kind":"phone","password_available":true,)"
                    R"("next_step":"login_with_password"})"),
         jsonAnswer(200,
                    R"({"exists":false,"credential_kind":"phone","password_available":false,)"
                    R"("next_step":"register_with_code"})")});
    window.account.service().setRoute("POST", "api/auth/send-sms-code", jsonAnswer(200, "{}"));
    window.account.service().setRoute(
        "POST", "api/auth/password-login",
        jsonAnswer(401,
                   R"({"detail":"账号或密码错误，连续失败五次后账号将被临时锁定三十分钟，)"
                   R"(请稍后再试或通过验证码登录"})"));
    window.make();
    window.load();
    ASSERT_NE(window.item(u"signInOverlay"_s), nullptr);
    AccountFlow* flow = overlayFlow();
    ASSERT_NE(flow, nullptr);
    EXPECT_EQ(window.item(u"overlayStatus"_s), nullptr) << "no status line while it is empty";
    EXPECT_TRUE(drawnEnabled(u"continueButton"_s)) << "继续 is always drawn enabled";
    window.renderBoth(u"ui-account-overlay-identifier"_s);

    // The outer spaces stay in the flow's identifier but not in the label: "  138 0013 8000  " is
    // shown as "138 0013 8000", with the inner spaces kept.
    flow->setIdentifier(u"  138 0013 8000  "_s);
    click(u"continueButton"_s);
    // The lookup is answered asynchronously, so the step has to be waited for before the password
    // page can be rendered.
    ASSERT_TRUE(test::waitUntil([&] { return flow->step() == AccountAuthStep::Password; }));
    window.scene.render();
    EXPECT_EQ(window.item(u"identifierLabel"_s)->property("text").toString(), u"138 0013 8000"_s);
    // Seven characters, one short of the minimum. The eight set below are just enough for the
    // button to work.
    flow->setPassword(u"1234567"_s);
    window.scene.render();
    EXPECT_FALSE(drawnEnabled(u"passwordLoginButton"_s));
    EXPECT_FALSE(window.item(u"passwordLoginButton"_s)->isEnabled());
    flow->setPassword(u"12345678"_s);
    click(u"passwordLoginButton"_s);
    // Both conditions are needed: the call must be over and its message set, because the checks
    // below read the status.
    ASSERT_TRUE(test::waitUntil([&] { return !flow->busy() && !flow->status().isEmpty(); }));
    // The refused sign-in is the log's one warning.
    EXPECT_EQ(window.scene.takeWarnings(),
              QStringList {u"[Account] password_login.failed source=login_overlay "
                           u"kind=server status=401"_s});
    window.scene.render();
    EXPECT_EQ(window.item(u"overlayStatus"_s)->property("text").toString(), flow->status());
    window.renderBoth(u"ui-account-overlay-password-failed"_s);

    // Going to the reset step keeps the identifier as typed but drops the password and the failure
    // message, so the status line disappears again.
    click(u"forgotPasswordButton"_s);
    window.scene.render();
    EXPECT_EQ(flow->step(), AccountAuthStep::ResetPassword);
    EXPECT_EQ(flow->identifier(), u"  138 0013 8000  "_s);
    EXPECT_TRUE(flow->password().isEmpty());
    EXPECT_EQ(window.item(u"overlayStatus"_s), nullptr);
    window.renderBoth(u"ui-account-overlay-reset"_s);
    click(u"backToPasswordButton"_s);
    window.scene.render();
    EXPECT_EQ(flow->step(), AccountAuthStep::Password);
    // The second step back reaches the start of the form, and only there is the identifier
    // emptied.
    click(u"backButton"_s);
    window.scene.render();
    EXPECT_EQ(flow->step(), AccountAuthStep::Identifier);
    EXPECT_TRUE(flow->identifier().isEmpty());

    // A new number registers by code; the send button counts down once a request went out.
    flow->setIdentifier(u"13900139000"_s);
    click(u"continueButton"_s);
    ASSERT_TRUE(test::waitUntil([&] { return flow->step() == AccountAuthStep::VerifyCode; }));
    window.scene.render();
    EXPECT_EQ(window.item(u"signInTitle"_s)->property("text").toString(), u"注册"_s);
    click(u"sendCodeButton"_s);
    ASSERT_TRUE(test::waitUntil([&] { return flow->status() == u"验证码已发送"_s; }));
    window.scene.render();
    // The label carries the count itself, starting at the full 60 seconds, and the button stays
    // drawn disabled meanwhile.
    EXPECT_EQ(window.item(u"sendCodeButton"_s)->property("text").toString(), u"60秒后重发"_s);
    EXPECT_FALSE(drawnEnabled(u"sendCodeButton"_s));
    EXPECT_FALSE(drawnEnabled(u"verifyButton"_s));
    // Four characters are the shortest code that enables the button; three are still refused.
    flow->setCode(u"2468"_s);
    window.scene.render();
    EXPECT_TRUE(drawnEnabled(u"verifyButton"_s));
    window.renderBoth(u"ui-account-overlay-verify-code"_s);
}

TEST_F(AccountGallery, SignInOverlaySetPasswordStep)
{
    window.account.service().setRoute("POST", "api/auth/verify-code",
                                      jsonAnswer(200, test::authPayload("a", "r")));
    window.account.service().setRoute("GET", "api/account/me", jsonAnswer(200, profileJson()));
    window.make();
    window.load();
    AccountFlow* flow = overlayFlow();
    ASSERT_NE(flow, nullptr);
    // The lookup and the code request are skipped: the fields are filled on the flow and the
    // verification is run directly, so neither of those routes needs an answer.
    flow->setIdentifier(u"13900139000"_s);
    flow->setCode(u"2468"_s);
    // Runs the event loop until the coroutine has finished, so the flow has already moved on when
    // the scene is rendered.
    QCoro::waitFor(flow->runVerifyAndSignIn());
    window.scene.render();
    EXPECT_EQ(window.item(u"signInTitle"_s)->property("text").toString(), u"设置密码"_s);
    flow->setPassword(u"1234567"_s);
    window.scene.render();
    EXPECT_FALSE(drawnEnabled(u"setPasswordButton"_s));
    window.renderBoth(u"ui-account-overlay-set-password"_s);
}

TEST_F(AccountGallery, SettingsAccountRowAndSheet)
{
    // Signed out: the user closes the sign-in overlay and signs in from the settings page.
    openSettingsPage();
    // One window goes through all the states in turn, each starting from what the previous one
    // left: signed out, phone only, both credentials, signed out again.
    ASSERT_NE(window.item(u"accountCard"_s), nullptr);
    EXPECT_EQ(window.item(u"accountSummary"_s)->property("text").toString(), u"注册 / 登录"_s);
    window.renderBoth(u"ui-account-settings-row-signed-out"_s);

    click(u"accountRow"_s);
    window.scene.render();
    ASSERT_NE(window.item(u"accountSheet"_s), nullptr);
    ASSERT_NE(window.item(u"signInForm"_s), nullptr);
    EXPECT_EQ(window.item(u"signOutButton"_s), nullptr);
    window.renderBoth(u"ui-account-sheet-sign-in"_s);

    // Signed in with a phone number only: the e-mail row offers binding.
    MainWindowAccount* account = window.view->account();
    // The profile is handed to the account without a request. Having one is enough for the open
    // sheet to replace the sign-in form with the signed-in rows.
    account->applyAccountProfile(profile(R"("phone_number":"  13800138000  ")"));
    window.scene.render();
    EXPECT_EQ(window.item(u"signInForm"_s), nullptr);
    ASSERT_NE(window.item(u"signOutButton"_s), nullptr);
    click(u"unboundCredential"_s);
    window.scene.render();
    ASSERT_NE(window.item(u"bindingForm"_s), nullptr);
    EXPECT_EQ(window.item(u"bindingHeading"_s)->property("text").toString(), u"绑定邮箱"_s);
    // Both texts are put on the flow directly, so the form is drawn with a long address and a
    // message without scripting a refused request.
    account->flow()->setIdentifier(u"li.wei.long.address@example.com"_s);
    account->flow()->setStatus(u"当前手机号暂不可发送验证码，请更换手机号"_s);
    window.scene.render();
    window.renderBoth(u"ui-account-sheet-binding"_s);

    // Both bound: no binding form can be opened; the summary lists the phone number first.
    account->applyAccountProfile(
        profile(R"("phone_number":"13800138000","email":"li.wei.long.address@example.com")"));
    // The new profile arrives while the binding form is open, and the form has to go away without
    // a click.
    window.scene.render();
    EXPECT_EQ(window.item(u"bindingForm"_s), nullptr);
    EXPECT_EQ(window.item(u"unboundCredential"_s), nullptr);
    window.renderBoth(u"ui-account-sheet-signed-in"_s);
    // Needs the sheet to be open, so it runs before the sign-out below closes it.
    expectCardOnTheScrim();

    click(u"signOutButton"_s);
    window.scene.render();
    ASSERT_NE(window.item(u"signOutConfirm"_s), nullptr);
    window.renderBoth(u"ui-account-sheet-sign-out-confirm"_s);
    click(u"cancelSignOut"_s);
    window.scene.render();
    EXPECT_EQ(window.item(u"signOutConfirm"_s), nullptr);
    ASSERT_NE(window.item(u"accountSheet"_s), nullptr) << "取消 closes only the alert";
    click(u"signOutButton"_s);
    window.scene.render();
    // Confirming takes the sheet and the profile away together, and the test sees this after one
    // render without waiting for an answer.
    click(u"confirmSignOut"_s);
    window.scene.render();
    EXPECT_EQ(window.item(u"accountSheet"_s), nullptr);
    EXPECT_FALSE(account->hasProfile());
    EXPECT_EQ(window.item(u"accountSummary"_s)->property("text").toString(), u"注册 / 登录"_s);
}

// "返回" pressed during a sign-in used to empty the form and drop the sign-in the service had
// accepted: the sheet now lets it finish, as the overlay does.
TEST_F(AccountGallery, TheSheetWaitsForASignInBeforeGoingBack)
{
    window.account.service().setRoute(
        "POST", "api/auth/account-lookup",
        jsonAnswer(200,
                   R"({"exists":true,"credential_kind":"phone","password_available":true,)"
                   R"("next_step":"login_with_password"})"));
    test::ScriptedResponse slow
        = jsonAnswer(200, test::authPayload("issued-access", "issued-refresh"));
    // Keeps the sign-in running long enough to check the buttons. With an immediate answer the
    // form could be gone before the checks on the disabled buttons.
    slow.delayMs = 400;
    window.account.service().setRoute("POST", "api/auth/password-login", slow);
    window.account.service().setRoute(
        "GET", "api/account/me", jsonAnswer(200, profileJson(R"("phone_number":"13800138000")")));
    openSettingsPage();
    click(u"accountRow"_s);
    window.scene.render();
    AccountFlow* flow = window.view->account()->flow();
    flow->setIdentifier(u"13800138000"_s);
    click(u"continueButton"_s);
    ASSERT_TRUE(test::waitUntil([&] { return flow->step() == AccountAuthStep::Password; }, 5000));
    flow->setPassword(u"password-1"_s);
    window.scene.render();
    // Checked before the sign-in as well, so that the disabled state below is known to come from
    // the running call.
    EXPECT_TRUE(window.item(u"backButton"_s)->isEnabled());
    click(u"passwordLoginButton"_s);
    // The flow is busy as soon as the click returns, with no wait in between. The render
    // afterwards is what carries this over to the buttons.
    ASSERT_TRUE(flow->busy());
    window.scene.render();
    EXPECT_FALSE(window.item(u"backButton"_s)->isEnabled());
    EXPECT_FALSE(window.item(u"forgotPasswordButton"_s)->isEnabled());
    click(u"backButton"_s);
    EXPECT_EQ(flow->step(), AccountAuthStep::Password) << "返回 waits while the sign-in runs";

    // Waits for the profile and not just for the login answer, because the profile comes from a
    // second request, to api/account/me.
    ASSERT_TRUE(test::waitUntil([&] { return window.view->account()->hasProfile(); }, 5000));
    window.scene.render();
    EXPECT_EQ(window.item(u"signInForm"_s), nullptr);
    EXPECT_EQ(window.item(u"accountSheetStatus"_s)->property("text").toString(), u"登录成功"_s);
    // The page beneath the sheet is back once the sheet is closed.
    click(u"closeAccountSheet"_s);
    window.scene.render();
    EXPECT_EQ(window.item(u"accountSummary"_s)->property("text").toString(), u"13800138000"_s);
}

TEST_F(AccountGallery, EscapeClosesTheSignOutConfirmationThenTheSheet)
{
    openSettingsPage();
    // The key goes to the window and not to a chosen item, so the item holding the focus gets it
    // first, as with a real key press.
    const auto escape = [&] {
        QTest::keyClick(&window.scene.window(), Qt::Key_Escape);
        window.scene.render();
    };

    // Signed out, with the typing focus in the sheet's identifier field.
    click(u"accountRow"_s);
    window.scene.render();
    ASSERT_NE(window.item(u"accountSheet"_s), nullptr);
    // Puts the focus in a text field, to show that the field doesn't keep Escape from reaching the
    // sheet.
    click(u"identifierField"_s);
    escape();
    EXPECT_EQ(window.item(u"accountSheet"_s), nullptr);

    // Reopened (the focus comes back to the sheet) and signed in: the confirmation goes first.
    window.view->account()->applyAccountProfile(profile(R"("phone_number":"13800138000")"));
    click(u"accountRow"_s);
    window.scene.render();
    ASSERT_NE(window.item(u"accountSheet"_s), nullptr);
    click(u"signOutButton"_s);
    window.scene.render();
    ASSERT_NE(window.item(u"signOutConfirm"_s), nullptr);
    escape();
    EXPECT_EQ(window.item(u"signOutConfirm"_s), nullptr);
    ASSERT_NE(window.item(u"accountSheet"_s), nullptr);
    EXPECT_TRUE(window.view->account()->hasProfile()) << "Escape is no confirmation";
    // Each press closes one layer: the first took the alert, this one takes the sheet.
    escape();
    EXPECT_EQ(window.item(u"accountSheet"_s), nullptr);
}

// ---- the section's rules --------------------------------------------------------------------

TEST(SettingsAccountSection, SummaryRowsAndBindingFollowTheProfile)
{
    // Only the event recorder is filled in. No client or clock is needed, since the rules follow
    // from the profile and the flow's fields alone.
    AccountFlowServices services;
    services.recordEvent = [](const QString&, const DiagnosticAttributes&) {};
    MainWindowAccount account(services);
    SettingsAccountSection section;
    // The section is declared after the account it points to, so it is destroyed first.
    section.setAccount(&account);
    EXPECT_EQ(section.summary(), u"注册 / 登录"_s);

    // A phone number of one space and an empty address both count as missing. As there is a
    // profile, the summary falls back to 账号 and not to the signed-out text.
    account.applyAccountProfile(profile(R"("phone_number":" ","email":"")"));
    EXPECT_EQ(section.summary(), u"账号"_s);
    account.applyAccountProfile(profile(R"("phone_number":" 13800138000 ")"));
    EXPECT_EQ(section.summary(), u"13800138000"_s);

    AccountFlow& flow = *account.flow();
    // Set before the binding starts, to show that switching the target empties the identifier and
    // the code but leaves the password alone.
    flow.setPassword(u"kept-password"_s);
    section.beginBinding(u"phone"_s);
    flow.setIdentifier(u"139"_s);
    flow.setCode(u"12"_s);
    section.beginBinding(u"email"_s);
    EXPECT_EQ(section.bindingHeading(), u"绑定邮箱"_s);
    EXPECT_EQ(section.bindingPlaceholder(), u"邮箱"_s);
    EXPECT_TRUE(flow.identifier().isEmpty());
    EXPECT_TRUE(flow.code().isEmpty());
    EXPECT_EQ(flow.password(), u"kept-password"_s);

    // A binding that changes the summary closes the form and empties the fields.
    flow.setIdentifier(u"li@example.com"_s);
    account.applyAccountProfile(
        profile(R"("phone_number":"13800138000","email":"li@example.com")"));
    // The phone number comes first, then " · " and the address. The change from "13800138000" to
    // this longer summary also empties the password, which beginBinding() had kept.
    EXPECT_EQ(section.summary(), u"13800138000 · li@example.com"_s);
    EXPECT_TRUE(section.bindingTarget().isEmpty());
    EXPECT_TRUE(flow.identifier().isEmpty());
    EXPECT_TRUE(flow.password().isEmpty());
}

TEST(SettingsAccountSection, ButtonsFollowTheirOwnRules)
{
    AccountFlowServices services;
    services.recordEvent = [](const QString&, const DiagnosticAttributes&) {};
    MainWindowAccount account(services);
    SettingsAccountSection section;
    section.setAccount(&account);
    AccountFlow& flow = *account.flow();

    EXPECT_FALSE(section.sendCodeValid()) << "a blank identifier";
    // One character besides the spaces is enough here: the button checks for a blank identifier,
    // not for the form of a number or an address.
    flow.setIdentifier(u" 1 "_s);
    EXPECT_TRUE(section.sendCodeValid());
    flow.setCode(u"123"_s);
    EXPECT_FALSE(section.verifyValid());
    flow.setCode(u"1234"_s);
    EXPECT_TRUE(section.verifyValid());
    // The identifier and the code from above stay as they are, so only the password's length
    // changes the results from here on.
    flow.setPassword(u"1234567"_s);
    EXPECT_FALSE(section.passwordValid());
    EXPECT_FALSE(section.resetValid());
    // 密码 four times is exactly 8 characters, though 24 bytes in UTF-8.
    flow.setPassword(u"密码密码密码密码"_s);
    EXPECT_TRUE(section.passwordValid()) << "characters, not bytes";
    EXPECT_TRUE(section.resetValid());
}

} // namespace
} // namespace velliper
