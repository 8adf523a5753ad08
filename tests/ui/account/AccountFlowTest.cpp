/*
 * Runs the account sign-in, password, binding, profile refresh and sign-out flows against a
 * scripted service and checks three results: what the form shows, what was sent, and what was
 * recorded. A test scripts its routes, builds an AccountFlow directly or through
 * MainWindowAccount, fills the fields through setters, and drives one coroutine to its end with
 * QCoro::waitFor. The fixture's callbacks feed one event list and one sync-pass counter, which
 * every flow built within a test shares. Tests on late results keep the task unfinished, reset or
 * sign out while a delayed answer is pending, and then wait for it. The owner, main window or
 * overlay, decides wording, event source and what follows a success.
 */
#include "ui/account/AccountFlow.h"

#include "account/AccountAPIClientTestSupport.h"
#include "core/SharedSettingKeys.h"
#include "records/RecordSettingKeys.h"
#include "support/LogCapture.h"
#include "support/NamedCases.h"
#include "support/PrintQString.h"
#include "ui/account/MainWindowAccount.h"

#include <QSignalSpy>
#include <QTest>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

using namespace velliper;
using namespace velliper::test;
using namespace Qt::StringLiterals;

namespace {

QByteArray profileJson(const QByteArray& extra = {})
{
    QByteArray json = R"({"user_id":"u-1","sync_custom_settings_enabled":false,)"
                      R"("monthly_quota_seconds":3600,"bonus_quota_seconds":600,)"
                      R"("bonus_quota_total_seconds":1800,"consumed_quota_seconds":10,)"
                      R"("remaining_quota_seconds":3590)";
    // The comma is added together with the extra members, since a trailing comma before the
    // closing brace would make the body invalid JSON.
    if (!extra.isEmpty())
        json += ',' + extra;
    return json + '}';
}

// Labels the body as JSON without checking it, so a test can pair any status with an error body,
// an empty object or an answer that lacks keys.
ScriptedResponse json(int status, const QByteArray& body)
{
    return {status, {{"Content-Type", "application/json"}}, body};
}

// Fills all three placeholders in one arg() call, so a percent sign inside a substituted value
// isn't taken for another placeholder. The flags go in as bare JSON words, not strings, and
// nextStep goes in unescaped, so it must not hold quotes or backslashes. The credential kind is
// phone in each answer built here.
QByteArray lookupJson(bool exists, bool passwordAvailable, const char* nextStep)
{
    return QStringLiteral(R"({"exists":%1,"credential_kind":"phone","password_available":%2,)"
                          R"("next_step":"%3"})")
        .arg(exists ? u"true"_s : u"false"_s, passwordAvailable ? u"true"_s : u"false"_s,
             QString::fromUtf8(nextStep))
        .toUtf8();
}

// The account service on a stand-in, a test clock, and what the flows record and start.
class AccountFlowTest : public testing::Test
{
protected:
    // Each call returns a new struct, but its callbacks point back at this fixture and its clock
    // at the fixture's TestClock. Two flows built in one test thus add to the same events and
    // syncPasses, and moving the clock reaches both. A flow must not outlive the fixture; as a
    // local of the test body it is destroyed first.
    AccountFlowServices services()
    {
        AccountFlowServices s;
        s.client.sessionProvider = account.session.provider;
        s.client.networkClient = account.routes.client;
        s.recordEvent = [this](const QString& name, const DiagnosticAttributes& attributes) {
            // The event name is checked here for all flows, so the tests themselves look at the
            // attributes alone.
            EXPECT_EQ(name, u"account_action"_s);
            events.append(attributes);
        };
        // The argument is ignored: the tests count how many passes were started, not for whom.
        s.startSyncPass = [this](const QString&) { ++syncPasses; };
        s.clock = &clock;
        return s;
    }

    // Scripts the accepting answer for whichever sign-in route a test uses. The path depends on
    // the credential: verify-code for a phone number, verify-email-code for an email address,
    // password-login for either one with a password.
    void scriptSignIn(const char* path)
    {
        account.service().setRoute("POST", QString::fromLatin1(path),
                                   json(200, authPayload("issued-access", "issued-refresh")));
    }

    // Reduces the recorded events to "action:result" in the order they came, for example
    // "send_code:start". Comparing the whole list catches a missing, extra or misplaced event at
    // once, and the position in it is also the index into events for checks on single attributes.
    QStringList results() const
    {
        QStringList list;
        for (const auto& event : events)
            list.append(event.value(u"action"_s) + u':' + event.value(u"result"_s));
        return list;
    }

