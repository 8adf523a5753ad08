/*
 * Backs the settings page by keeping a copy of what its services report and telling QML when that
 * copy changes. A user action calls a service, updates or re-reads the members it affects and then
 * emits the signal of its card, so getters answer from members without asking a service again. The
 * constructor fills empty services first, and the later code calls them without null checks.
 * Installing the input method and accepting suggestions run as detached coroutines whose slow part
 * goes to the background pool. Both check that the page still exists before they touch a member
 * again.
 */
#include "ui/settings/SettingsView.h"

#include "core/AppConfig.h"
#include "core/NetworkFallbackClient.h"
#include "core/RouteProber.h"
#include "foundation/Background.h"
#include "foundation/Error.h"
#include "foundation/Logging.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunDetached.h"
#include "inputmethod/TypingMemoryStore.h"
#include "platform/Bundle.h"
#include "platform/UserDefaults.h"
#include "ui/settings/RouteCardRules.h"
#include "ui/settings/XdgAutostartLoginItem.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QVariantMap>

#include <chrono>

namespace velliper {

using namespace Qt::StringLiterals;

namespace {

// Four polls a second: the end of a watched installation shows on the page about a quarter of a
// second later at most.
constexpr std::chrono::milliseconds kInstallWatchInterval {250};

void openFcitxConfiguration()
{
    // An empty result means the tool is not on the search path; the test comes first so that an
    // empty program name is never started. Either failure ends in a log line and the page shows
    // nothing. A started tool is detached and outlives this application.
    const QString tool = QStandardPaths::findExecutable(u"fcitx5-configtool"_s);
    if (tool.isEmpty() || !QProcess::startDetached(tool, {})) {
        qCWarning(lcSettings()) << "[Settings][InputMethod] open_system_settings.unavailable";
    }
}

// Works on its own copy and replaces just the members that are empty, so a caller can supply a few
// services and leave the rest. Each member is tested separately; a supplied one is never
// overwritten.
SettingsServices completed(SettingsServices services)
{
    if (!services.routes)
        services.routes = NetworkFallbackClient::shared();
    if (!services.loginItem)
        services.loginItem = XdgAutostartLoginItem::forCurrentApplication();
    if (!services.typingMemory)
        services.typingMemory = TypingMemoryStore::shared();
    if (!services.installState)
        services.installState = &InputMethodInstaller::installState;
    if (!services.installInputMethod)
        services.installInputMethod = &InputMethodInstaller::installForCurrentUser;
    if (!services.installInProgress)
        services.installInProgress = &InputMethodInstaller::isInstallInProgress;
    if (!services.installFailureSummary)
        services.installFailureSummary = &InputMethodInstaller::installFailureSummary;
    if (!services.openInputSourceSettings)
        services.openInputSourceSettings = &openFcitxConfiguration;
    if (!services.openUrl)
        services.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    if (services.apiBaseURL.isEmpty())
        services.apiBaseURL = AppConfig::apiBaseURL();
    if (services.shortVersion.isEmpty())
        services.shortVersion = Bundle::shortVersionString();
    // The clock is a plain pointer the view does not own. A supplied clock has to outlive the
    // view, which asks it again at each probe reload.
    if (!services.clock)
        services.clock = &Clock::system();
    return services;
}

QString toneName(routecard::LatencyTone tone)
{
    switch (tone) {
    case routecard::LatencyTone::Faster:
        return u"faster"_s;
    case routecard::LatencyTone::Slower:
        return u"slower"_s;
    case routecard::LatencyTone::Faint:
        break;
    }
    // Reached by Faint through the break, and by a value outside the enum, so QML gets one of
    // three names and never an empty tone from here.
    return u"faint"_s;
}

} // namespace

SettingsView::SettingsView(SettingsServices services, QObject* parent)
    : QObject(parent)
    , m_services(completed(std::move(services)))
{
    // Everything below reads through m_services, which is complete by now because completed() ran
    // in the initialiser list.
    m_now = m_services.clock->now();
    m_routePolicy = m_services.routes->currentRoutePolicy();
    m_routeProbe = m_services.routes->latestRouteProbe();
    m_launchStatus = m_services.loginItem->status();
    m_installState = m_services.installState();
    m_installWatch.setInterval(kInstallWatchInterval);
    connect(&m_installWatch, &QTimer::timeout, this, &SettingsView::watchInstallElsewhere);
    // Called once by hand so that an installation already running shows at once and not after the
    // first timer tick. If none runs, it returns early and the status text stays empty. The
    // consent prompt is not read here; it stays hidden until appear() syncs it.
    watchInstallElsewhere();
    TypingMemoryStore& memory = *m_services.typingMemory;
    m_fullTextLearning = memory.defaults().boolValue(
        QString::fromUtf16(TypingMemoryStore::kFullTextLearningEnabledKey));
    m_pendingSuggestions = memory.pendingLocalSuggestionCount();

    // The notification's content is not used: the handler fetches the latest snapshot from the
    // route client, so a late notification still ends in the newest data.
    m_probeObservation = NotificationCenter::shared().observe(
        QString::fromUtf16(RouteProber::kRouteProbeDidUpdate), this,
        [this](const Notification&) { reloadRouteProbe(); });
    // The cast gives null when there is no application object or just a QCoreApplication. The view
    // then works without refreshing on activation.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::applicationStateChanged, this,
                &SettingsView::applicationStateChanged);
}

