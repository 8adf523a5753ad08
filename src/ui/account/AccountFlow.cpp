#include "ui/account/AccountFlow.h"

#include "account/AccountErrorText.h"
#include "account/AppGroupAccountSessionProvider.h"
#include "foundation/Background.h"
#include "foundation/Logging.h"
#include "foundation/RunDetached.h"
#include "foundation/Text.h"
#include "ui/shell/MainWindowFormatters.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

constexpr auto kSyncReason = u"account_sign_in";

QString trimmedText(const QString& text)
{
    return text.trimmed();
}

} // namespace

// What differs between the two owners besides the effects of a success.
struct AccountFlow::Policy
{
    QStringView source;
    // The status when sending or verifying a code finds no identifier.
    QStringView codeIdentifierPrompt;
    bool mapsServiceMessages;
    bool describesErrorInEvents;
    bool sendNeedsIdentifier;
};

const AccountFlow::Policy& AccountFlow::policy() const
{
    static const Policy mainWindow {u"settings", u"请输入手机号或邮箱", true, true, false};
    static const Policy overlay {u"login_overlay", u"请输入正确手机号或邮箱", false, false, true};
    return m_owner == AccountFlowOwner::MainWindow ? mainWindow : overlay;
}

AccountFlow::AccountFlow(AccountFlowOwner owner, AccountFlowServices services, OwnerHooks hooks,
                         QObject* parent)
    : QObject(parent)
    , m_owner(owner)
    , m_services(std::move(services))
    , m_hooks(std::move(hooks))
{
    if (!m_services.clock)
        m_services.clock = &Clock::system();
    if (!m_services.recordEvent) {
        m_services.recordEvent = [](const QString& name, const DiagnosticAttributes& attributes) {
            UsageTelemetry::shared().recordDiagnosticEvent(name, attributes);
        };
    }
    m_session = m_services.client.sessionProvider ? m_services.client.sessionProvider
                                                  : AppGroupAccountSessionProvider::shared();
    m_services.client.sessionProvider = m_session;
    m_now = m_services.clock->now();
    m_clock.setInterval(1000);
    m_clock.setTimerType(Qt::PreciseTimer);
    connect(&m_clock, &QTimer::timeout, this, [this] { setNow(m_services.clock->now()); });
}

AccountFlow::~AccountFlow() = default;

void AccountFlow::startClock()
{
    setNow(m_services.clock->now());
    m_clock.start();
}

// ---- fields

void AccountFlow::setIdentifier(const QString& identifier)
{
    if (m_identifier == identifier)
        return;
    m_identifier = identifier;
    Q_EMIT changed();
}

void AccountFlow::setCode(const QString& code)
{
    if (m_code == code)
        return;
    m_code = code;
    Q_EMIT changed();
}

void AccountFlow::setPassword(const QString& password)
{
    if (m_password == password)
        return;
    m_password = password;
    Q_EMIT changed();
}

void AccountFlow::setStatus(const QString& status)
{
    if (m_status == status)
        return;
    m_status = status;
    Q_EMIT changed();
}

void AccountFlow::setNow(const QDateTime& now)
{
    if (m_now == now)
        return;
    m_now = now;
    Q_EMIT changed();
}

void AccountFlow::setStep(AccountAuthStep step)
{
    if (m_step == step)
        return;
    m_step = step;
    Q_EMIT changed();
}

void AccountFlow::clearFields(bool identifier, bool code, bool password)
{
    if (identifier)
        setIdentifier({});
    if (code)
        setCode({});
    if (password)
        setPassword({});
}

// ---- derived values

int AccountFlow::resendSecondsLeft() const
{
    if (!m_resendAvailableAt)
        return 0;
    const double left = std::ceil(double(m_now.msecsTo(*m_resendAvailableAt)) / 1000.0);
    return int(std::clamp(left, 0.0, double(kResendSeconds)));
}

QString AccountFlow::resendButtonTitle() const
{
    const int left = resendSecondsLeft();
    return left < 1 ? u"发送验证码"_s : QString::number(left) + u"秒后重发"_s;
}

bool AccountFlow::canSendCodeNow() const
{
    if (policy().sendNeedsIdentifier && trimmedText(m_identifier).isEmpty())
        return false;
    return !m_resendAvailableAt || m_now >= *m_resendAvailableAt;
}

bool AccountFlow::canVerifyNow() const
{
    return parseAccountCredential(m_identifier) && graphemeCount(m_code) > 3;
}

