#pragma once

#include "account/AccountAPIClient.h"
#include "account/AccountCredential.h"
#include "account/AccountProfile.h"
#include "core/RawValueEnum.h"
#include "core/UsageTelemetry.h"
#include "foundation/Clock.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace velliper {

class AccountSessionProvider;

// The form a sign-in flow shows; the raw values are the case names.
enum class AccountAuthStep { Identifier, Password, VerifyCode, SetPassword, ResetPassword };

template<>
struct RawValueTable<AccountAuthStep>
{
    static constexpr std::array entries {
        RawValueEntry<AccountAuthStep> {AccountAuthStep::Identifier, u"identifier"},
        RawValueEntry<AccountAuthStep> {AccountAuthStep::Password, u"password"},
        RawValueEntry<AccountAuthStep> {AccountAuthStep::VerifyCode, u"verifyCode"},
        RawValueEntry<AccountAuthStep> {AccountAuthStep::SetPassword, u"setPassword"},
        RawValueEntry<AccountAuthStep> {AccountAuthStep::ResetPassword, u"resetPassword"},
    };
};

// Who runs a flow. Both start one sync pass after every sign-in the service accepted (code or
// password). The main window's flow (the settings account sheet) maps service messages, applies
// the profile a sign-in returns, and can bind (another sync pass) and change the password; the
// sign-in overlay's flow shows the service's own texts and leaves the rest of what follows a
// sign-in to its host.
enum class AccountFlowOwner { MainWindow, Overlay };

// What a flow calls. Anything left empty takes the running application's service.
struct AccountFlowServices
{
    // The session store, network client and route of every account call.
    AccountAPIClient::Configuration client;
    std::function<void(const QString& name, const DiagnosticAttributes& attributes)> recordEvent;
    // Starts a sync pass and returns at once (nothing when unset).
    std::function<void(const QString& reason)> startSyncPass;
    const Clock* clock = nullptr;
};

// One sign-in flow: the typed identifier, code and password, the step, the status line, the
// resend wait and the operations that call the account service (lookup, codes, sign-in by code
// or password, set and reset the password, and for the main window binding and password change),
// with their "account_action" telemetry.
//
// Main thread only. Each operation is a coroutine that awaits one call of a fresh account client
// on the background pool; `busy` holds while any runs. A reset of the flow (or the owner's
// sign-out) ends the operations in flight: their results, late errors included, are dropped;
// except that a sign-in the service accepted after a mere reset still counts (its session is
// stored), so the form never hides a signed-in user.
// The flow lives as long as its owner's form (the overlay) or window (the main window).
class AccountFlow : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(AccountFlowModel)
    QML_UNCREATABLE("made by the main window")
    Q_PROPERTY(QString identifier READ identifier WRITE setIdentifier NOTIFY changed)
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY changed)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY changed)
    Q_PROPERTY(QString status READ status WRITE setStatus NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString step READ stepRaw NOTIFY changed)
    Q_PROPERTY(bool lookupExists READ lookupExists NOTIFY changed)
    Q_PROPERTY(QDateTime now READ now WRITE setNow NOTIFY changed)
    Q_PROPERTY(QString resendButtonTitle READ resendButtonTitle NOTIFY changed)
    Q_PROPERTY(bool canSendCodeNow READ canSendCodeNow NOTIFY changed)
    Q_PROPERTY(bool canVerifyNow READ canVerifyNow NOTIFY changed)
    Q_PROPERTY(bool canPasswordLoginNow READ canPasswordLoginNow NOTIFY changed)
    Q_PROPERTY(bool canResetPasswordNow READ canResetPasswordNow NOTIFY changed)
    Q_PROPERTY(bool canSetPasswordNow READ canSetPasswordNow NOTIFY changed)
    Q_PROPERTY(QString displayTitle READ displayTitle NOTIFY changed)
    Q_PROPERTY(QString identifierLabel READ identifierLabel NOTIFY changed)