SettingsView::~SettingsView() = default;

// ---- route card

QVariantList SettingsView::routePolicies() const
{
    QVariantList policies;
    for (APIRoutePolicy policy : allCases<APIRoutePolicy>())
        policies.append(QVariantMap {{u"policy"_s, rawValue(policy)},
                                     {u"title"_s, routecard::policyTitle(policy)}});
    return policies;
}

QVariantList SettingsView::routeLatencies() const
{
    QVariantList rows;
    for (APIRoutePolicy policy : allCases<APIRoutePolicy>()) {
        // The automatic policy has no latency of its own. Its row keeps the same four keys with
        // empty texts, so QML can treat the rows alike.
        const bool fixed = policy != APIRoutePolicy::Automatic;
        rows.append(QVariantMap {
            {u"policy"_s, rawValue(policy)},
            {u"title"_s, routecard::policyTitle(policy)},
            {u"latencyText"_s,
             fixed ? routecard::latencyText(routecard::latency(m_routeProbe, policy, m_now))
                   : QString()},
            {u"tone"_s,
             fixed ? toneName(routecard::latencyTone(m_routeProbe, policy, m_now)) : QString()},
        });
    }
    return rows;
}

void SettingsView::setNow(const QDateTime& now)
{
    // An unchanged time emits nothing, which spares QML rebuilding the rows. A changed time must
    // signal even without a new probe, because freshness is judged against m_now and a latency can
    // turn into "—" just by ageing.
    if (m_now == now)
        return;
    m_now = now;
    Q_EMIT routeLatenciesChanged();
}

void SettingsView::selectRoutePolicy(const QString& rawPolicy)
{
    const std::optional<APIRoutePolicy> policy = fromRawValue<APIRoutePolicy>(rawPolicy);
    // Text that matches no policy gives an empty optional and is dropped, as is the policy already
    // selected; neither reaches the route client.
    if (!policy || *policy == m_routePolicy)
        return;
    // The member and the signal come before the client call, so the page already shows the new
    // choice while the client handles it.
    m_routePolicy = *policy;
    Q_EMIT routePolicyChanged();
    m_services.routes->setRoutePolicy(*policy);
}

void SettingsView::reloadRouteProbe()
{
    // Snapshot and time are replaced together under one signal. With the old m_now a new probe
    // would be judged at a moment before it was made.
    m_routeProbe = m_services.routes->latestRouteProbe();
    m_now = m_services.clock->now();
    Q_EMIT routeLatenciesChanged();
}

// ---- launch at login

bool SettingsView::launchAtLoginRequested() const
{
    // A login item still waiting for approval counts as requested, so the switch stays on while
    // launchAtLoginNeedsApproval() tells the two cases apart. XdgAutostartLoginItem never reports
    // that status.
    return m_launchStatus == LoginItemStatus::Enabled
        || m_launchStatus == LoginItemStatus::RequiresApproval;
}