bool AccountFlow::canPasswordLoginNow() const
{
    return parseAccountCredential(m_identifier) && graphemeCount(m_password) > 7;
}

bool AccountFlow::canResetPasswordNow() const
{
    return parseAccountCredential(m_identifier) && graphemeCount(m_password) > 7
        && graphemeCount(trimmedText(m_code)) > 3;
}

bool AccountFlow::canSetPasswordNow() const
{
    return graphemeCount(m_password) > 7;
}

QString AccountFlow::displayTitle() const
{
    switch (m_step) {
    case AccountAuthStep::Identifier:
    case AccountAuthStep::Password:
        return u"登录"_s;
    case AccountAuthStep::VerifyCode:
        return lookupExists() ? u"验证账号"_s : u"注册"_s;
    case AccountAuthStep::SetPassword:
        return u"设置密码"_s;
    case AccountAuthStep::ResetPassword:
        return u"重置密码"_s;
    }
    return {};
}

QString AccountFlow::identifierLabel() const
{
    return trimmedText(m_identifier);
}

// ---- plumbing

bool AccountFlow::sessionHasUser() const
{
    return m_session->currentUserID().has_value();
}

void AccountFlow::record(const QString& action, const QString& result,
                         const QString& credentialKind, const DiagnosticAttributes& extra)
{
    DiagnosticAttributes attributes = extra;
    attributes.insert(u"action"_s, action);
    attributes.insert(u"result"_s, result);
    attributes.insert(u"credential_kind"_s, credentialKind);
    attributes.insert(u"source"_s, policy().source.toString());
    attributes.insert(u"signed_in"_s, sessionHasUser() ? u"1"_s : u"0"_s);
    m_services.recordEvent(QString::fromUtf16(kEventName), attributes);
}

void AccountFlow::recordResult(const Telemetry& telemetry, const QString& result, double startedAt,
                               const DiagnosticAttributes& extra)
{
    if (telemetry.action.isEmpty())
        return;
    DiagnosticAttributes attributes = extra;
    attributes.insert(u"duration_ms"_s,
                      formatFixed1((m_services.clock->uptime() - startedAt) * 1000.0));
    record(telemetry.action, result, telemetry.credentialKind, attributes);
}

QString AccountFlow::failureText(std::exception_ptr error, const QString& fallback) const
{
    if (policy().mapsServiceMessages)
        return mapAccountErrorMessage(error, fallback);
    // The overlay shows the service's text as it is; the client leaves some failures without
    // one, and an empty status line would hide that the call failed.
    const QString own = accountErrorOwnText(error);
    return own.isEmpty() ? fallback : own;
}

void AccountFlow::beginCall()
{
    ++m_callsInFlight;
    if (m_callsInFlight == 1)
        Q_EMIT changed();
}

void AccountFlow::endCall()
{
    --m_callsInFlight;
    if (m_callsInFlight > 0)
        return;
    Q_EMIT changed();
    if (m_released)
        deleteLater();
}

void AccountFlow::releaseWhenIdle()
{
    m_released = true;
    m_clock.stop();
    if (m_callsInFlight == 0)
        deleteLater();
}

template<typename T>
QCoro::Task<AccountFlow::CallResult<T>>
AccountFlow::perform(std::function<T(AccountAPIClient&)> call, Telemetry telemetry,
                     QString fallback)
{
    CallResult<T> result;
    if (!telemetry.action.isEmpty())
        record(telemetry.action, u"start"_s, telemetry.credentialKind);
    result.startedAt = m_services.clock->uptime();

    QPointer<AccountFlow> self(this);
    const quint64 generation = m_generation;
    beginCall();
    const auto work = [configuration = m_services.client, call] {
        AccountAPIClient client(configuration);
        return call(client);
    };
    std::exception_ptr error;
    std::optional<T> value;
    try {
        value.emplace(co_await background(work));
    } catch (...) {
        error = std::current_exception();
    }
    if (!self)
        co_return CallResult<T> {};
    endCall();
    if (m_generation != generation) {
        qCInfo(lcMainWindow()) << "[Account] result.dropped action=" << telemetry.action;
        co_return CallResult<T> {};
    }
    if (error) {
        setStatus(failureText(error, fallback));
        if (!telemetry.action.isEmpty()) {
            DiagnosticAttributes attributes = mainwindow::accountDiagnosticErrorAttributes(error);
            if (!policy().describesErrorInEvents)
                attributes.remove(u"error"_s);
            recordResult(telemetry, u"failure"_s, result.startedAt, attributes);
        }
        co_return result;
    }
    result.value = std::move(value);
    co_return result;
}

