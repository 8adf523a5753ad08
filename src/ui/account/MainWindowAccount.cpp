/*
 * Holds the main window's account state and connects it to the sign-in flow, the stored settings
 * and the diagnostic events. Profiles come in two ways, from the flow through a hook and from a
 * background refresh, and both end in applyAccountProfile. A refresh notes the user and the
 * sign-out count before it fetches and compares them afterwards, so that an old answer cannot
 * bring back a profile that sign-out removed. Listeners are told once the new state is in place.
 */
#include "ui/account/MainWindowAccount.h"

#include "account/AppGroupAccountSessionProvider.h"
#include "core/KeyboardSettingsStore.h"
#include "core/SharedSettingKeys.h"
#include "foundation/Background.h"
#include "foundation/Logging.h"
#include "foundation/RunDetached.h"
#include "foundation/Text.h"
#include "platform/UserDefaults.h"
#include "records/RecordSettingKeys.h"
#include "ui/shell/MainWindowFormatters.h"

#include <QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

// Holds the provider by shared pointer in the coroutine and in the callable, so signing out can
// finish even if the window's account object is gone by then.
QCoro::Task<> endStoredSession(std::shared_ptr<AccountSessionProvider> provider)
{
    const auto work = [provider] { provider->signOut(); };
    co_await background(work);
}

} // namespace

MainWindowAccount::MainWindowAccount(AccountFlowServices services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    // The gaps in the services are filled before the flow is built, since the flow is given the
    // same services.
    if (!m_services.clock)
        m_services.clock = &Clock::system();
    if (!m_services.client.sessionProvider)
        m_services.client.sessionProvider = AppGroupAccountSessionProvider::shared();
    if (!m_services.recordEvent) {
        m_services.recordEvent = [](const QString& name, const DiagnosticAttributes& attributes) {
            UsageTelemetry::shared().recordDiagnosticEvent(name, attributes);
        };
    }
    // The stored flag serves until a profile brings its own value.
    m_customSettingsSyncEnabled = SharedSettingKeys::customSettingsSyncEnabled.value();
    AccountFlow::OwnerHooks hooks;
    // The flow reaches the profile through these two hooks alone; without them a binding would be
    // refused for want of a profile.
    hooks.applyProfile = [this](const AccountProfile& profile) { applyAccountProfile(profile); };
    hooks.hasProfile = [this] { return m_profile.has_value(); };
    m_flow = new AccountFlow(AccountFlowOwner::MainWindow, m_services, std::move(hooks), this);
}

MainWindowAccount::~MainWindowAccount() = default;

QString MainWindowAccount::phoneNumber() const
{
    return m_profile && m_profile->phoneNumber ? m_profile->phoneNumber->trimmed() : QString();
}

QString MainWindowAccount::email() const
{
    return m_profile && m_profile->email ? m_profile->email->trimmed() : QString();
}

bool MainWindowAccount::sessionHasUser() const
{
    return m_services.client.sessionProvider->currentUserID().has_value();
}

void MainWindowAccount::recordProfileEvent(const QString& action, const QString& result,
                                           const DiagnosticAttributes& extra)
{
    // The fixed attributes are inserted after the caller's. signed_in reflects the session at the
    // moment of the call, so the place of a call within a method matters.
    DiagnosticAttributes attributes = extra;
    attributes.insert(u"action"_s, action);
    attributes.insert(u"result"_s, result);
    attributes.insert(u"credential_kind"_s, u"none"_s);
    attributes.insert(u"source"_s, QString::fromUtf16(kSource));
    attributes.insert(u"signed_in"_s, sessionHasUser() ? u"1"_s : u"0"_s);
    m_services.recordEvent(QString::fromUtf16(AccountFlow::kEventName), attributes);
}

void MainWindowAccount::startProfileRefresh()
{
    runDetached(refreshAccountProfileIfNeeded(), lcMainWindow(), u"account.fetch_profile"_s);
}