void SettingsView::setLaunchAtLoginEnabled(bool enabled)
{
    // The message of an earlier attempt goes first, so a success leaves no stale error on the
    // page.
    m_launchError.clear();
    try {
        if (enabled)
            m_services.loginItem->registerItem();
        else
            m_services.loginItem->unregisterItem();
    } catch (const std::exception& error) {
        m_launchError = enabled ? u"开启失败，请重试"_s : u"关闭失败，请重试"_s;
        qCCritical(lcSettings()).noquote()
            << u"launch_at_login_update_failed enabled=%1 error=%2"_s.arg(
                   enabled ? u"1"_s : u"0"_s, describeDiagnosticError(error));
    }
    // Runs after success and failure alike. The switch follows what the service reports and not
    // what was asked for, so a failed change makes it fall back. The signal sent there also
    // publishes m_launchError, which has none of its own.
    reloadLaunchStatus();
}

void SettingsView::openLoginItemSettings()
{
    m_services.loginItem->openSystemSettings();
}

void SettingsView::reloadLaunchStatus()
{
    m_launchStatus = m_services.loginItem->status();
    Q_EMIT launchAtLoginChanged();
}

// ---- input method

void SettingsView::setDeveloperModeEnabled(bool enabled)
{
    if (m_developerMode == enabled)
        return;
    m_developerMode = enabled;
    Q_EMIT developerModeEnabledChanged();
    // The installation state may have changed while the mode was off, as appear() skips reading it
    // then. Turning the mode off reads nothing.
    if (enabled)
        reloadInstallState();
}

QString SettingsView::inputMethodStateLabel() const
{
    switch (m_installState) {
    case InputMethodInstallState::NotInstalled:
        return u"未安装"_s;
    case InputMethodInstallState::NeedsReinstall:
        return u"需重装"_s;
    case InputMethodInstallState::NotRegistered:
        return u"未完成"_s;
    case InputMethodInstallState::Installed:
        return u"已安装"_s;
    }
    return {};
}

QString SettingsView::installButtonTitle() const
{
    // Every state but NotInstalled offers a reinstall, a complete installation included.
    return m_installState == InputMethodInstallState::NotInstalled ? u"安装"_s : u"重装"_s;
}

void SettingsView::reloadInstallState()
{
    m_installState = m_services.installState();
    // The watch is brought up to date before the signal, so QML reads state, status text and
    // installing() from the same moment.
    watchInstallElsewhere();
    Q_EMIT inputMethodChanged();
}

// A page shown again while an earlier page's installation runs: "安装中" and the button waits,
// until the installation ends and the state it left is read.
void SettingsView::watchInstallElsewhere()
{
    // An installation started by this page reports its own end in runInstall(); watching it too
    // would overwrite its status text.
    if (m_installing)
        return;
    const bool running = m_services.installInProgress();
    // The timer being active doubles as the record that a foreign installation is being watched,
    // so only a change passes. Running with the timer idle starts the watch, not running with the
    // timer active ends it, and the two equal cases return without a signal. A tick during a long
    // installation therefore costs one call and no redraw.
    if (running == m_installWatch.isActive())
        return;
    if (running) {
        m_installStatus = u"安装中"_s;
        m_installWatch.start();
    } else {
        m_installWatch.stop();
        // The outcome of a foreign installation is not known here, so the status text is the label
        // of the state it left, even if it failed.
        m_installState = m_services.installState();
        m_installStatus = inputMethodStateLabel();
    }
    Q_EMIT inputMethodChanged();
}

void SettingsView::installInputMethod()
{
    qCInfo(lcSettings()).noquote()
        << u"[Settings][InputMethod] install.click state_before=%1"_s.arg(rawValue(m_installState));
    // Covers a watched installation as well as one of this page, so a second click cannot start
    // another beside it. The click is logged either way.
    if (installing())
        return;
    m_installStatus = u"安装中"_s;
    // Set before the signal, so the button is already disabled when QML reads installing() again.
    m_installing = true;
    Q_EMIT inputMethodChanged();
    runDetached(runInstall(), lcSettings(), u"settings.install_input_method"_s);
}

