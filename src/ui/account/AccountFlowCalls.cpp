#include "account/AccountAPIError.h"
#include "account/AccountErrorText.h"
#include "account/AccountSessionProvider.h"
#include "account/AuthSessionExpiredError.h"
#include "foundation/Background.h"
#include "foundation/Logging.h"
#include "foundation/Text.h"
#include "ui/account/AccountFlow.h"
#include "ui/account/AccountFlowPolicy.h"
#include "ui/shell/MainWindowFormatters.h"

#include <type_traits>
#include <utility>

using namespace Qt::StringLiterals;

// One account call of an operation: run on the background pool, its "account_action" events,
// the status text of a failure, and the drop of a result that a reset made stale.
namespace velliper {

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

namespace {

constexpr std::pair<AccountAPIError::Case, const char16_t*> kAccountFailureKinds[] = {
    {AccountAPIError::Case::Server, u"server"},
    {AccountAPIError::Case::Transport, u"transport"},
    {AccountAPIError::Case::SecureConnection, u"secure_connection"},
    {AccountAPIError::Case::SystemProxy, u"system_proxy"},
};

// What kind of failure ended an account call, in words of the log: "server status=401",
// "secure_connection", "session_expired"... The service's message stays out (it may repeat what
// the user typed), and so do error domains.
QString failureKind(std::exception_ptr error)
{
    return visitException(error, [](const std::exception& e) {
        QString kind = u"other"_s;
        if (const auto* api = dynamic_cast<const AccountAPIError*>(&e)) {
            for (const auto& [which, name] : kAccountFailureKinds) {
                if (api->which() == which)
                    kind = QString::fromUtf16(name);
            }
        } else if (dynamic_cast<const AuthSessionExpiredError*>(&e)) {
            kind = u"session_expired"_s;
        } else if (errorDomain(e) == QStringView(kAccountAPIErrorDomain)) {
            kind = u"server"_s;
        }
        if (const auto status = accountAPIStatusCode(e))
            kind += u" status="_s + QString::number(*status);
        return kind;
    });
}

} // namespace

template<typename T>
QCoro::Task<AccountFlow::CallResult<T>>
AccountFlow::perform(QString operation, std::function<T(AccountAPIClient&)> call,
                     Telemetry telemetry, QString fallback)
{
    CallResult<T> result;
    if (!telemetry.action.isEmpty())
        record(telemetry.action, u"start"_s, telemetry.credentialKind);
    result.startedAt = m_services.clock->uptime();

    QPointer<AccountFlow> self(this);
    const quint64 generation = m_generation;
    const quint64 signOuts = m_signOuts;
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
        // The form was reset under the call. A sign-in the service accepted has stored its
        // session all the same: dropping it would leave a signed-in user on an empty form.
        bool keep = false;
        if constexpr (std::is_same_v<T, AccountSignInResult>)
            keep = !error && m_signOuts == signOuts;
        if (!keep) {
            qCInfo(lcMainWindow()) << "[Account] result.dropped action=" << telemetry.action;
            co_return CallResult<T> {};
        }
        qCInfo(lcMainWindow()) << "[Account] result.kept_after_reset action=" << telemetry.action;
    }
    if (error) {
        qCWarning(lcMainWindow()).noquote() << u"[Account] %1.failed source=%2 kind=%3"_s.arg(
            operation, policy().source.toString(), failureKind(error));
        qCInfo(lcMainWindow()).noquote()
            << u"[Account] %1.failed %2"_s.arg(operation, describeDiagnosticError(error));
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

// The result types of the operations' calls.
template QCoro::Task<AccountFlow::CallResult<bool>>
    AccountFlow::perform<bool>(QString, std::function<bool(AccountAPIClient&)>, Telemetry, QString);
template QCoro::Task<AccountFlow::CallResult<AccountLookupResponse>>
    AccountFlow::perform<AccountLookupResponse>(
        QString, std::function<AccountLookupResponse(AccountAPIClient&)>, Telemetry, QString);
template QCoro::Task<AccountFlow::CallResult<AccountSignInResult>>
    AccountFlow::perform<AccountSignInResult>(QString,
                                              std::function<AccountSignInResult(AccountAPIClient&)>,
                                              Telemetry, QString);
template QCoro::Task<AccountFlow::CallResult<AccountProfile>>
    AccountFlow::perform<AccountProfile>(QString, std::function<AccountProfile(AccountAPIClient&)>,
                                         Telemetry, QString);

} // namespace velliper
