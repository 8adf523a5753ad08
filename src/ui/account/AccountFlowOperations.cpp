/*
 * Carries out the account steps that need the service: lookup, sending and checking a code,
 * signing in, setting or resetting a password, and binding. Each public operation starts its
 * coroutine detached and does not wait for it. The coroutine checks the typed fields, copies what
 * the request needs into a callable and awaits perform, which is also given the text for a
 * failure. A result is applied when the flow still exists and a value came back. Where a sign-in
 * succeeds, the owner decides what follows: the main window takes the profile through a hook,
 * while the other owner checks the session.
 */
#include "foundation/Logging.h"
#include "foundation/RunDetached.h"
#include "foundation/Text.h"
#include "ui/account/AccountFlow.h"
#include "ui/account/AccountFlowPolicy.h"

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

// Passed for each sync started here, so a binding reports the same reason as a sign-in.
constexpr auto kSyncReason = u"account_sign_in";

} // namespace

// A sign-in can succeed without a profile, and an owner can leave the hook unset. In either case
// nothing is applied and the sign-in goes on.
void AccountFlow::applySignInProfile(const AccountSignInResult& result)
{
    if (result.profile && m_hooks.applyProfile)
        m_hooks.applyProfile(*result.profile);
}

// Tests the session rather than the service's answer: signedIn goes out when the session provides
// a user, otherwise the status reports an abnormal state. The return value lets the password login
// decide whether to sync and which result to record.
bool AccountFlow::finishOverlaySignIn()
{
    const bool hasUser = sessionHasUser();
    if (hasUser)
        Q_EMIT signedIn();
    setStatus(hasUser ? u"登录成功"_s : u"登录状态异常"_s);
    return hasUser;
}

void AccountFlow::startSync()
{
    if (m_services.startSyncPass)
        m_services.startSyncPass(QString::fromUtf16(kSyncReason));
}

// ---- operations

void AccountFlow::continueFromIdentifier()
{
    runDetached(runContinueFromIdentifier(), lcMainWindow(), u"account.lookup"_s);
}

void AccountFlow::sendCode()
{
    runDetached(runSendCode(), lcMainWindow(), u"account.send_code"_s);
}

void AccountFlow::verifyAndSignIn()
{
    runDetached(runVerifyAndSignIn(), lcMainWindow(), u"account.verify_code"_s);
}

void AccountFlow::passwordLogin()
{
    runDetached(runPasswordLogin(), lcMainWindow(), u"account.password_login"_s);
}

void AccountFlow::setPasswordAndFinish()
{
    runDetached(runSetPasswordAndFinish(), lcMainWindow(), u"account.set_password"_s);
}

void AccountFlow::resetPassword()
{
    runDetached(runResetPassword(), lcMainWindow(), u"account.reset_password"_s);
}

void AccountFlow::verifyBinding()
{
    runDetached(runVerifyBinding(), lcMainWindow(), u"account.bind_code"_s);
}

void AccountFlow::changePassword()
{
    runDetached(runChangePassword(), lcMainWindow(), u"account.change_password"_s);
}

QCoro::Task<> AccountFlow::runContinueFromIdentifier()
{
    const auto credential = parseAccountCredential(m_identifier);
    if (!credential) {
        setStatus(u"请输入正确手机号或邮箱"_s);
        co_return;
    }
    // The value is captured by copy, so typing in the field during the request cannot change what
    // is looked up.
    const auto lookup = [value = credential->value](AccountAPIClient& client) {
        return client.lookupAccount(value);
    };
    // The flow may be destroyed while the coroutine is suspended. The guarded pointer turns null
    // then, so it has to be tested after the await before any member is touched.
    QPointer<AccountFlow> self(this);
    const auto result = co_await perform<AccountLookupResponse>(u"lookup"_s, lookup, {},
                                                                u"账号检查失败，请稍后重试"_s);
    if (!self || !result.value)
        co_return;
    m_lookup = *result.value;
    clearFields(false, true, true);
    setStatus({});
    // Refers into m_lookup, so the lookup must stay in place until the step is chosen.
    const QString& next = m_lookup->nextStep;
    // The service names the next step. A name not listed here falls back to passwordAvailable:
    // true leads to the password step, false to the code step.
    if (next == u"login_with_password")
        setStep(AccountAuthStep::Password);
    else if (next == u"register_with_code" || next == u"verify_then_set_password")
        setStep(AccountAuthStep::VerifyCode);
    else
        setStep(m_lookup->passwordAvailable ? AccountAuthStep::Password
                                            : AccountAuthStep::VerifyCode);
    Q_EMIT changed();
}