QCoro::Task<> SettingsView::runInstall()
{
    // The page can be closed while the installation runs, and the coroutine goes on without it.
    // The guarded pointer tells afterwards whether the view still exists. The two service
    // functions are copied into locals because m_services dies with the view.
    QPointer<SettingsView> self(this);
    const std::function<void()> install = m_services.installInputMethod;
    const std::function<QString(std::exception_ptr)> summary = m_services.installFailureSummary;
    std::exception_ptr failure;
    try {
        const auto work = [install] { install(); };
        co_await background(work);
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        // The exception is kept and not handled here, so that success and failure share the check
        // for a closed page and the re-reading of the state below.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // Must be cleared before openInputSourceSettings(): its reload calls watchInstallElsewhere(),
    // which returns at once while this flag is set.
    m_installing = false;
    m_installState = m_services.installState();
    if (!failure) {
        m_installStatus = inputMethodStateLabel();
        qCInfo(lcSettings()).noquote()
            << u"[Settings][InputMethod] install.done state_after=%1 status=%2"_s.arg(
                   rawValue(m_installState), m_installStatus);
        Q_EMIT inputMethodChanged();
        // A successful installation leads straight to the place where the user adds the input
        // method. After a failure nothing is opened.
        openInputSourceSettings();
    } else {
        // The status text carries the reason for the failure, while the state label still shows
        // what is really installed, read just above.
        m_installStatus = summary(failure);
        qCCritical(lcSettings()).noquote()
            << u"[Settings][InputMethod] install.failed state_after=%1 category=%2 error=%3"_s.arg(
                   rawValue(m_installState), m_installStatus, describeDiagnosticError(failure));
        Q_EMIT inputMethodChanged();
    }
    Q_EMIT installFinished();
}

void SettingsView::openInputSourceSettings()
{
    qCInfo(lcSettings()) << "[Settings][InputMethod] open_system_settings.click";
    reloadInstallState();
    m_services.openInputSourceSettings();
}

// ---- typing memory

QString SettingsView::typingMemoryStatusText() const
{
    return m_fullTextLearning ? u"已开"_s : u"关闭"_s;
}

void SettingsView::setShowClearTypingMemoryConfirm(bool show)
{
    if (m_showClearConfirm == show)
        return;
    m_showClearConfirm = show;
    Q_EMIT typingMemoryChanged();
}

void SettingsView::syncTypingMemoryState()
{
    TypingMemoryStore& memory = *m_services.typingMemory;
    m_fullTextLearning = memory.defaults().boolValue(
        QString::fromUtf16(TypingMemoryStore::kFullTextLearningEnabledKey));
    // Of the members refreshed here, this is the one the constructor leaves at its default, so the
    // prompt depends on this call.
    m_showLearningPrompt = memory.shouldPromptForFullTextLearningConsent();
    m_pendingSuggestions = memory.pendingLocalSuggestionCount();
    Q_EMIT typingMemoryChanged();
}

void SettingsView::setFullTextLearningEnabled(bool enabled)
{
    TypingMemoryStore& memory = *m_services.typingMemory;
    const QString key = QString::fromUtf16(TypingMemoryStore::kFullTextLearningEnabledKey);
    memory.defaults().set(key, enabled);
    memory.defaults().synchronize();
    // Read back from the store and not copied from the argument, so the switch shows what the
    // store holds after the write.
    m_fullTextLearning = memory.defaults().boolValue(key);
    m_pendingSuggestions = memory.pendingLocalSuggestionCount();
    Q_EMIT typingMemoryChanged();
}

void SettingsView::answerFullTextLearningPrompt(bool enable)
{
    TypingMemoryStore& memory = *m_services.typingMemory;
    // The key ends in the current user's scope, so an answer given by one user does not silence
    // the question for another. It is recorded for a refusal too.
    memory.defaults().set(QString::fromUtf16(TypingMemoryStore::kFullTextLearningPromptedKeyPrefix)
                              + TypingMemoryStore::sanitizedUserScope(memory.currentUserScope()),
                          true);
    memory.defaults().synchronize();
    // Cleared before the call below, whose one signal then tells QML about both the closed prompt
    // and the new learning setting.
    m_showLearningPrompt = false;
    setFullTextLearningEnabled(enable);
}

void SettingsView::clearTypingMemory()
{
    TypingMemoryStore& memory = *m_services.typingMemory;
    const bool cleared = memory.clearLocalRecords();
    // Both values are read again whatever the outcome, since a failed clearing may still have
    // removed part of the records.
    m_fullTextLearning = memory.defaults().boolValue(
        QString::fromUtf16(TypingMemoryStore::kFullTextLearningEnabledKey));
    m_pendingSuggestions = memory.pendingLocalSuggestionCount();
    // Saying "cleared" while the files are still there would hide the failure.
    m_typingMemoryStatus = QString::fromUtf16(cleared ? kClearedText : kClearFailedText);
    if (!cleared)
        qCWarning(lcSettings()) << "[Settings][TypingMemory] clear.failed";
    Q_EMIT typingMemoryChanged();
}

void SettingsView::acceptTypingMemorySuggestions()
{
    if (m_accepting)
        return;
    // Set before the coroutine starts, so a second tap while the first is waiting is dropped and
    // does not accept the suggestions twice.
    m_accepting = true;
    runDetached(runAcceptSuggestions(), lcSettings(), u"settings.accept_suggestions"_s);
}

QCoro::Task<> SettingsView::runAcceptSuggestions()
{
    // The input method's lock and the dictionary's store are waited for on the pool.
    QPointer<SettingsView> self(this);
    // The lambda holds its own share of the store, not the view, so the store lives until the pool
    // is done even if the page closes. The remaining count is taken right after accepting, in the
    // same job, and both come back as a pair.
    const auto accept = [memory = m_services.typingMemory] {
        const qint64 accepted = memory->acceptPendingLocalSuggestions();
        return std::pair {accepted, memory->pendingLocalSuggestionCount()};
    };
    const auto [accepted, pending] = co_await background(accept);
    if (!self)
        co_return;
    m_accepting = false;
    m_pendingSuggestions = pending;
    // Three accepted entries give "已加入词典 3"; none gives "暂无建议".
    m_typingMemoryStatus = accepted >= 1 ? u"已加入词典 %1"_s.arg(accepted) : u"暂无建议"_s;
    Q_EMIT typingMemoryChanged();
}

// ---- footer

QString SettingsView::versionText() const
{
    const QString version = m_services.shortVersion;
    // "1.2.0" becomes "v1.2.0". The version is empty here only if neither the caller nor the
    // bundle had one, and the text is then "vunknown".
    return u"v"_s + (version.isEmpty() ? u"unknown"_s : version);
}

QUrl SettingsView::legalURL(const QUrl& base, const QString& path)
{
    QUrl url = base;
    QString basePath = url.path();
    // The separator is added only where it is missing. A base path "/v1" or "/v1/" with
    // "legal/terms" gives "/v1/legal/terms", and an empty one gives "/legal/terms". The other
    // parts of the base, such as its host, stay as they are.
    if (!basePath.endsWith(u'/'))
        basePath += u'/';
    url.setPath(basePath + path);
    return url;
}

QVariantList SettingsView::legalLinks() const
{
    // The paths have no leading slash because legalURL() supplies it. They also serve as the
    // identifiers openLegalLink() compares, so a change here must match what QML passes back.
    static const std::pair<const char16_t*, const char16_t*> links[] = {
        {u"隐私政策", u"legal/privacy"},
        {u"服务条款", u"legal/terms"},
        {u"联系我们", u"legal/contact"},
    };
    QVariantList list;
    for (const auto& [title, path] : links)
        list.append(QVariantMap {
            {u"title"_s, QString::fromUtf16(title)},
            {u"path"_s, QString::fromUtf16(path)},
            {u"url"_s, legalURL(m_services.apiBaseURL, QString::fromUtf16(path)).toString()}});
    return list;
}

void SettingsView::openLegalLink(const QString& path)
{
    // Only the three pages of the footer.
    for (const QVariant& link : legalLinks()) {
        // The match is exact; other text falls through the loop and opens nothing.
        if (link.toMap().value(u"path"_s).toString() == path) {
            m_services.openUrl(legalURL(m_services.apiBaseURL, path));
            return;
        }
    }
}

// ---- lifecycle

void SettingsView::appear()
{
    // Comes first because it also decides whether the consent prompt shows. The installation state
    // is read just in developer mode.
    syncTypingMemoryState();
    if (m_developerMode)
        reloadInstallState();
    m_pendingSuggestions = m_services.typingMemory->pendingLocalSuggestionCount();
    reloadRouteProbe();
    reloadLaunchStatus();
}

void SettingsView::applicationStateChanged(Qt::ApplicationState state)
{
    // The user may have changed the start-up entry in another program, so the status is read again
    // on return. Other state changes are ignored.
    if (state == Qt::ApplicationActive)
        reloadLaunchStatus();
}

} // namespace velliper