void AccountFlow::applySignInProfile(const AccountSignInResult& result)
{
    if (result.profile && m_hooks.applyProfile)
        m_hooks.applyProfile(*result.profile);
}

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
    const auto lookup = [value = credential->value](AccountAPIClient& client) {
        return client.lookupAccount(value);
    };
    QPointer<AccountFlow> self(this);
    const auto result
        = co_await perform<AccountLookupResponse>(lookup, {}, u"账号检查失败，请稍后重试"_s);
    if (!self || !result.value)
        co_return;
    m_lookup = *result.value;
    clearFields(false, true, true);
    setStatus({});
    const QString& next = m_lookup->nextStep;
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
    const auto send = [credential = *credential](AccountAPIClient& client) {
        if (credential.kind == AccountCredentialKind::Email)
            client.sendEmailCode(credential.value);
        else
            client.sendSmsCode(credential.value);
        return true;
    };
    const Telemetry telemetry {u"send_code"_s, rawValue(credential->kind)};
    QPointer<AccountFlow> self(this);
    const auto result = co_await perform<bool>(send, telemetry, u"发送失败，请稍后重试"_s);
    if (!self || !result.value)
        co_return;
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
    const QString code = trimmedText(m_code);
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
    const auto result
        = co_await perform<AccountSignInResult>(verify, telemetry, u"登录失败，请检查验证码"_s);
    if (!self || !result.value)
        co_return;
    clearFields(false, true, true);
    setStep(AccountAuthStep::SetPassword);
    if (m_owner == AccountFlowOwner::MainWindow) {
        applySignInProfile(*result.value);
        startSync();
        setStatus(result.value->isProfileUnavailable() ? QString::fromUtf16(kProfileUnavailableText)
                                                       : QString());
        Q_EMIT signedIn();
    } else {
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
    const auto result
        = co_await perform<AccountSignInResult>(login, telemetry, u"登录失败，请检查密码"_s);
    if (!self || !result.value)
        co_return;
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
    const bool hasUser = finishOverlaySignIn();
    recordResult(telemetry, hasUser ? u"success"_s : u"session_missing"_s, result.startedAt);
}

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
    const auto result = co_await perform<bool>(set, {}, u"密码设置失败"_s);
    if (!self || !result.value)
        co_return;
    if (m_owner == AccountFlowOwner::MainWindow) {
        clearFields(true, true, true);
        setStep(AccountAuthStep::Identifier);
        m_lookup.reset();
        setStatus(u"登录成功"_s);
        Q_EMIT changed();
        co_return;
    }
    finishOverlaySignIn();
}

QCoro::Task<> AccountFlow::runResetPassword()
{
    const auto credential = parseAccountCredential(m_identifier);
    if (!credential) {
        setStatus(u"请输入手机号或邮箱"_s);
        co_return;
    }
    const QString code = trimmedText(m_code);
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
    const auto result = co_await perform<bool>(reset, {}, u"密码重置失败"_s);
    if (!self || !result.value)
        co_return;
    clearFields(false, true, true);
    setStep(AccountAuthStep::Password);
    setStatus(u"密码已重置"_s);
}

QCoro::Task<> AccountFlow::runVerifyBinding()
{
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
    const QString code = trimmedText(m_code);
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
    const auto result
        = co_await perform<AccountProfile>(bind, telemetry, u"绑定失败，请检查验证码"_s);
    if (!self || !result.value)
        co_return;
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
    const auto result = co_await perform<bool>(set, {}, u"密码设置失败"_s);
    if (!self || !result.value)
        co_return;
    setPassword({});
    setStatus(u"密码已设置"_s);
}

void AccountFlow::resetAuthFlow()
{
    ++m_generation;
    setStep(AccountAuthStep::Identifier);
    m_lookup.reset();
    clearFields(true, true, true);
    setStatus({});
    Q_EMIT changed();
}

void AccountFlow::beginResetPassword()
{
    clearFields(false, true, true);
    setStatus({});
    setStep(AccountAuthStep::ResetPassword);
}

void AccountFlow::backToPassword()
{
    clearFields(false, true, true);
    setStatus({});
    setStep(AccountAuthStep::Password);
}

} // namespace velliper
