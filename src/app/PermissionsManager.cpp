/*
 * Caches what the desktop's probes say about the microphone, accessibility and hotkey input, and
 * tells listeners when an answer changes. The flags are written in refresh(), which the desktop's
 * watchers, the application becoming active, the request flows and the poll timers all call. A
 * microphone request is a coroutine that later callers join; an accessibility request returns at
 * once and its outcome arrives through a later refresh. Where asking does not lead to a grant, a
 * settings program is tried from a list of candidates and a timer keeps re-reading until the
 * permission is seen. Coroutines check a guarded pointer after each wait before they touch the
 * manager again.
 */
#include "app/PermissionsManager.h"

#include "app/LinuxPermissionProbes.h"
#include "foundation/Clock.h"
#include "foundation/Logging.h"
#include "foundation/ProcessWide.h"
#include "foundation/RunDetached.h"
#include "platform/Bundle.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <qcoro/qcorosignal.h>

using namespace Qt::StringLiterals;

namespace velliper {

// One microphone request in flight; joiners wait for `finished`.
class PermissionMicRequest : public QObject
{
    Q_OBJECT
public:
    // Read before waiting: `finished` is emitted once, so a wait begun after it would never end.
    bool done = false;
    bool granted = false;

    // Stores the answer before the signal, so that a joiner woken by it reads the final value of
    // `granted`.
    void finish(bool value)
    {
        done = true;
        granted = value;
        Q_EMIT finished(value);
    }

Q_SIGNALS:
    void finished(bool granted);
};

namespace {

// The slot is allocated once and never deleted, so no static destructor takes it away from code
// that still calls shared() while the process ends.
ProcessWide<std::shared_ptr<PermissionsManager>>& sharedSlot()
{
    static auto* slot = new ProcessWide<std::shared_ptr<PermissionsManager>>;
    return *slot;
}

// A missing key gives an undefined JSON value, which is no string, so it reads as "nil" in the log
// just as a number would.
QString infoOrNil(const QString& key)
{
    const QJsonValue value = Bundle::infoDictionary().value(key);
    return value.isString() ? value.toString() : u"nil"_s;
}

} // namespace

PermissionsManager* PermissionsManager::shared()
{
    // The caller gets a plain pointer without a share in the ownership: it stays valid while the
    // slot or another holder keeps that manager.
    return sharedSlot()
        .getOrCreate([] {
            Configuration configuration;
            configuration.probes = std::make_shared<LinuxPermissionProbes>();
            return std::make_shared<PermissionsManager>(std::move(configuration));
        })
        .get();
}

void PermissionsManager::setShared(std::shared_ptr<PermissionsManager> manager)
{
    sharedSlot().set(std::move(manager));
}

// The clock is chosen from the member, not from the parameter, which has been moved from by then;
// this needs m_configuration to stay declared before m_clock. The clock is held by reference and
// must outlive the manager.
PermissionsManager::PermissionsManager(Configuration configuration, QObject* parent)
    : QObject(parent)
    , m_configuration(std::move(configuration))
    , m_clock(m_configuration.clock ? *m_configuration.clock : Clock::system())
{
    Q_ASSERT(m_configuration.probes);
    qCInfo(lcPermission()).noquote()
        << u"PermissionsManager init bundleID=%1 version=%2 build=%3 path=%4"_s.arg(
               infoOrNil(u"CFBundleIdentifier"_s), infoOrNil(u"CFBundleShortVersionString"_s),
               infoOrNil(u"CFBundleVersion"_s), QCoreApplication::applicationFilePath());
    // The watchers are set up before the first read, so a change that comes between the two is not
    // missed. Their reads are forced, since the passive interval would otherwise swallow a change
    // reported soon after another read.
    m_configuration.probes->watchAccessibility(this, [this] { refresh(true); });
    m_configuration.probes->watchMicrophone(this, [this] { refresh(true); });
    refresh(true);
    // Under a plain QCoreApplication, or with no application object, the cast gives null and the
    // manager does without re-reading on activation.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState state) {
                    if (state == Qt::ApplicationActive)
                        refresh(true);
                });
    }
}

PermissionsManager::~PermissionsManager()
{
    stopTimer(m_microphoneTimer);
    stopTimer(m_accessibilityTimer);
}