QCoro::Task<> AccountFlow::runSendCode()
{
    const auto credential = parseAccountCredential(m_identifier);
    if (!credential) {
        setStatus(policy().codeIdentifierPrompt.toString());
        record(u"send_code"_s, u"invalid_credential"_s, u"unknown"_s);
        co_return;
    }
    // The client calls yield nothing to keep, so true stands for "sent"; an empty result then
    // means that the request failed.
    const auto send = [credential = *credential](AccountAPIClient& client) {
        if (credential.kind == AccountCredentialKind::Email)
            client.sendEmailCode(credential.value);
        else
            client.sendSmsCode(credential.value);
        return true;
    };
    const Telemetry telemetry {u"send_code"_s, rawValue(credential->kind)};
    QPointer<AccountFlow> self(this);
    const auto result
        = co_await perform<bool>(u"send_code"_s, send, telemetry, u"发送失败，请稍后重试"_s);
    if (!self || !result.value)
        co_return;
    // The resend wait is counted from the answer, not from the click. With an answer at 12:00:03,
    // the next code is available kResendSeconds after 12:00:03. A failed request returns above and
    // leaves the earlier wait untouched.
    m_now = m_services.clock->now();
    m_resendAvailableAt = m_now.addSecs(kResendSeconds);
    setStatus(u"验证码已发送"_s);
    Q_EMIT changed();
    recordResult(telemetry, u"success"_s, result.startedAt);
}

QCoro::Task<> AccountFlow::runVerifyAndSignIn()
{
    const auto credential = parseAccountCredential(m_identifier);
    if (!credential) {
        setStatus(policy().codeIdentifierPrompt.toString());
        record(u"verify_code"_s, u"invalid_credential"_s, u"unknown"_s);
        co_return;
    }
    // Trimmed before the test, so a code of blanks counts as missing and a pasted code may have
    // spaces around it.
    const QString code = m_code.trimmed();
    if (code.isEmpty()) {
        setStatus(u"请输入验证码"_s);
        record(u"verify_code"_s, u"missing_code"_s, rawValue(credential->kind));
        co_return;
    }
    const auto verify = [credential = *credential, code](AccountAPIClient& client) {
        return credential.kind == AccountCredentialKind::Email
            ? client.verifyEmailCode(credential.value, code)
            : client.verifyCode(credential.value, code);
    };
    const Telemetry telemetry {u"verify_code"_s, rawValue(credential->kind)};
    QPointer<AccountFlow> self(this);
    const auto result = co_await perform<AccountSignInResult>(u"verify_code"_s, verify, telemetry,
                                                              u"登录失败，请检查验证码"_s);
    if (!self || !result.value)
        co_return;
    clearFields(false, true, true);
    // The password step follows for both owners, although the session already exists once the code
    // is accepted.
    setStep(AccountAuthStep::SetPassword);
    // The main window announces the sign-in now, before a password is set. For the other owner
    // signedIn waits for finishOverlaySignIn, after the password step, so each path announces it
    // once.
    if (m_owner == AccountFlowOwner::MainWindow) {
        applySignInProfile(*result.value);
        startSync();
        setStatus(result.value->isProfileUnavailable() ? QString::fromUtf16(kProfileUnavailableText)
                                                       : QString());
        Q_EMIT signedIn();
    } else {
        // Signed in already; the password step only follows.
        startSync();
        setStatus({});
    }
    recordResult(telemetry, u"success"_s, result.startedAt);
}

QCoro::Task<> AccountFlow::runPasswordLogin()
{
    const auto credential = parseAccountCredential(m_identifier);
    if (!credential) {
        setStatus(u"请输入手机号或邮箱"_s);
        co_return;
    }
    // Seven graphemes stop here, eight go on. The password is neither trimmed for the count nor
    // for the request, so spaces in it matter.
    if (graphemeCount(m_password) < 8) {
        setStatus(u"请输入至少8位密码"_s);
        co_return;
    }
    const auto login
        = [identifier = credential->value, password = m_password](AccountAPIClient& client) {
              return client.passwordLogin(identifier, password);
          };
    const Telemetry telemetry {u"password_login"_s, rawValue(credential->kind)};
    QPointer<AccountFlow> self(this);
    const auto result = co_await perform<AccountSignInResult>(u"password_login"_s, login, telemetry,
                                                              u"登录失败，请检查密码"_s);
    if (!self || !result.value)
        co_return;
    // The main window stays in use after the login, so the flow goes back to the identifier step
    // and forgets the lookup, which belonged to the account just signed in. A missing profile
    // changes the status text but does not undo the login: signedIn is emitted all the same.
    if (m_owner == AccountFlowOwner::MainWindow) {
        applySignInProfile(*result.value);
        startSync();
        clearFields(true, false, true);
        setStep(AccountAuthStep::Identifier);
        m_lookup.reset();
        setStatus(result.value->isProfileUnavailable() ? QString::fromUtf16(kProfileUnavailableText)
                                                       : u"登录成功"_s);
        Q_EMIT changed();
        Q_EMIT signedIn();
        recordResult(telemetry, u"success"_s, result.startedAt);
        co_return;
    }
    // Without a user in the session no sync starts, and the event is recorded as session_missing
    // although the service accepted the password.
    const bool hasUser = finishOverlaySignIn();
    if (hasUser)
        startSync();
    recordResult(telemetry, hasUser ? u"success"_s : u"session_missing"_s, result.startedAt);
}