QCoro::Task<> MainWindowAccount::refreshAccountProfileIfNeeded()
{
    const std::optional<QString> userID = m_services.client.sessionProvider->currentUserID();
    if (!userID) {
        Q_EMIT profileRefreshFinished();
        co_return;
    }
    recordProfileEvent(u"fetch_profile"_s, u"start"_s);
    const double startedAt = m_services.clock->uptime();
    // The user ID alone is not enough: if the user signs out and the same one signs in again, the
    // IDs match, but the count has gone from 0 to 1 and the old answer is dropped. It also covers
    // a sign-out whose stored session is still being removed.
    const quint64 signOuts = m_signOuts;
    QPointer<MainWindowAccount> self(this);
    const auto fetch = [configuration = m_services.client] {
        return AccountAPIClient(configuration).fetchProfile();
    };
    std::optional<AccountProfile> profile;
    // The exception is kept instead of handled in the catch block, so that the checks for a
    // destroyed object and a changed user come first. A failure that belongs to a former user
    // therefore shows no status.
    std::exception_ptr error;
    try {
        profile = co_await background(fetch);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self)
        co_return;
    // The user signed out or another one signed in meanwhile: the answer is not theirs.
    if (m_signOuts != signOuts || m_services.client.sessionProvider->currentUserID() != userID) {
        qCInfo(lcMainWindow()) << "[Account] fetch_profile.dropped";
        Q_EMIT profileRefreshFinished();
        co_return;
    }
    // Uptime is in seconds: a start at 12.0 and an end at 12.5 give 500 ms.
    DiagnosticAttributes duration {
        {u"duration_ms"_s, formatFixed1((m_services.clock->uptime() - startedAt) * 1000.0)}};
    if (profile) {
        applyAccountProfile(*profile);
        m_flow->setStatus({});
        recordProfileEvent(u"fetch_profile"_s, u"success"_s, duration);
    } else {
        m_flow->setStatus(QString::fromUtf16(AccountFlow::kProfileUnavailableText));
        DiagnosticAttributes attributes = mainwindow::accountDiagnosticErrorAttributes(error);
        attributes.insert(duration);
        recordProfileEvent(u"fetch_profile"_s, u"failure"_s, attributes);
    }
    // Sent on every way out on which the object still exists, including the one without a user and
    // the dropped answer, so a waiting listener is not left hanging.
    Q_EMIT profileRefreshFinished();
}

void MainWindowAccount::applyAccountProfile(const AccountProfile& profile)
{
    m_profile = profile;
    // A negative quota is stored as 0.
    UsageStatisticsKeys::monthlyPlanIncludedSeconds().set(
        double(std::max<qint64>(profile.monthlyQuotaSeconds, 0)));
    UsageStatisticsKeys::addOnRemainingSeconds().set(
        double(std::max<qint64>(profile.bonusQuotaSeconds, 0)));
    // The granted total is used when it exceeds what remains, otherwise the remainder stands in.
    // With 600 left, a total of 1000 gives 1000, while 400 or no total gives 600.
    const qint64 total = profile.bonusQuotaTotalSeconds
            && *profile.bonusQuotaTotalSeconds > profile.bonusQuotaSeconds
        ? *profile.bonusQuotaTotalSeconds
        : profile.bonusQuotaSeconds;
    UsageStatisticsKeys::addOnTotalSeconds().set(double(total));
    m_customSettingsSyncEnabled = profile.syncCustomSettingsEnabled;
    SharedSettingKeys::customSettingsSyncEnabled.set(profile.syncCustomSettingsEnabled);
    if (UserDefaults* defaults = AppGroupKeyboardSettingsStore::shared().defaults())
        defaults->synchronize();
    Q_EMIT profileChanged();
}

void MainWindowAccount::signOutAccount()
{
    // Recorded first, while the session still has its user, so the event carries signed_in as 1.
    recordProfileEvent(u"sign_out"_s, u"success"_s);
    // Raised before the session ends, so a refresh already under way is dropped even if the
    // provider still returns the old user.
    ++m_signOuts;
    runDetached(endStoredSession(m_services.client.sessionProvider), lcMainWindow(),
                u"account.sign_out"_s);
    // Profile and flow are reset before either signal, so listeners to both see the signed-out
    // state.
    m_profile.reset();
    m_flow->resetForSignOut();
    Q_EMIT profileChanged();
    Q_EMIT signedOut();
}

} // namespace velliper