void PermissionsManager::refresh(bool force)
{
    const double now = m_clock.uptime();
    // With the default interval of 5 s, an unforced read at uptime 103 after one at 100 returns
    // here, while one at 105 goes through. m_refreshedOnce lets the first read pass even when the
    // uptime itself is still below the interval, as the last time starts at 0.
    if (!force && m_refreshedOnce
        && now - m_lastRefreshUptime
            < std::chrono::duration<double>(m_configuration.passiveRefreshInterval).count())
        return;
    // Forced reads move this time too, so they also hold back the passive reads that follow.
    m_lastRefreshUptime = now;
    m_refreshedOnce = true;

    const MicrophoneAuthorizationStatus status = m_configuration.probes->microphoneStatus();
    const bool mic = status == MicrophoneAuthorizationStatus::Authorized;
    const bool serverGone = m_configuration.probes->soundServerGone();
    const bool serverGoneChanged = serverGone != m_soundServerGone;
    m_soundServerGone = serverGone;
    const bool accessibility = m_configuration.probes->accessibilityTrusted();
    const bool hotkeyInput = m_configuration.probes->hotkeyInputAvailable();
    // Changes are worked out against the old flags, then all flags are stored before the first
    // signal goes out: a slot for one permission already reads the new values of the others.
    const bool micChanged = mic != m_micGranted;
    const bool accessibilityChanged = accessibility != m_accessibilityGranted;
    const bool hotkeyInputChanged = hotkeyInput != m_hotkeyInputGranted;
    m_micGranted = mic;
    m_accessibilityGranted = accessibility;
    m_hotkeyInputGranted = hotkeyInput;
    qCInfo(lcPermission()).noquote()
        << u"refresh micStatus=%1 micGranted=%2 accessibilityGranted=%3 hotkeyInput=%4"_s.arg(
               microphoneStatusName(status), mic ? u"1"_s : u"0"_s, accessibility ? u"1"_s : u"0"_s,
               hotkeyInput ? u"1"_s : u"0"_s);
    // Done on each read that finds the microphone granted; the setter stays silent when nothing
    // changes.
    if (mic)
        setMicrophoneSettingsUnavailable(false);
    if (micChanged)
        Q_EMIT micGrantedChanged(mic);
    if (serverGoneChanged)
        Q_EMIT soundServerGoneChanged();
    if (accessibilityChanged)
        Q_EMIT accessibilityGrantedChanged(accessibility);
    if (hotkeyInputChanged)
        Q_EMIT hotkeyInputGrantedChanged(hotkeyInput);
    Q_EMIT refreshed();
}

QCoro::Task<bool> PermissionsManager::requestMic(bool openSettingsWhenAuthorized)
{
    // A joiner gets the answer of the request under way, and its own flag is ignored: the first
    // caller's flag decides whether settings open.
    if (m_micRequest) {
        qCInfo(lcPermission()) << "requestMic coalesced existing request";
        // This copy keeps the request alive during the wait, because the first caller drops
        // m_micRequest before it finishes. After the wait the joiner uses nothing of the manager.
        const std::shared_ptr<PermissionMicRequest> request = m_micRequest;
        if (!request->done)
            co_await qCoro(request.get(), &PermissionMicRequest::finished);
        co_return request->granted;
    }
    const auto request = std::make_shared<PermissionMicRequest>();
    // Registered before the first wait, so that a call arriving meanwhile joins instead of asking
    // a second time.
    m_micRequest = request;
    QPointer<PermissionsManager> self(this);
    const bool granted = co_await performRequestMic(openSettingsWhenAuthorized);
    // The request is cleared before finish(), so a caller that asks again once woken starts a new
    // one. finish() runs even if the manager is gone; otherwise the joiners would wait forever.
    if (self && self->m_micRequest == request)
        self->m_micRequest.reset();
    request->finish(granted);
    co_return granted;
}

void PermissionsManager::requestMicDetached(bool openSettingsWhenAuthorized)
{
    runDetached(requestMic(openSettingsWhenAuthorized), lcPermission(), u"permission.mic"_s);
}