// Follows runVerifyAndSignIn and relies on the session made there; the request carries the
// password and no identifier.
QCoro::Task<> AccountFlow::runSetPasswordAndFinish()
{
    if (graphemeCount(m_password) < 8) {
        setStatus(u"请输入至少8位密码"_s);
        co_return;
    }
    const auto set = [password = m_password](AccountAPIClient& client) {
        client.setPassword(password);
        return true;
    };
    QPointer<AccountFlow> self(this);
    const auto result = co_await perform<bool>(u"set_password"_s, set, {}, u"密码设置失败"_s);
    if (!self || !result.value)
        co_return;
    // The main window had its signedIn when the code was accepted, so here the form is merely
    // reset.
    if (m_owner == AccountFlowOwner::MainWindow) {
        clearFields(true, true, true);
        setStep(AccountAuthStep::Identifier);
        m_lookup.reset();
        setStatus(u"登录成功"_s);
        Q_EMIT changed();
        co_return;
    }
    // The result can be ignored: the sync was already started after the code check.
    finishOverlaySignIn();
}

QCoro::Task<> AccountFlow::runResetPassword()
{
    const auto credential = parseAccountCredential(m_identifier);
    if (!credential) {
        setStatus(u"请输入手机号或邮箱"_s);
        co_return;
    }
    const QString code = m_code.trimmed();
    // Both inputs are checked together and share one message; a good code with a 7-grapheme
    // password is refused before anything is sent.
    if (code.isEmpty() || graphemeCount(m_password) < 8) {
        setStatus(u"请输入验证码和至少8位密码"_s);
        co_return;
    }
    const auto reset
        = [identifier = credential->value, code, password = m_password](AccountAPIClient& client) {
              client.resetPassword(identifier, code, password);
              return true;
          };
    QPointer<AccountFlow> self(this);
    const auto result = co_await perform<bool>(u"reset_password"_s, reset, {}, u"密码重置失败"_s);
    if (!self || !result.value)
        co_return;
    clearFields(false, true, true);
    // A reset does not sign in. The user is sent to the password step to log in with the new
    // password.
    setStep(AccountAuthStep::Password);
    setStatus(u"密码已重置"_s);
}

QCoro::Task<> AccountFlow::runVerifyBinding()
{
    // Binding adds a credential to an existing account, so a profile must be present. An owner
    // that sets no hasProfile hook is treated as having none.
    if (!m_hooks.hasProfile || !m_hooks.hasProfile()) {
        setStatus(u"请先登录"_s);
        record(u"bind_code"_s, u"profile_missing"_s, u"unknown"_s);
        co_return;
    }
    const auto credential = parseAccountCredential(m_identifier);
    if (!credential) {
        setStatus(u"请输入正确手机号或邮箱"_s);
        record(u"bind_code"_s, u"invalid_credential"_s, u"unknown"_s);
        co_return;
    }
    const QString code = m_code.trimmed();
    if (code.isEmpty()) {
        setStatus(u"请输入验证码"_s);
        record(u"bind_code"_s, u"missing_code"_s, rawValue(credential->kind));
        co_return;
    }
    const auto bind = [credential = *credential, code](AccountAPIClient& client) {
        return credential.kind == AccountCredentialKind::Email
            ? client.bindEmail(credential.value, code)
            : client.bindPhone(credential.value, code);
    };
    const Telemetry telemetry {u"bind_code"_s, rawValue(credential->kind)};
    QPointer<AccountFlow> self(this);
    const auto result = co_await perform<AccountProfile>(u"bind_code"_s, bind, telemetry,
                                                         u"绑定失败，请检查验证码"_s);
    if (!self || !result.value)
        co_return;
    // In the main window this runs applyAccountProfile, whose profileChanged lets the settings
    // section close its binding form. The success status is set afterwards, so it describes the
    // finished binding.
    if (m_hooks.applyProfile)
        m_hooks.applyProfile(*result.value);
    startSync();
    clearFields(true, true, true);
    setStep(AccountAuthStep::Identifier);
    m_lookup.reset();
    setStatus(u"绑定成功"_s);
    Q_EMIT changed();
    recordResult(telemetry, u"success"_s, result.startedAt);
}

// Sends the same request as runSetPasswordAndFinish but is no part of a sign-in: step, lookup and
// identifier stay, and signedIn is not emitted.
QCoro::Task<> AccountFlow::runChangePassword()
{
    if (graphemeCount(m_password) < 8) {
        setStatus(u"请输入至少8位密码"_s);
        co_return;
    }
    const auto set = [password = m_password](AccountAPIClient& client) {
        client.setPassword(password);
        return true;
    };
    QPointer<AccountFlow> self(this);
    const auto result = co_await perform<bool>(u"change_password"_s, set, {}, u"密码设置失败"_s);
    if (!self || !result.value)
        co_return;
    // Emptied after success alone, so a failed request leaves the typed password for another try.
    setPassword({});
    setStatus(u"密码已设置"_s);
}

} // namespace velliper