    // GoogleTest builds a new fixture for each test, so nothing carries over between tests. Within
    // one test both events and syncPasses keep growing: a test that runs a second flow clears
    // events itself, while syncPasses is left to run on and is compared with its running total.
    AccountService account;
    TestClock clock;
    QList<DiagnosticAttributes> events;
    int syncPasses = 0;
};

// ---- lookup and routing ---------------------------------------------------------------------

struct RoutingCase : NamedCase
{
    // The flag and the next step are set independently, so a case can make them disagree and show
    // which one wins.
    bool passwordAvailable;
    const char* nextStep;
    AccountAuthStep step;
};

class LookupRouting : public AccountFlowTest, public testing::WithParamInterface<RoutingCase>
{
};

// Fills code, password and status before the lookup, so that finding them empty afterwards proves
// the lookup cleared them rather than that they were blank from the start.
TEST_P(LookupRouting, TheStepFollowsNextStepThenThePasswordFlag)
{
    account.service().setRoute(
        "POST", "api/auth/account-lookup",
        json(200, lookupJson(true, GetParam().passwordAvailable, GetParam().nextStep)));
    AccountFlow flow(AccountFlowOwner::Overlay, services());
    flow.setIdentifier(u" 138 0013 8000 "_s);
    flow.setCode(u"1234"_s);
    flow.setPassword(u"secret-pw"_s);
    flow.setStatus(u"old"_s);

    QCoro::waitFor(flow.runContinueFromIdentifier());

    // Compares raw values, so the step as exposed by stepRaw() is covered as well as the enum.
    EXPECT_EQ(flow.stepRaw(), rawValue(GetParam().step));
    EXPECT_TRUE(flow.code().isEmpty());
    EXPECT_TRUE(flow.password().isEmpty());
    EXPECT_TRUE(flow.status().isEmpty());
    EXPECT_EQ(flow.identifier(), u" 138 0013 8000 "_s) << "the typed text is never rewritten";
    EXPECT_FALSE(flow.busy());
    const auto sent = account.sent("POST", "api/auth/account-lookup");
    ASSERT_EQ(sent.size(), 1);
    // The spaces inside the number are removed for the request as well as those around it: " 138
    // 0013 8000 " is sent as 13800138000, while the field keeps the typed form.
    EXPECT_EQ(bodyObject(sent[0]).value("identifier").toString(), u"13800138000"_s);
    EXPECT_TRUE(events.isEmpty()) << "the lookup records nothing";
}

// The first three cases set the flag against the named step, or leave it without effect:
// login_with_password leads to Password though the flag is false, and register_with_code to
// VerifyCode though it is true. An unknown or empty step falls back to the flag. The upper-case
// spelling counts as unknown; had case been ignored, that row would end at Password instead of
// VerifyCode.
INSTANTIATE_TEST_SUITE_P(
    Cases, LookupRouting,
    testing::Values(
        RoutingCase {
            {"login_with_password"}, false, "login_with_password", AccountAuthStep::Password},
        RoutingCase {
            {"register_with_code"}, true, "register_with_code", AccountAuthStep::VerifyCode},
        RoutingCase {{"verify_then_set_password"},
                     true,
                     "verify_then_set_password",
                     AccountAuthStep::VerifyCode},
        RoutingCase {{"unknown_with_password"}, true, "magic_link", AccountAuthStep::Password},
        RoutingCase {
            {"unknown_without_password"}, false, "magic_link", AccountAuthStep::VerifyCode},
        RoutingCase {{"empty_without_password"}, false, "", AccountAuthStep::VerifyCode},
        RoutingCase {{"case_differs"}, false, "LOGIN_WITH_PASSWORD", AccountAuthStep::VerifyCode}),
    CaseName());

// Takes one flow through three failures in turn: a blank identifier that stops before any request,
// a refused request, and a 200 answer whose body is incomplete. The step must stay at Identifier
// so that the user can try again from the same form.
TEST_F(AccountFlowTest, ALookupThatFailsOrCannotStartKeepsTheStep)
{
    MainWindowAccount main(services());
    AccountFlow& flow = *main.flow();
    // Three spaces count as no identifier, because the text is cleaned before it is judged.
    flow.setIdentifier(u"   "_s);
    QCoro::waitFor(flow.runContinueFromIdentifier());
    EXPECT_EQ(flow.status(), u"请输入正确手机号或邮箱"_s);
    EXPECT_TRUE(account.sent("POST", "api/auth/account-lookup").isEmpty());

    // With no detail in the body there are no service words to show, so the lookup's own fallback
    // text appears.
    account.service().setRoute("POST", "api/auth/account-lookup", json(500, "{}"));
    flow.setIdentifier(u"li@example.com"_s);
    QCoro::waitFor(flow.runContinueFromIdentifier());
    EXPECT_EQ(flow.status(), u"账号检查失败，请稍后重试"_s);
    EXPECT_EQ(flow.step(), AccountAuthStep::Identifier);
    EXPECT_FALSE(flow.lookup());
    EXPECT_FALSE(flow.busy());

    // A lookup answer missing one of its four keys fails the call.
    account.service().setRoute("POST", "api/auth/account-lookup",
                               json(200, R"({"exists":true,"credential_kind":"email"})"));
    // The answer has status 200 but lacks password_available and next_step. It is reported as a
    // format error, a different text from the fallback used for the 500 above.
    QCoro::waitFor(flow.runContinueFromIdentifier());
    EXPECT_EQ(flow.status(), u"数据格式错误"_s);
    EXPECT_EQ(flow.step(), AccountAuthStep::Identifier);
}

// ---- sign-in by code ------------------------------------------------------------------------

TEST_F(AccountFlowTest, MainWindowCodeSignInAppliesTheProfileAndStartsASync)
{
    account.service().setRoute("POST", "api/auth/send-sms-code", json(200, "{}"));
    scriptSignIn("api/auth/verify-code");
    // The blanks around the number test that phoneNumber() gives the trimmed value.
    account.service().setRoute("GET", "api/account/me",
                               json(200, profileJson(R"("phone_number":" 13800138000 ")")));
    MainWindowAccount main(services());
    AccountFlow& flow = *main.flow();
    // Spaces and hyphens are dropped for the request but the leading plus stays, giving
    // +8613800138000. The field itself must still hold the typed form at the end.
    flow.setIdentifier(u"+86 138-0013-8000"_s);

    QCoro::waitFor(flow.runSendCode());
    EXPECT_EQ(flow.status(), u"验证码已发送"_s);
    EXPECT_EQ(bodyObject(account.sent("POST", "api/auth/send-sms-code").value(0))
                  .value("phone_number")
                  .toString(),
              u"+8613800138000"_s);

    // Attached after the code was sent, so the count covers the verify step alone.
    QSignalSpy signedIn(&flow, &AccountFlow::signedIn);
    // The surrounding blanks and the line break are trimmed before sending, so the service gets
    // 4321.
    flow.setCode(u"  4321 \n"_s);
    // A password left in the field has to be gone when the SetPassword step opens, or it would
    // show up there as the new password.
    flow.setPassword(u"typed"_s);
    QCoro::waitFor(flow.runVerifyAndSignIn());

    const auto verify = account.sent("POST", "api/auth/verify-code");
    ASSERT_EQ(verify.size(), 1);
    EXPECT_EQ(bodyObject(verify[0]).value("code").toString(), u"4321"_s);
    EXPECT_EQ(flow.step(), AccountAuthStep::SetPassword);
    EXPECT_TRUE(flow.status().isEmpty());
    EXPECT_TRUE(flow.code().isEmpty());
    EXPECT_TRUE(flow.password().isEmpty());
    EXPECT_EQ(flow.identifier(), u"+86 138-0013-8000"_s);
    ASSERT_TRUE(main.hasProfile());
    EXPECT_EQ(main.phoneNumber(), u"13800138000"_s);
    // Applying the profile also writes its quota into the stored usage settings; 3600 is the
    // monthly figure from profileJson().
    EXPECT_EQ(UsageStatisticsKeys::monthlyPlanIncludedSeconds().value(), 3600);
    EXPECT_EQ(syncPasses, 1);
    EXPECT_EQ(signedIn.count(), 1);

    EXPECT_EQ(results(),
              (QStringList {u"send_code:start"_s, u"send_code:success"_s, u"verify_code:start"_s,
                            u"verify_code:success"_s}));
    // Events 0 and 1 belong to sending the code, 2 and 3 to verifying it. The signed_in attribute
    // turns from 0 to 1 between them, so the success event must be recorded after the session is
    // stored.
    const DiagnosticAttributes& start = events[2];
    const DiagnosticAttributes& success = events[3];
    EXPECT_EQ(start.value(u"signed_in"_s), u"0"_s);
    EXPECT_EQ(success.value(u"signed_in"_s), u"1"_s);
    EXPECT_EQ(success.value(u"credential_kind"_s), u"phone"_s);
    EXPECT_EQ(success.value(u"source"_s), u"settings"_s);
    // A start event has no elapsed time to give. The closing event has one, written as a number
    // with a decimal point.
    EXPECT_FALSE(start.contains(u"duration_ms"_s));
    EXPECT_TRUE(success.value(u"duration_ms"_s).contains(u'.'));
}

// The code is accepted but the profile request that follows gets a 500. The session, the sync pass
// and the signedIn signal must still come about, and the event list ends in success because it
// describes the sign-in, not the profile. The failure shows as a fixed status text; the service's
// detail "busy" isn't used.
TEST_F(AccountFlowTest, ASignInWhoseProfileFailsIsStillASignIn)
{
    scriptSignIn("api/auth/verify-email-code");
    account.service().setRoute("GET", "api/account/me", json(500, R"({"detail":"busy"})"));
    MainWindowAccount main(services());
    AccountFlow& flow = *main.flow();
    QSignalSpy signedIn(&flow, &AccountFlow::signedIn);
    flow.setIdentifier(u"Li@Example.com"_s);
    flow.setCode(u"9876"_s);

    QCoro::waitFor(flow.runVerifyAndSignIn());

    // The profile request failed, so this user ID can only come from the sign-in answer.
    EXPECT_EQ(account.session.provider->currentUserID(), u"u-1"_s);
    EXPECT_EQ(flow.step(), AccountAuthStep::SetPassword);
    EXPECT_EQ(flow.status(), u"账号信息拉取失败"_s);
    EXPECT_FALSE(main.hasProfile());
    EXPECT_EQ(syncPasses, 1);
    EXPECT_EQ(signedIn.count(), 1);
    EXPECT_EQ(results(), (QStringList {u"verify_code:start"_s, u"verify_code:success"_s}));
    EXPECT_EQ(bodyObject(account.sent("POST", "api/auth/verify-email-code").value(0))
                  .value("email")
                  .toString(),
              u"li@example.com"_s);
}

TEST_F(AccountFlowTest, OverlayCodeSignInLeavesTheProfileToItsHost)
{
    scriptSignIn("api/auth/verify-code");
    // The profile answer is scripted so that a request for it would succeed; the checks below
    // concern the step, the sync pass and the signal.
    account.service().setRoute("GET", "api/account/me", json(200, profileJson()));
    AccountFlow flow(AccountFlowOwner::Overlay, services());
    QSignalSpy signedIn(&flow, &AccountFlow::signedIn);
    flow.setIdentifier(u"13800138000"_s);
    // Two spaces and two digits: the button check counts the four characters as typed, while the
    // request carries the trimmed "12". The two rules differ, so a change to one must not be
    // copied to the other unthinkingly.
    flow.setCode(u"  12"_s);
    EXPECT_TRUE(flow.canVerifyNow()) << "four characters as typed";

    QCoro::waitFor(flow.runVerifyAndSignIn());

    EXPECT_EQ(
        bodyObject(account.sent("POST", "api/auth/verify-code").value(0)).value("code").toString(),
        u"12"_s);
    EXPECT_EQ(flow.step(), AccountAuthStep::SetPassword);
    EXPECT_EQ(flow.displayTitle(), u"设置密码"_s);
    EXPECT_EQ(syncPasses, 1) << "signed in: the account's data is pulled at once";
    EXPECT_EQ(signedIn.count(), 0) << "the overlay finishes after the password step";
    // Index 1 is the closing verify event. The overlay is recorded as login_overlay, where a flow
    // of the main window is recorded as settings.
    EXPECT_EQ(events.value(1).value(u"source"_s), u"login_overlay"_s);
}

// Covers the checks made before any request, for both owners. Each failed check leaves a single
// event with its reason and no start event, since start marks a call that is really made. The
// prompt for a missing identifier differs by owner, the one for a missing code doesn't.
TEST_F(AccountFlowTest, CodeChecksStopBeforeTheService)
{
    for (const AccountFlowOwner owner : {AccountFlowOwner::MainWindow, AccountFlowOwner::Overlay}) {
        // Both passes of the loop write to the same list, so it is emptied to keep the indices
        // below valid for the second owner.
        events.clear();
        AccountFlow flow(owner, services());
        const QString prompt = owner == AccountFlowOwner::MainWindow ? u"请输入手机号或邮箱"_s
                                                                     : u"请输入正确手机号或邮箱"_s;
        QCoro::waitFor(flow.runSendCode());
        EXPECT_EQ(flow.status(), prompt);
        QCoro::waitFor(flow.runVerifyAndSignIn());
        EXPECT_EQ(flow.status(), prompt);
        flow.setIdentifier(u"li@example.com"_s);
        // Two spaces trim to nothing and count as a missing code. The identifier is already valid
        // here, so this check is the one that stops the call.
        flow.setCode(u"  "_s);
        QCoro::waitFor(flow.runVerifyAndSignIn());
        EXPECT_EQ(flow.status(), u"请输入验证码"_s);
        EXPECT_FALSE(flow.busy());
        EXPECT_EQ(
            results(),
            (QStringList {u"send_code:invalid_credential"_s, u"verify_code:invalid_credential"_s,
                          u"verify_code:missing_code"_s}));
        // The first two events were recorded with an empty identifier, hence unknown; by the third
        // an email address had been typed.
        EXPECT_EQ(events[0].value(u"credential_kind"_s), u"unknown"_s);
        EXPECT_EQ(events[2].value(u"credential_kind"_s), u"email"_s);
    }
    // Checked after the loop, so it covers both owners at once.
    EXPECT_TRUE(account.service().requests().isEmpty());
}

// ---- resend wait ----------------------------------------------------------------------------

TEST_F(AccountFlowTest, TheResendWaitCountsDownFromSixtySeconds)
{
    // A fixed instant makes the end of the wait exact: sixty seconds after this value, independent
    // of how long the test takes.
    const QDateTime sentAt = QDateTime::fromSecsSinceEpoch(1'750'000'000, Qt::UTC);
    clock.setNow(sentAt);
    // The first send is accepted and starts the wait, the second is refused; the order of the two
    // answers is the order of the requests.
    account.service().setRouteSequence("POST", "api/auth/send-email-code",
                                       {json(200, "{}"), json(500, R"({"detail":"分钟级流控"})")});
    AccountFlow flow(AccountFlowOwner::Overlay, services());
    EXPECT_FALSE(flow.canSendCodeNow()) << "the overlay needs an identifier";
    flow.setIdentifier(u"li@example.com"_s);
    EXPECT_TRUE(flow.canSendCodeNow());
    EXPECT_EQ(flow.resendButtonTitle(), u"发送验证码"_s);

    QCoro::waitFor(flow.runSendCode());
    EXPECT_EQ(flow.resendAvailableAt(), sentAt.addSecs(60));
    // Remaining time is rounded up to whole seconds: 59.2 seconds after sending, 0.8 are left and
    // the title says 1. At exactly 60 seconds sending is allowed again. With the clock set back by
    // 30 seconds, 90 seconds would remain, yet the title is capped at 60.
    const struct
    {
        qint64 msAfter;
        const char* title;
        bool canSend;
    } ticks[] = {
        {0, "60秒后重发", false},     {59'200, "1秒后重发", false},   {60'000, "发送验证码", true},
        {75'000, "发送验证码", true}, {-30'000, "60秒后重发", false}, // the wall clock set back
    };
    for (const auto& tick : ticks) {
        // Sets the flow's own display time without waiting for a timer, so each row is computed
        // from scratch and the rows may jump backwards.
        flow.setNow(sentAt.addMSecs(tick.msAfter));
        EXPECT_EQ(flow.resendButtonTitle(), QString::fromUtf8(tick.title)) << tick.msAfter;
        EXPECT_EQ(flow.canSendCodeNow(), tick.canSend) << tick.msAfter;
    }

    // A failed request leaves the wait as it was; the overlay shows the service's own words.
    flow.setNow(sentAt.addSecs(61));
    // The services' clock moves along with the flow's display time, so the two agree on second 61.
    // If the refused request restarted the wait, it would end at second 121 and the button would
    // show a countdown again.
    clock.setNow(sentAt.addSecs(61));
    QCoro::waitFor(flow.runSendCode());
    EXPECT_EQ(flow.status(), u"分钟级流控"_s);
    EXPECT_EQ(flow.resendAvailableAt(), sentAt.addSecs(60));
    EXPECT_EQ(flow.resendButtonTitle(), u"发送验证码"_s);
}

// Uses the real timer: the test clock is moved 5 seconds after startClock(), and the next tick
// must pick up that time. The flow reads the clock on a tick rather than adding one second to its
// old value, which would give 1 instead of 5.
TEST_F(AccountFlowTest, TheOverlayClockTicksEverySecond)
{
    AccountFlow flow(AccountFlowOwner::Overlay, services());
    const QDateTime before = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    clock.setNow(before);
    flow.startClock();
    clock.setNow(before.addSecs(5));
    QSignalSpy changed(&flow, &AccountFlow::changed);
    // The wait runs in real time; 1500 ms leaves half a second of slack over the one-second tick.
    ASSERT_TRUE(changed.wait(1500));
    EXPECT_EQ(flow.now(), before.addSecs(5));
}

// ---- error texts and failure events ---------------------------------------------------------

struct FailureCase : NamedCase
{
    // One answer with the text expected from each owner. The main window turns known service
    // messages into its own sentences, while the overlay shows the service's detail as it came;
    // without a detail the two agree.
    ScriptedResponse answer;
    const char* mainWindowText;
    const char* overlayText;
};

class SendCodeFailure : public AccountFlowTest, public testing::WithParamInterface<FailureCase>
{
};

// Sends the same failing answer to both owners. A failed send must not start the resend wait, and
// its closing event must carry the error attributes.
TEST_P(SendCodeFailure, EachOwnerWordsTheErrorItsWay)
{
    account.service().setRoute("POST", "api/auth/send-sms-code", GetParam().answer);
    for (const AccountFlowOwner owner : {AccountFlowOwner::MainWindow, AccountFlowOwner::Overlay}) {
        events.clear();
        AccountFlow flow(owner, services());
        flow.setIdentifier(u"13800138000"_s);
        QCoro::waitFor(flow.runSendCode());
        const bool main = owner == AccountFlowOwner::MainWindow;
        EXPECT_EQ(flow.status(),
                  QString::fromUtf8(main ? GetParam().mainWindowText : GetParam().overlayText));
        EXPECT_FALSE(flow.resendAvailableAt());
        ASSERT_EQ(results(), (QStringList {u"send_code:start"_s, u"send_code:failure"_s}));
        const DiagnosticAttributes& failure = events[1];
        // Only presence is tested in this loop, because values such as the duration vary from run
        // to run.
        for (const char* key : {"action", "result", "credential_kind", "source", "signed_in",
                                "duration_ms", "error_domain", "error_code"})
            EXPECT_TRUE(failure.contains(QString::fromLatin1(key))) << key;
        // The error attribute is recorded for the main window and must be absent for the overlay;
        // comparing with the flag checks both directions.
        EXPECT_EQ(failure.contains(u"error"_s), main);
        // The service did answer here, so there is no URL error code to record.
        EXPECT_FALSE(failure.contains(u"url_error_code"_s));
        EXPECT_EQ(failure.value(u"signed_in"_s), u"0"_s);
    }
}

// In the first row the known phrase is found inside a longer detail, so matching works on part of
// the text. The second detail holds two recognisable parts, and the text that wins is the one
// about the phone number. Without a detail, a 401 shows "HTTP 401" while a 500 shows the send
// fallback.
INSTANTIATE_TEST_SUITE_P(
    Cases, SendCodeFailure,
    testing::Values(FailureCase {{"rate_limit_in_sentence"},
                                 json(429, R"({"detail":"触发分钟级流控Permits:1"})"),
                                 "发送过于频繁，请60秒后再试",
                                 "触发分钟级流控Permits:1"},
                    FailureCase {{"earlier_rule_wins"},
                                 json(400, R"({"detail":"余额不足 GB:0011"})"),
                                 "当前手机号暂不可发送验证码，请更换手机号",
                                 "余额不足 GB:0011"},
                    FailureCase {
                        {"unauthorised_without_detail"}, json(401, "{}"), "HTTP 401", "HTTP 401"},
                    FailureCase {{"server_error_without_detail"},
                                 json(500, "{}"),
                                 "发送失败，请稍后重试",
                                 "发送失败，请稍后重试"}),
    CaseName());

TEST_F(AccountFlowTest, ATransportFailureShowsTheClientsText)
{
    // The connection closes before anything is sent back, so the 200 and the body in this response
    // play no part.
    account.service().setRoute("POST", "api/auth/send-sms-code",
                               {200, {}, "{}", 0, ScriptedResponse::Failure::CloseBeforeAnswer});
    AccountFlow flow(AccountFlowOwner::Overlay, services());
    flow.setIdentifier(u"13800138000"_s);
    QCoro::waitFor(flow.runSendCode());
    EXPECT_EQ(flow.status(), u"安全连接失败，已保留状态，可稍后重试"_s);
    ASSERT_EQ(results(), (QStringList {u"send_code:start"_s, u"send_code:failure"_s}));
    // A lost connection is recorded under AccountAPIError, whereas the 503 answer in the refresh
    // test is recorded under AccountAPI. The domain thus tells a call without an answer from one
    // the service refused.
    EXPECT_EQ(events[1].value(u"error_domain"_s), u"AccountAPIError"_s);
}

struct FailureLogCase
{
    // Names the case in the trace output when a check inside the loop fails.
    const char* name;
    ScriptedResponse answer;
    // The expected end of the log line, following directly on the source.
    const char* kind;
};

// A failed sign-in is a warning in the log with the kind of failure; what the user typed, and the
// service's message that may repeat it, stay out.
TEST_F(AccountFlowTest, AFailedSignInIsLoggedAsAWarningWithItsKind)
{
    // The first detail repeats the phone number on purpose: logging the service's message would
    // then put the number in the log and fail the check below. An answered call is logged with its
    // status, a lost connection has none to give.
    const FailureLogCase cases[] = {
        {"refused", json(401, R"({"detail":"13800138000 的密码不对"})"), "kind=server status=401"},
        {"service trouble", json(503, "{}"), "kind=server status=503"},
        {"connection lost",
         {200, {}, "{}", 0, ScriptedResponse::Failure::CloseBeforeAnswer},
         "kind=secure_connection"},
    };
    for (const FailureLogCase& c : cases) {
        SCOPED_TRACE(c.name);
        account.service().setRoute("POST", "api/auth/password-login", c.answer);
        AccountFlow flow(AccountFlowOwner::Overlay, services());
        flow.setIdentifier(u"13800138000"_s);
        flow.setPassword(u"secret-password"_s);
        // Created within the loop and right before the call, so each case sees just the messages
        // of its own login.
        test::LogCapture log;
        QCoro::waitFor(flow.runPasswordLogin());
        // Matches the event name, the source and the kind as one run of text, so the order of the
        // parts in the log line matters too.
        EXPECT_TRUE(log.contains(u"[Account] password_login.failed source=login_overlay "_s
                                 + QString::fromUtf8(c.kind)))
            << log.messages().join(u'\n').toStdString();
        for (const QString& secret : {u"13800138000"_s, u"secret-password"_s})
            EXPECT_FALSE(log.contains(secret)) << secret.toStdString();
    }
}

// ---- password sign-in, set and reset --------------------------------------------------------

TEST_F(AccountFlowTest, PasswordChecksCountCharactersAsTyped)
{
    // This route is there for the last attempt; the first two must stop before reaching it, which
    // the empty request list confirms.
    account.service().setRoute("POST", "api/auth/password-login", json(401, "{}"));
    AccountFlow flow(AccountFlowOwner::MainWindow, services());
    // Both fields are empty, and the prompt is about the identifier, so that check comes before
    // the password length.
    QCoro::waitFor(flow.runPasswordLogin());
    EXPECT_EQ(flow.status(), u"请输入手机号或邮箱"_s);
    flow.setIdentifier(u"13800138000"_s);
    // Cuts the text to 密码12345, seven characters. In UTF-8 that is 11 bytes, so a check that
    // counted bytes would let it through.
    flow.setPassword(u"密码1234567"_s.left(7));
    QCoro::waitFor(flow.runPasswordLogin());
    EXPECT_EQ(flow.status(), u"请输入至少8位密码"_s);
    EXPECT_TRUE(events.isEmpty()) << "the password checks record nothing";
    EXPECT_TRUE(account.service().requests().isEmpty());

    flow.setPassword(u" pass 1 "_s); // eight characters, spaces included, sent as typed
    // Trimmed, the password would have six characters and be refused. It passes because the length
    // is taken as typed, and the request must carry the very same text.
    EXPECT_TRUE(flow.canPasswordLoginNow());
    QCoro::waitFor(flow.runPasswordLogin());
    EXPECT_EQ(bodyObject(account.sent("POST", "api/auth/password-login").value(0))
                  .value("password")
                  .toString(),
              u" pass 1 "_s);
    EXPECT_EQ(flow.status(), u"HTTP 401"_s);
    EXPECT_EQ(flow.password(), u" pass 1 "_s) << "a failure keeps what was typed";
}

// After a password sign-in the main window's form goes back to Identifier, unlike a sign-in by
// code, which goes on to SetPassword. The identifier and the password are emptied, but the code
// field is left alone, which the marker text "kept" shows.
TEST_F(AccountFlowTest, MainWindowPasswordSignInStartsOver)
{
    scriptSignIn("api/auth/password-login");
    account.service().setRoute("GET", "api/account/me", json(200, profileJson()));
    MainWindowAccount main(services());
    AccountFlow& flow = *main.flow();
    flow.setIdentifier(u"li@example.com"_s);
    flow.setCode(u"kept"_s);
    flow.setPassword(u"password-1"_s);
    QCoro::waitFor(flow.runPasswordLogin());
    EXPECT_EQ(flow.status(), u"登录成功"_s);
    EXPECT_TRUE(flow.identifier().isEmpty());
    EXPECT_TRUE(flow.password().isEmpty());
    EXPECT_EQ(flow.code(), u"kept"_s);
    EXPECT_EQ(flow.step(), AccountAuthStep::Identifier);
    EXPECT_TRUE(main.hasProfile());
    EXPECT_EQ(syncPasses, 1);
    EXPECT_EQ(results(), (QStringList {u"password_login:start"_s, u"password_login:success"_s}));
}

// Before announcing success, the overlay checks that a session still exists. The first half has
// one; in the second it disappears during the login, which must end in an error text and no signal
// although the service accepted the password.
TEST_F(AccountFlowTest, OverlayPasswordSignInChecksTheSession)
{
    scriptSignIn("api/auth/password-login");
    account.service().setRoute("GET", "api/account/me", json(200, profileJson()));
    {
        AccountFlow flow(AccountFlowOwner::Overlay, services());
        QSignalSpy signedIn(&flow, &AccountFlow::signedIn);
        flow.setIdentifier(u"li@example.com"_s);
        flow.setPassword(u"password-1"_s);
        QCoro::waitFor(flow.runPasswordLogin());
        EXPECT_EQ(flow.status(), u"登录成功"_s);
        EXPECT_EQ(signedIn.count(), 1);
        EXPECT_EQ(flow.identifier(), u"li@example.com"_s) << "the overlay keeps its fields";
        EXPECT_EQ(syncPasses, 1);
        EXPECT_EQ(results(),
                  (QStringList {u"password_login:start"_s, u"password_login:success"_s}));
    }

    // The session ends while the profile is fetched: signed in by the service, not here.
    events.clear();
    // Replaces the plain route with a handler that signs out while it answers. The session from
    // the accepted login is therefore gone by the time the profile arrives and the flow makes its
    // final check.
    account.service().setHandler("GET", "api/account/me", [this](const StandInRequest&) {
        account.session.provider->signOut();
        return json(200, profileJson());
    });
    AccountFlow flow(AccountFlowOwner::Overlay, services());
    QSignalSpy signedIn(&flow, &AccountFlow::signedIn);
    flow.setIdentifier(u"li@example.com"_s);
    flow.setPassword(u"password-1"_s);
    QCoro::waitFor(flow.runPasswordLogin());
    EXPECT_EQ(flow.status(), u"登录状态异常"_s);
    EXPECT_EQ(signedIn.count(), 0);
    // The single pass dates from the first half; the counter isn't reset between the two.
    EXPECT_EQ(syncPasses, 1) << "no pass without a session";
    EXPECT_EQ(results(),
              (QStringList {u"password_login:start"_s, u"password_login:session_missing"_s}));
    // Although it isn't a success, session_missing closes a call that did run, so it carries a
    // duration.
    EXPECT_TRUE(events[1].contains(u"duration_ms"_s));
}

TEST_F(AccountFlowTest, SettingThePasswordFinishesTheSignIn)
{
    // Stores a session beforehand, since setting a password is a call made as a signed-in user;
    // its token turns up in the Authorization header below.
    account.signIn();
    // The first answer serves runSetPasswordAndFinish(), the second runChangePassword(). The
    // attempt with a short password stops before the service and so doesn't use one up.
    account.service().setRouteSequence("POST", "api/account/password",
                                       {json(200, "{}"), json(500, "{}")});
    MainWindowAccount main(services());
    AccountFlow& flow = *main.flow();
    flow.setIdentifier(u"li@example.com"_s);
    flow.setPassword(u"short"_s);
    QCoro::waitFor(flow.runSetPasswordAndFinish());
    EXPECT_EQ(flow.status(), u"请输入至少8位密码"_s);

    flow.setPassword(u"new-password"_s);
    QCoro::waitFor(flow.runSetPasswordAndFinish());
    const auto sent = account.sent("POST", "api/account/password");
    ASSERT_EQ(sent.size(), 1);
    // The token is the one from the stored session, which shows that the call goes through the
    // session provider.
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer stored-access");
    EXPECT_EQ(flow.status(), u"登录成功"_s);
    EXPECT_TRUE(flow.identifier().isEmpty());
    EXPECT_EQ(flow.step(), AccountAuthStep::Identifier);

    // The change-password form keeps the step; a failure shows the fallback.
    flow.setPassword(u"another-one"_s);
    // Gets the second scripted answer, the 500. The typed password stays in the field so that the
    // user can retry.
    QCoro::waitFor(flow.runChangePassword());
    EXPECT_EQ(flow.status(), u"密码设置失败"_s);
    EXPECT_EQ(flow.password(), u"another-one"_s);
    // Setting or changing a password records no events, whether it succeeds, fails or is refused
    // locally.
    EXPECT_TRUE(events.isEmpty());
}

// For the overlay, the password step is where the sign-in ends: the signal held back after the
// code step is sent now, once the session is found to exist.
TEST_F(AccountFlowTest, OverlaySetPasswordEndsInTheSessionCheck)
{
    account.signIn();
    account.service().setRoute("POST", "api/account/password", json(200, "{}"));
    AccountFlow flow(AccountFlowOwner::Overlay, services());
    QSignalSpy signedIn(&flow, &AccountFlow::signedIn);
    // Seven characters are one too few and eight are enough, so the pair pins the limit exactly.
    flow.setPassword(u"1234567"_s);
    EXPECT_FALSE(flow.canSetPasswordNow());
    flow.setPassword(u"12345678"_s);
    EXPECT_TRUE(flow.canSetPasswordNow());
    QCoro::waitFor(flow.runSetPasswordAndFinish());
    EXPECT_EQ(flow.status(), u"登录成功"_s);
    EXPECT_EQ(signedIn.count(), 1);
}

// Follows a reset by code from beginResetPassword() to the Password step. The identifier stays so
// that the user can sign in with the new password straight away, while the code and the password
// are emptied. No session may result.
TEST_F(AccountFlowTest, AResetPasswordReturnsToThePasswordStep)
{
    account.service().setRoute("POST", "api/auth/reset-password", json(200, "{}"));
    AccountFlow flow(AccountFlowOwner::Overlay, services());
    flow.setIdentifier(u" li@example.com "_s);
    flow.beginResetPassword();
    EXPECT_EQ(flow.step(), AccountAuthStep::ResetPassword);
    flow.setCode(u" 4321 "_s);
    // The code is valid, so the seven-character password alone causes the refusal; one prompt
    // covers both fields.
    flow.setPassword(u"1234567"_s);
    EXPECT_FALSE(flow.canResetPasswordNow());
    QCoro::waitFor(flow.runResetPassword());
    EXPECT_EQ(flow.status(), u"请输入验证码和至少8位密码"_s);

    flow.setPassword(u"new-password"_s);
    EXPECT_TRUE(flow.canResetPasswordNow());
    QCoro::waitFor(flow.runResetPassword());
    const auto sent = account.sent("POST", "api/auth/reset-password");
    ASSERT_EQ(sent.size(), 1);
    const QJsonObject body = bodyObject(sent[0]);
    // The identifier and the code are trimmed for the request, while the identifier field keeps
    // its blanks, as checked below.
    EXPECT_EQ(body.value("identifier").toString(), u"li@example.com"_s);
    EXPECT_EQ(body.value("code").toString(), u"4321"_s);
    EXPECT_EQ(body.value("password").toString(), u"new-password"_s);
    EXPECT_EQ(flow.step(), AccountAuthStep::Password);
    EXPECT_EQ(flow.status(), u"密码已重置"_s);
    EXPECT_EQ(flow.identifier(), u" li@example.com "_s);
    EXPECT_TRUE(flow.code().isEmpty());
    EXPECT_TRUE(flow.password().isEmpty());
    EXPECT_FALSE(account.session.provider->currentUserID()) << "a reset signs nobody in";
}

// ---- binding --------------------------------------------------------------------------------

TEST_F(AccountFlowTest, BindingNeedsAProfileAndAppliesTheAnswer)
{
    // There is a session but no profile yet. Binding depends on the profile, so the first attempt
    // asks the user to sign in and sends nothing.
    account.signIn();
    account.service().setRoute(
        "POST", "api/account/bind-email",
        json(200, profileJson(R"("phone_number":"13800138000","email":"li@example.com")")));
    MainWindowAccount main(services());
    AccountFlow& flow = *main.flow();
    flow.setIdentifier(u"Li@Example.com"_s);
    flow.setCode(u"5678"_s);
    QCoro::waitFor(flow.runVerifyBinding());
    EXPECT_EQ(flow.status(), u"请先登录"_s);
    EXPECT_EQ(results(), QStringList {u"bind_code:profile_missing"_s});
    // An email address is typed, yet the kind is unknown, because a missing profile ends the
    // attempt before the credential counts.
    EXPECT_EQ(events[0].value(u"credential_kind"_s), u"unknown"_s);
    EXPECT_TRUE(account.service().requests().isEmpty());

    events.clear();
    // Supplies the profile directly instead of fetching it, so the bind call is the one request in
    // the test.
    main.applyAccountProfile(AccountProfile::fromJson(
        QJsonDocument::fromJson(profileJson(R"("phone_number":"13800138000")")).object()));
    // The identifier and the code are still those typed before the refused attempt, which left the
    // fields untouched.
    QCoro::waitFor(flow.runVerifyBinding());
    EXPECT_EQ(flow.status(), u"绑定成功"_s);
    // The address comes from the profile in the bind answer, which replaces the earlier profile
    // that had no email.
    EXPECT_EQ(main.email(), u"li@example.com"_s);
    EXPECT_TRUE(flow.identifier().isEmpty());
    EXPECT_TRUE(flow.code().isEmpty());
    EXPECT_EQ(syncPasses, 1);
    EXPECT_EQ(results(), (QStringList {u"bind_code:start"_s, u"bind_code:success"_s}));
    EXPECT_EQ(events[1].value(u"credential_kind"_s), u"email"_s);
    const auto sent = account.sent("POST", "api/account/bind-email");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(bodyObject(sent[0]).value("email").toString(), u"li@example.com"_s);
}

// ---- late results ---------------------------------------------------------------------------

TEST_F(AccountFlowTest, AResetDropsTheResultOfTheCallInFlight)
{
    ScriptedResponse slow = json(200, lookupJson(true, true, "login_with_password"));
    // The delay keeps the call pending long enough for the reset to come before the answer.
    slow.delayMs = 300;
    account.service().setRoute("POST", "api/auth/account-lookup", slow);
    AccountFlow flow(AccountFlowOwner::Overlay, services());
    flow.setIdentifier(u"13800138000"_s);
    // A QCoro task starts at once and runs until its first suspension, so the request is under way
    // and busy() is true before anything is awaited.
    QCoro::Task<> lookup = flow.runContinueFromIdentifier();
    EXPECT_TRUE(flow.busy());
    flow.resetAuthFlow();
    // Typed after the reset, so the late answer belongs to another identifier. Were it applied,
    // the step would move to Password for an address that was never looked up.
    flow.setIdentifier(u"li@example.com"_s);
    // The task can't be copied, so it is moved into waitFor(), which runs the event loop until the
    // delayed answer has been handled.
    QCoro::waitFor(std::move(lookup));
    EXPECT_EQ(flow.step(), AccountAuthStep::Identifier);
    EXPECT_FALSE(flow.lookup());
    EXPECT_EQ(flow.identifier(), u"li@example.com"_s);
    EXPECT_FALSE(flow.busy());
}

// The user pressed "返回" while a sign-in ran: the service stored the session, so the window
// shows the signed-in user, as it would have without the reset.
TEST_F(AccountFlowTest, AResetKeepsASignInTheServiceAccepted)
{
    ScriptedResponse slow = json(200, authPayload("issued-access", "issued-refresh"));
    // The reset must land between the request and the token answer; without the delay the order
    // would be left to chance.
    slow.delayMs = 300;
    account.service().setRoute("POST", "api/auth/password-login", slow);
    account.service().setRoute("GET", "api/account/me", json(200, profileJson()));
    MainWindowAccount main(services());
    AccountFlow& flow = *main.flow();
    QSignalSpy signedIn(&flow, &AccountFlow::signedIn);
    flow.setIdentifier(u"li@example.com"_s);
    flow.setPassword(u"password-1"_s);
    QCoro::Task<> login = flow.runPasswordLogin();
    // If the call weren't pending, the reset below would have nothing to overtake and the test
    // would prove nothing, so it stops here.
    ASSERT_TRUE(flow.busy());
    flow.resetAuthFlow();
    QCoro::waitFor(std::move(login));
    EXPECT_TRUE(main.hasProfile());
    EXPECT_EQ(flow.status(), u"登录成功"_s);
    // The reset must neither suppress the signal nor lead to a second one.
    EXPECT_EQ(signedIn.count(), 1);
    EXPECT_EQ(syncPasses, 1);
    EXPECT_FALSE(flow.busy());
}

// The counterpart of the test above: a reset lets a late success through but drops a late failure,
// since a refused login has changed nothing that the form would need to show.
TEST_F(AccountFlowTest, AResetStillDropsAFailedSignIn)
{
    ScriptedResponse slow = json(401, R"({"error":"invalid_credentials"})");
    slow.delayMs = 300;
    account.service().setRoute("POST", "api/auth/password-login", slow);
    MainWindowAccount main(services());
    AccountFlow& flow = *main.flow();
    flow.setIdentifier(u"li@example.com"_s);
    flow.setPassword(u"password-1"_s);
    QCoro::Task<> login = flow.runPasswordLogin();
    flow.resetAuthFlow();
    QCoro::waitFor(std::move(login));
    EXPECT_FALSE(main.hasProfile());
    EXPECT_TRUE(flow.status().isEmpty()) << "the reset form shows no late error";
    EXPECT_EQ(flow.step(), AccountAuthStep::Identifier);
}

// Signing out is stronger than resetting the form: it drops even a result that the service
// accepted. This is shown first for a binding and then for a password sign-in, where a plain reset
// would have kept the session.
TEST_F(AccountFlowTest, ASignOutDropsALateSignIn)
{
    account.signIn();
    ScriptedResponse slow = json(200, profileJson(R"("email":"li@example.com")"));
    slow.delayMs = 300;
    account.service().setRoute("POST", "api/account/bind-email", slow);
    MainWindowAccount main(services());
    // Without a profile the binding would stop at its first check, and no call would be pending
    // when the sign-out comes.
    main.applyAccountProfile(
        AccountProfile::fromJson(QJsonDocument::fromJson(profileJson()).object()));
    AccountFlow& flow = *main.flow();
    flow.setIdentifier(u"li@example.com"_s);
    flow.setCode(u"5678"_s);
    QCoro::Task<> bind = flow.runVerifyBinding();
    // Runs while the bind answer is still on its way, so the profile in that answer arrives for a
    // user who has left.
    main.signOutAccount();
    QCoro::waitFor(std::move(bind));
    EXPECT_FALSE(main.hasProfile());
    EXPECT_TRUE(flow.status().isEmpty());
    EXPECT_EQ(syncPasses, 0);

    // A password sign-in overtaken by a sign-out is dropped too.
    ScriptedResponse slowLogin = json(200, authPayload("issued-access", "issued-refresh"));
    slowLogin.delayMs = 300;
    account.service().setRoute("POST", "api/auth/password-login", slowLogin);
    account.service().setRoute("GET", "api/account/me", json(200, profileJson()));
    // Created for the second half, so its count concerns the password sign-in alone.
    QSignalSpy signedIn(&flow, &AccountFlow::signedIn);
    // The sign-out above emptied the fields, so they are typed again.
    flow.setIdentifier(u"li@example.com"_s);
    flow.setPassword(u"password-1"_s);
    QCoro::Task<> login = flow.runPasswordLogin();
    main.signOutAccount();
    QCoro::waitFor(std::move(login));
    EXPECT_FALSE(main.hasProfile());
    EXPECT_EQ(signedIn.count(), 0);
    // Still zero for the whole test: neither of the two late results may start a sync.
    EXPECT_EQ(syncPasses, 0);
}

// ---- profile refresh and sign-out -----------------------------------------------------------

TEST_F(AccountFlowTest, NoSessionNoRefresh)
{
    MainWindowAccount main(services());
    // A marker text: it must survive, because a refresh without a session returns before it
    // touches the status.
    main.flow()->setStatus(u"kept"_s);
    QCoro::waitFor(main.refreshAccountProfileIfNeeded());
    EXPECT_TRUE(account.service().requests().isEmpty());
    EXPECT_TRUE(events.isEmpty());
    EXPECT_EQ(main.flow()->status(), u"kept"_s);
}

// Runs three refreshes, good, failed and good, on one window. The failure shows a status text but
// leaves the profile and the stored quota of the first answer in place; the next success clears
// the text and replaces the profile.
TEST_F(AccountFlowTest, ARefreshFailureKeepsTheEarlierProfile)
{
    account.signIn();
    account.service().setRouteSequence("GET", "api/account/me",
                                       {json(200, profileJson(R"("phone_number":"13800138000")")),
                                        json(503, "{}"),
                                        json(200, profileJson(R"("email":"li@example.com")"))});
    MainWindowAccount main(services());

    QCoro::waitFor(main.refreshAccountProfileIfNeeded());
    EXPECT_EQ(main.phoneNumber(), u"13800138000"_s);
    EXPECT_FALSE(SharedSettingKeys::customSettingsSyncEnabled.value());

    QCoro::waitFor(main.refreshAccountProfileIfNeeded());
    EXPECT_EQ(main.flow()->status(), u"账号信息拉取失败"_s);
    EXPECT_EQ(main.phoneNumber(), u"13800138000"_s);
    // The 600 comes from the first answer; the 503 must not reset it to zero.
    EXPECT_EQ(UsageStatisticsKeys::addOnRemainingSeconds().value(), 600);

    QCoro::waitFor(main.refreshAccountProfileIfNeeded());
    EXPECT_TRUE(main.flow()->status().isEmpty());
    EXPECT_EQ(main.email(), u"li@example.com"_s);

    EXPECT_EQ(results(),
              (QStringList {u"fetch_profile:start"_s, u"fetch_profile:success"_s,
                            u"fetch_profile:start"_s, u"fetch_profile:failure"_s,
                            u"fetch_profile:start"_s, u"fetch_profile:success"_s}));
    // Index 3 closes the second refresh: each call adds a start and a result, so the pairs lie at
    // 0 and 1, 2 and 3, 4 and 5.
    const DiagnosticAttributes& failure = events[3];
    // A refresh has no typed credential behind it, hence none, as distinct from unknown in the
    // flows that read the identifier field.
    EXPECT_EQ(failure.value(u"credential_kind"_s), u"none"_s);
    EXPECT_EQ(failure.value(u"source"_s), u"settings"_s);
    EXPECT_EQ(failure.value(u"signed_in"_s), u"1"_s);
    EXPECT_EQ(failure.value(u"error_domain"_s), u"AccountAPI"_s);
    EXPECT_EQ(failure.value(u"error_code"_s), u"3"_s);
    EXPECT_TRUE(failure.contains(u"error"_s));
    EXPECT_TRUE(failure.contains(u"duration_ms"_s));
}

struct QuotaCase : NamedCase
{
    // The first three values are what the profile carries, the three doubles what must be stored.
    // An empty bonusTotal stands for a profile without that figure.
    qint64 monthly;
    qint64 bonus;
    std::optional<qint64> bonusTotal;
    double storedMonthly;
    double storedRemaining;
    double storedTotal;
};

class ApplyAccountProfile : public AccountFlowTest, public testing::WithParamInterface<QuotaCase>
{
};

// Applies a profile built by hand, so the arithmetic is tested without the service or JSON
// parsing.
TEST_P(ApplyAccountProfile, StoresTheQuotaFigures)
{
    MainWindowAccount main(services());
    AccountProfile profile;
    profile.monthlyQuotaSeconds = GetParam().monthly;
    profile.bonusQuotaSeconds = GetParam().bonus;
    profile.bonusQuotaTotalSeconds = GetParam().bonusTotal;
    // Must reach both the window's own property and the shared setting, which are checked
    // separately below.
    profile.syncCustomSettingsEnabled = false;
    main.applyAccountProfile(profile);
    EXPECT_EQ(UsageStatisticsKeys::monthlyPlanIncludedSeconds().value(), GetParam().storedMonthly);
    EXPECT_EQ(UsageStatisticsKeys::addOnRemainingSeconds().value(), GetParam().storedRemaining);
    EXPECT_EQ(UsageStatisticsKeys::addOnTotalSeconds().value(), GetParam().storedTotal);
    EXPECT_FALSE(main.customSettingsSyncEnabled());
    EXPECT_FALSE(SharedSettingKeys::customSettingsSyncEnabled.value());
}

// A negative monthly quota is stored as 0. The stored bonus total is the larger of the total and
// the remaining bonus: 1800 against 600 gives 1800, 300 against 600 gives 600, and with no total
// the 600 is used. A negative bonus is raised to 0 for the remainder but stays -30 in the total,
// so the two figures are limited differently.
INSTANTIATE_TEST_SUITE_P(
    Cases, ApplyAccountProfile,
    testing::Values(QuotaCase {{"negative_monthly_clamped"}, -5, 0, std::nullopt, 0, 0, 0},
                    QuotaCase {{"monthly_as_sent"}, 3600, 0, std::nullopt, 3600, 0, 0},
                    QuotaCase {{"larger_total"}, 3600, 600, 1800, 3600, 600, 1800},
                    QuotaCase {{"equal_total"}, 3600, 600, 600, 3600, 600, 600},
                    QuotaCase {{"smaller_total"}, 3600, 600, 300, 3600, 600, 600},
                    QuotaCase {{"no_total"}, 3600, 600, std::nullopt, 3600, 600, 600},
                    QuotaCase {
                        {"negative_bonus_total_raw"}, 3600, -30, std::nullopt, 3600, 0, -30}),
    CaseName());

TEST_F(AccountFlowTest, SignOutEndsTheSessionAndKeepsTheQuota)
{
    account.signIn();
    account.service().setRoute("GET", "api/account/me", json(200, profileJson()));
    MainWindowAccount main(services());
    // Fetches a real profile first, so that there is a profile to drop and a quota to keep.
    QCoro::waitFor(main.refreshAccountProfileIfNeeded());
    AccountFlow& flow = *main.flow();
    flow.setIdentifier(u"13800138000"_s);
    flow.setCode(u"1234"_s);
    flow.setPassword(u"password"_s);
    flow.setStatus(u"绑定成功"_s);
    // Removes the two events of the refresh, leaving the sign-out event at index 0.
    events.clear();
    QSignalSpy signedOut(&main, &MainWindowAccount::signedOut);

    main.signOutAccount();

    EXPECT_EQ(signedOut.count(), 1);
    EXPECT_FALSE(main.hasProfile());
    EXPECT_TRUE(flow.identifier().isEmpty());
    EXPECT_TRUE(flow.code().isEmpty());
    EXPECT_TRUE(flow.password().isEmpty());
    EXPECT_TRUE(flow.status().isEmpty());
    EXPECT_EQ(flow.step(), AccountAuthStep::Identifier);
    ASSERT_EQ(results(), QStringList {u"sign_out:success"_s});
    // Recorded as signed in, so the state is taken before the session ends.
    EXPECT_EQ(events[0].value(u"signed_in"_s), u"1"_s);
    EXPECT_EQ(events[0].value(u"credential_kind"_s), u"none"_s);
    // Polls instead of checking once, because the session and its stored item may be removed after
    // signOutAccount() has returned.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return !account.session.provider->currentUserID()
            && account.session.backend->itemCount() == 0;
    })) << "the stored session and its keychain item are gone";
    // Signing out drops the profile but not the stored usage figures, which still hold what the
    // refresh wrote.
    EXPECT_EQ(UsageStatisticsKeys::monthlyPlanIncludedSeconds().value(), 3600);
    EXPECT_EQ(UsageStatisticsKeys::addOnTotalSeconds().value(), 1800);
}

// The refresh ends without a success or failure event: its start is followed by the sign-out and
// nothing more, so a dropped result leaves no trace in the list.
TEST_F(AccountFlowTest, AProfileArrivingAfterSignOutIsDropped)
{
    account.signIn();
    ScriptedResponse slow = json(200, profileJson());
    // Leaves time for the sign-out to run before the profile arrives.
    slow.delayMs = 300;
    account.service().setRoute("GET", "api/account/me", slow);
    MainWindowAccount main(services());
    QCoro::Task<> refresh = main.refreshAccountProfileIfNeeded();
    main.signOutAccount();
    QCoro::waitFor(std::move(refresh));
    EXPECT_FALSE(main.hasProfile());
    EXPECT_EQ(results(), (QStringList {u"fetch_profile:start"_s, u"sign_out:success"_s}));
}

} // namespace