QCoro::Task<bool> PermissionsManager::performRequestMic(bool openSettingsWhenAuthorized)
{
    QPointer<PermissionsManager> self(this);
    const MicrophoneAuthorizationStatus status = m_configuration.probes->microphoneStatus();
    qCInfo(lcPermission()).noquote()
        << u"requestMic entered openSettingsWhenAuthorized=%1 currentStatus=%2"_s.arg(
               openSettingsWhenAuthorized ? u"1"_s : u"0"_s, microphoneStatusName(status));
    if (status == MicrophoneAuthorizationStatus::Authorized) {
        refresh(true);
        if (openSettingsWhenAuthorized)
            openMicrophoneSettings();
        co_return true;
    }
    const bool granted = co_await requestSystemMicrophonePermission();
    // The manager may have been destroyed during the wait; false then means that no answer can be
    // acted on, not that access was refused.
    if (!self)
        co_return false;
    qCInfo(lcPermission()).noquote() << u"requestMic completed granted=%1 finalStatus=%2"_s.arg(
        granted ? u"1"_s : u"0"_s,
        microphoneStatusName(m_configuration.probes->microphoneStatus()));
    refresh(true);
    if (granted) {
        if (openSettingsWhenAuthorized)
            openMicrophoneSettings();
    } else {
        openMicrophoneSettings();
        startMicrophoneRefreshPolling();
    }
    co_return granted;
}

QCoro::Task<bool> PermissionsManager::requestSystemMicrophonePermission()
{
    QPointer<PermissionsManager> self(this);
    const MicrophoneAuthorizationStatus status = m_configuration.probes->microphoneStatus();
    qCInfo(lcPermission()).noquote()
        << u"requestSystemMicrophonePermission statusBefore=%1"_s.arg(microphoneStatusName(status));
    if (status == MicrophoneAuthorizationStatus::Authorized)
        co_return true;
    // Only NotDetermined can still be prompted for. Denied and Restricted go to the settings page
    // and the poll, and the request ends with false without waiting for the user.
    if (status != MicrophoneAuthorizationStatus::NotDetermined) {
        qCInfo(lcPermission()).noquote()
            << u"requestSystemMicrophonePermission not requestable status=%1"_s.arg(
                   microphoneStatusName(status));
        refresh(true);
        openMicrophoneSettings();
        startMicrophoneRefreshPolling();
        co_return false;
    }
    qCInfo(lcPermission()) << "Asking the desktop for microphone access";
    // The coroutine holds its own share of the probes, so the object whose request is being
    // awaited survives the destruction of the manager.
    const std::shared_ptr<PermissionProbes> probes = m_configuration.probes;
    const bool granted = co_await probes->requestMicrophoneAccess();
    if (!self)
        co_return false;
    qCInfo(lcPermission()).noquote()
        << u"microphone access answered granted=%1 statusAfter=%2"_s.arg(
               granted ? u"1"_s : u"0"_s, microphoneStatusName(probes->microphoneStatus()));
    co_return granted;
}

void PermissionsManager::requestAccessibility(bool openSettingsWhenAuthorized)
{
    qCInfo(lcPermission()).noquote()
        << u"requestAccessibility entered openSettingsWhenAuthorized=%1 currentTrusted=%2"_s.arg(
               openSettingsWhenAuthorized ? u"1"_s : u"0"_s,
               m_accessibilityGranted ? u"1"_s : u"0"_s);
    // The decision below rests on this fresh read; the value logged above is the one from before
    // it.
    refresh(true);
    if (!m_accessibilityGranted) {
        const bool trusted = m_configuration.probes->promptForAccessibility();
        qCInfo(lcPermission()).noquote()
            << u"accessibility prompt returned %1"_s.arg(trusted ? u"1"_s : u"0"_s);
        // The prompt does not wait for the desktop, so its result is just logged and the answer is
        // read again after the follow-up delay. By default that is 450 ms, ahead of the first poll
        // tick at 800 ms, and settings open only if access is still missing. With `this` as
        // context, the shot is dropped when the manager dies.
        QTimer::singleShot(m_configuration.accessibilityFollowUp, this, [this] {
            refresh(true);
            if (!m_accessibilityGranted)
                openAccessibilitySettings();
        });
        startAccessibilityRefreshPolling();
    } else if (openSettingsWhenAuthorized) {
        openAccessibilitySettings();
        startAccessibilityRefreshPolling();
    }
}

