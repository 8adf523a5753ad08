/*
 * Holds the state of a sign-in form and works out from it what the form may do. Setters emit
 * changed() only when a value differs, and the derived values are computed anew on each read.
 * beginCall() and endCall() bracket each account call; their count drives busy() and delays the
 * deletion that releaseWhenIdle() asks for. A reset raises m_generation, which a returning call
 * compares with the value it started with.
 */
#include "ui/account/AccountFlow.h"

#include "account/AppGroupAccountSessionProvider.h"
#include "foundation/Text.h"
#include "ui/account/AccountFlowPolicy.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace velliper {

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
    // An empty std::function throws when called, so a default is put in here and record() can call
    // it unchecked.
    if (!m_services.recordEvent) {
        m_services.recordEvent = [](const QString& name, const DiagnosticAttributes& attributes) {
            UsageTelemetry::shared().recordDiagnosticEvent(name, attributes);
        };
    }
    // The chosen provider is written back to the client configuration, so account calls and
    // sessionHasUser() use the same session store.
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
    // Rounding up keeps the count at 1 until the wait is over: 200 ms left gives 1, 59200 ms gives
    // 60. The clamp turns a past time into 0 and caps the count if the clock is set back.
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
    if (policy().sendNeedsIdentifier && m_identifier.trimmed().isEmpty())
        return false;
    // Compares with m_now, not the clock itself, so the wait ends only once setNow() has moved
    // m_now on.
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
        && graphemeCount(m_code.trimmed()) > 3;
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
    return m_identifier.trimmed();
}

// ---- steps

void AccountFlow::resetAuthFlow()
{
    // Makes calls in flight stale before the fields are cleared, so a late failure can't write its
    // status into the emptied form.
    ++m_generation;
    setStep(AccountAuthStep::Identifier);
    m_lookup.reset();
    clearFields(true, true, true);
    setStatus({});
    // Clearing m_lookup emits nothing by itself, and the setters stay silent if their values were
    // already empty.
    Q_EMIT changed();
}

void AccountFlow::resetForSignOut()
{
    // perform() keeps a successful sign-in after a reset only if this count is unchanged, so
    // raising it drops that result too.
    ++m_signOuts;
    resetAuthFlow();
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

// ---- calls in flight and the flow's lifetime

void AccountFlow::beginCall()
{
    ++m_callsInFlight;
    // busy() changes only between 0 and 1 calls, so overlapping calls emit nothing more.
    if (m_callsInFlight == 1)
        Q_EMIT changed();
}

void AccountFlow::endCall()
{
    --m_callsInFlight;
    if (m_callsInFlight > 0)
        return;
    Q_EMIT changed();
    // Deletion has to wait for the event loop, because perform() still uses this object after
    // endCall() returns.
    if (m_released)
        deleteLater();
}

void AccountFlow::releaseWhenIdle()
{
    m_released = true;
    m_clock.stop();
    // With calls still running, the last endCall() does the deletion instead.
    if (m_callsInFlight == 0)
        deleteLater();
}

} // namespace velliper