public:
    static constexpr int kResendSeconds = 60;
    static constexpr char16_t kEventName[] = u"account_action";
    static constexpr char16_t kProfileUnavailableText[] = u"账号信息拉取失败";

    // The main window's flow also needs `applyProfile` (a sign-in's or binding's profile) and
    // `hasProfile` (binding needs a loaded profile).
    struct OwnerHooks
    {
        std::function<void(const AccountProfile&)> applyProfile;
        std::function<bool()> hasProfile;
    };

    AccountFlow(AccountFlowOwner owner, AccountFlowServices services, OwnerHooks hooks = {},
                QObject* parent = nullptr);
    ~AccountFlow() override;

    AccountFlowOwner owner() const { return m_owner; }
    QString identifier() const { return m_identifier; }
    void setIdentifier(const QString& identifier);
    QString code() const { return m_code; }
    void setCode(const QString& code);
    QString password() const { return m_password; }
    void setPassword(const QString& password);
    QString status() const { return m_status; }
    void setStatus(const QString& status);
    bool busy() const { return m_callsInFlight > 0; }
    AccountAuthStep step() const { return m_step; }
    QString stepRaw() const { return rawValue(m_step); }
    const std::optional<AccountLookupResponse>& lookup() const { return m_lookup; }
    bool lookupExists() const { return m_lookup && m_lookup->exists; }
    std::optional<QDateTime> resendAvailableAt() const { return m_resendAvailableAt; }
    QDateTime now() const { return m_now; }
    void setNow(const QDateTime& now);

    // 0 without a wait, else the whole seconds left (rounded up), at most 60.
    int resendSecondsLeft() const;
    // "发送验证码", or the seconds left followed by "秒后重发".
    QString resendButtonTitle() const;
    // No resend wait holds; the overlay also needs a non-blank identifier.
    bool canSendCodeNow() const;
    bool canVerifyNow() const;
    bool canPasswordLoginNow() const;
    bool canResetPasswordNow() const;
    bool canSetPasswordNow() const;
    // The overlay's title of the step.
    QString displayTitle() const;
    // The identifier trimmed, as the later steps show it.
    QString identifierLabel() const;

    // ---- operations; the invokables start the coroutines and return at once.
    Q_INVOKABLE void continueFromIdentifier();
    Q_INVOKABLE void sendCode();
    Q_INVOKABLE void verifyAndSignIn();
    Q_INVOKABLE void passwordLogin();
    Q_INVOKABLE void setPasswordAndFinish();
    Q_INVOKABLE void resetPassword();
    // Main window only.
    Q_INVOKABLE void verifyBinding();
    Q_INVOKABLE void changePassword();

    QCoro::Task<> runContinueFromIdentifier();
    QCoro::Task<> runSendCode();
    QCoro::Task<> runVerifyAndSignIn();
    QCoro::Task<> runPasswordLogin();
    QCoro::Task<> runSetPasswordAndFinish();
    QCoro::Task<> runResetPassword();
    QCoro::Task<> runVerifyBinding();
    QCoro::Task<> runChangePassword();

    // Back to the identifier step with every field, the status and the lookup cleared; the
    // operations in flight are dropped, but for a sign-in that succeeds. The resend wait stays.
    Q_INVOKABLE void resetAuthFlow();
    // The owner signed out: as resetAuthFlow(), and a sign-in in flight is dropped too.
    void resetForSignOut();
    // The step switches of the password and reset forms: code, password and status cleared.
    Q_INVOKABLE void beginResetPassword();
    Q_INVOKABLE void backToPassword();

    // The form shows a clock (the overlay): `now` follows the clock every second until stopped.
    void startClock();
    // The form that showed the flow is gone: the flow deletes itself once no call runs, so that
    // a sign-in still in flight reaches its owner.
    void releaseWhenIdle();

Q_SIGNALS:
    void changed();
    // A sign-in finished and the session store has a user.
    void signedIn();

private:
    struct Policy;
    template<typename T>
    struct CallResult
    {
        std::optional<T> value;
        double startedAt = 0;
    };
    struct Telemetry
    {
        QString action; // empty: the operation records nothing
        QString credentialKind;
    };

    const Policy& policy() const;
    // `operation` names the call in the log ("password_login"); a failure is logged there as a
    // warning with the error's kind, never with what the user typed.
    template<typename T>
    QCoro::Task<CallResult<T>> perform(QString operation, std::function<T(AccountAPIClient&)> call,
                                       Telemetry telemetry, QString fallback);
    QString failureText(std::exception_ptr error, const QString& fallback) const;
    void record(const QString& action, const QString& result, const QString& credentialKind,
                const DiagnosticAttributes& extra = {});
    void recordResult(const Telemetry& telemetry, const QString& result, double startedAt,
                      const DiagnosticAttributes& extra = {});
    bool sessionHasUser() const;
    void applySignInProfile(const AccountSignInResult& result);
    // The overlay's end of a sign-in: whether the session store now has a user.
    bool finishOverlaySignIn();
    void startSync();
    void setStep(AccountAuthStep step);
    void clearFields(bool identifier, bool code, bool password);
    void beginCall();
    void endCall();

    AccountFlowOwner m_owner;
    AccountFlowServices m_services;
    OwnerHooks m_hooks;
    std::shared_ptr<AccountSessionProvider> m_session;
    QString m_identifier;
    QString m_code;
    QString m_password;
    QString m_status;
    AccountAuthStep m_step = AccountAuthStep::Identifier;
    std::optional<AccountLookupResponse> m_lookup;
    std::optional<QDateTime> m_resendAvailableAt;
    QDateTime m_now;
    int m_callsInFlight = 0;
    bool m_released = false;
    quint64 m_generation = 0;
    quint64 m_signOuts = 0;
    QTimer m_clock;
};

} // namespace velliper