QString PermissionsManager::currentDesktop() const
{
    return m_configuration.currentDesktop.value_or(qEnvironmentVariable("XDG_CURRENT_DESKTOP"));
}

QString PermissionsManager::soundSettingsPackageToInstall() const
{
    // For "ubuntu:GNOME" the GNOME entry comes first but names no package, so the search goes on
    // to pavucontrol; for "LXQt" the desktop's own entry gives pavucontrol-qt at once.
    return m_microphoneSettingsUnavailable ? soundSettingsPackage(currentDesktop()) : QString();
}

void PermissionsManager::openMicrophoneSettings()
{
    qCInfo(lcPermission()) << "openMicrophoneSettings";
    // The poll starts even when no program opened, since a device may still turn up by other
    // means, such as being plugged in.
    setMicrophoneSettingsUnavailable(!openSettings(microphoneSettingsCandidates(currentDesktop())));
    startMicrophoneRefreshPolling();
}

void PermissionsManager::setMicrophoneSettingsUnavailable(bool unavailable)
{
    if (m_microphoneSettingsUnavailable == unavailable)
        return;
    m_microphoneSettingsUnavailable = unavailable;
    Q_EMIT microphoneSettingsUnavailableChanged();
}

// Starts no poll itself, unlike openMicrophoneSettings(); requestAccessibility() does that.
void PermissionsManager::openAccessibilitySettings()
{
    qCInfo(lcPermission()) << "openAccessibilitySettings";
    openSettings(accessibilitySettingsCandidates());
}

bool PermissionsManager::openSettings(const QList<SettingsCandidate>& candidates)
{
    // The order of the list is the order of preference: the first candidate that starts ends the
    // search, and an empty list counts as a failure.
    for (const SettingsCandidate& candidate : candidates) {
        const bool opened = m_configuration.probes->openSettings(candidate);
        qCInfo(lcPermission()).noquote() << u"openSettings candidate=%1 opened=%2"_s.arg(
            candidate.describe(), opened ? u"1"_s : u"0"_s);
        if (opened)
            return true;
    }
    qCCritical(lcPermission()) << "openSettings failed for all candidates";
    return false;
}

void PermissionsManager::startMicrophoneRefreshPolling()
{
    startPolling(m_microphoneTimer, [this] {
        if (m_configuration.probes->microphoneStatus() != MicrophoneAuthorizationStatus::Authorized)
            return false;
        qCInfo(lcPermission()) << "microphoneRefreshPolling observed authorized";
        return true;
    });
}

void PermissionsManager::startAccessibilityRefreshPolling()
{
    startPolling(m_accessibilityTimer, [this] { return m_accessibilityGranted; });
}

// The tick keeps a reference to `slot`, so it must be a member of this manager and not a local
// variable. Starting again replaces the running timer, which leaves at most one per permission.
// There is no time limit: the poll runs until the permission is seen, it is replaced or the
// manager is destroyed.
void PermissionsManager::startPolling(QPointer<QTimer>& slot, std::function<bool()> granted)
{
    stopTimer(slot);
    auto* timer = new QTimer(this);
    timer->setInterval(m_configuration.pollInterval);
    slot = timer;
    // Each tick reads both again; the poll ends once its permission is seen.
    connect(timer, &QTimer::timeout, this, [this, timer, &slot, granted = std::move(granted)] {
        refresh(true);
        // The signals sent by refresh() may lead a listener to restart the poll; the comparison
        // then keeps this old tick from stopping the new timer.
        if (slot == timer && granted())
            stopTimer(slot);
    });
    timer->start();
}

void PermissionsManager::stopTimer(QPointer<QTimer>& slot)
{
    // Deletion is deferred because this can run inside the timer's own timeout. The slot is
    // emptied right away, so the isMicrophonePolling() and isAccessibilityPolling() answers do not
    // lag behind until the timer is really deleted.
    if (QTimer* timer = slot.data()) {
        timer->stop();
        timer->deleteLater();
    }
    slot = nullptr;
}

} // namespace velliper

#include "PermissionsManager.moc"
