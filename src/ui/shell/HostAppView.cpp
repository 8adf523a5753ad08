/*
 * Drives the main window: it turns user actions, clock ticks, application activation and service
 * signals into state and the notify signals QML listens to. The constructor fills gaps in the
 * services, connects the signals and starts the first fingerprint read. Refreshes and dictionary
 * saves only set request flags, which one coroutine, runDictionaryWork(), works off, so two rounds
 * never overlap. Page models are made on first use as children of this object. A coroutine that
 * touches members after a co_await first checks through a QPointer that the object still exists.
 */
#include "ui/shell/HostAppView.h"

#include "foundation/Background.h"
#include "foundation/Logging.h"
#include "foundation/RunDetached.h"
#include "ui/dictionary/DictionaryStoreSaves.h"
#include "ui/shell/MainWindowKeys.h"

#include <QCryptographicHash>
#include <QGuiApplication>
#include <QPointer>
#include <QStyleHints>
#include <QVariantMap>

namespace velliper {

using namespace Qt::StringLiterals;

namespace {

constexpr auto kSyncReason = u"dictionary_changed";

// What one read on the pool hands back to the main thread. Both values come from the same job, the
// digest first, so the count also covers a save that began while the read was running.
struct FingerprintRead
{
    QByteArray digest;
    // The dictionary saves begun as of just after the read.
    std::uint64_t savesBegunAfter = 0;
};

// Hashes the string's UTF-16 code units as they lie in memory: size() counts QChars, so 10 of them
// make 20 bytes. Even an empty string gives a 32-byte digest, so no finished read equals the empty
// array that runDictionaryWork() stores as a placeholder.
QByteArray fingerprintDigest(const QString& fingerprint)
{
    return QCryptographicHash::hash(
        QByteArrayView(reinterpret_cast<const char*>(fingerprint.constData()),
                       fingerprint.size() * qsizetype(sizeof(QChar))),
        QCryptographicHash::Sha256);
}

} // namespace

HostAppView::HostAppView(ShellServices services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    // The clock has to be settled first: m_now is read from it, and the account services take it
    // over below.
    if (!m_services.clock)
        m_services.clock = &Clock::system();
    m_now = m_services.clock->now();
    m_developerMode = m_services.standardDefaults
        ? MainWindowKeys::developerModeEnabled.value(*m_services.standardDefaults)
        : MainWindowKeys::developerModeEnabled.value();
    m_isSignedIn = m_services.isSignedIn && m_services.isSignedIn();

    // The account uses the window's sync pass and clock only where it brought none of its own.
    // This must precede the making of m_account, and createSignInFlow() later passes on the same
    // completed services.
    if (!m_services.account.startSyncPass)
        m_services.account.startSyncPass = m_services.startSyncPass;
    if (!m_services.account.clock)
        m_services.account.clock = m_services.clock;
    m_account = new MainWindowAccount(m_services.account, this);
    // With no refresh given, the window's own account does it, and the flag lets
    // runSettingsPageTask() await that work instead of merely starting it.
    if (!m_services.refreshAccountProfile) {
        m_ownsProfileRefresh = true;
        m_services.refreshAccountProfile
            = [account = m_account] { account->startProfileRefresh(); };
    }
    connect(m_account->flow(), &AccountFlow::changed, this, [this] {
        // The flow's signal is passed on only when the status text differs from the one last
        // announced.
        if (m_lastAccountStatus == accountStatus())
            return;
        m_lastAccountStatus = accountStatus();
        Q_EMIT accountStatusChanged();
    });
    // A sign-in from the settings sheet, or a sign-out there, changes what the window shows.
    connect(m_account->flow(), &AccountFlow::signedIn, this,
            [this] { setSignedIn(m_services.isSignedIn && m_services.isSignedIn()); });
    connect(m_account, &MainWindowAccount::signedOut, this, [this] { setSignedIn(false); });

    if (m_services.permissions)
        connect(m_services.permissions.get(), &ShellPermissions::changed, this,
                &HostAppView::overlayChanged);
    if (m_services.updates)
        connect(m_services.updates.get(), &ShellUpdateFlow::changed, this,
                &HostAppView::updateChanged);

    m_clockTimer.setInterval(1000);
    m_clockTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_clockTimer, &QTimer::timeout, this, [this] { setNow(m_services.clock->now()); });

    // The first fingerprint is the window's starting point, not a change.
    if (m_services.dictionaryFingerprint) {
        observeDictionarySaves(this, [this] { dictionaryStoreDidSave(); });
        // Taken before the read starts: runDictionaryWork() compares it with the saves begun by
        // the end of that read to tell whether one may have overlapped it.
        m_savesEndedBeforeFirstRead = dictionarySaveCounts().ended;
        m_fingerprintCheckWanted = true;
        startDictionaryWork();
    }
    // Under a plain QCoreApplication the cast gives null and activation is not followed.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::applicationStateChanged, this,
                &HostAppView::applicationStateChanged);
}

HostAppView::~HostAppView() = default;

QVariantList HostAppView::sidebarItems() const
{
    QVariantList items;
    for (SidebarItem item : allCases<SidebarItem>())
        items.append(QVariantMap {{u"item"_s, rawValue(item)}, {u"title"_s, sidebarTitle(item)}});
    return items;
}

AccountOverlay HostAppView::accountOverlay() const
{
    return velliper::accountOverlay({.isSignedIn = m_isSignedIn,
                                     .loginOverlayDismissed = m_loginOverlayDismissed,
                                     .micGranted = micGranted(),
                                     .accessibilityGranted = accessibilityGranted(),
                                     .permissionsOverlayDismissed = m_permissionsOverlayDismissed});
}

QString HostAppView::accountOverlayRaw() const
{
    switch (accountOverlay()) {
    case AccountOverlay::SignIn:
        return u"signIn"_s;
    case AccountOverlay::Permissions:
        return u"permissions"_s;
    case AccountOverlay::None:
        break;
    }
    return u"none"_s;
}

QString HostAppView::updateFailureMessage() const
{
    return m_services.updates ? m_services.updates->failureMessage() : QString();
}

bool HostAppView::showsUpdateButton() const
{
    return m_services.updates && m_services.updates->hasUpdate();
}

// Off while a download or an installation runs, so that downloadAndInstallUpdate() cannot start a
// second one; any other state leaves the button usable.
bool HostAppView::updateButtonEnabled() const
{
    if (!m_services.updates)
        return false;
    const ShellUpdateState state = m_services.updates->checkState();
    return state != ShellUpdateState::Downloading && state != ShellUpdateState::Installing;
}

// The text is kept in the account's flow, not here. accountStatusChanged() comes back through the
// flow's changed signal, connected in the constructor.
void HostAppView::setAccountStatus(const QString& status)
{
    m_account->flow()->setStatus(status);
}

void HostAppView::setNow(const QDateTime& now)
{
    m_now = now;
    // The flow gets the time before nowChanged() goes out, so a listener that reads both finds the
    // same moment.
    m_account->flow()->setNow(now);
    Q_EMIT nowChanged();
}

// Without a permissions service both grants count as given, so refresh() never brings the
// permissions overlay back for want of one.
bool HostAppView::micGranted() const
{
    return !m_services.permissions || m_services.permissions->micGranted();
}

bool HostAppView::accessibilityGranted() const
{
    return !m_services.permissions || m_services.permissions->accessibilityGranted();
}

StatisticsPageModel* HostAppView::statisticsModel()
{
    if (!m_statisticsModel) {
        // Works on a copy, filling only the services the page was not given. Making this model
        // also makes the dictionary model, whose entriesChanged signal is connected below to keep
        // the figures current.
        StatisticsPageServices services = m_services.statistics;
        if (!services.standardDefaults)
            services.standardDefaults = m_services.standardDefaults;
        if (!services.clock)
            services.clock = m_services.clock;
        if (!services.accountProfile)
            services.accountProfile = [account = m_account] { return account->profile(); };
        if (!services.dictionaryWordCount)
            services.dictionaryWordCount = [this] { return dictionaryModel()->wordCount(); };
        m_statisticsModel = new StatisticsPageModel(std::move(services), this);
        connect(m_account, &MainWindowAccount::profileChanged, m_statisticsModel,
                &StatisticsPageModel::refresh);
        connect(dictionaryModel(), &DictionaryPageModel::entriesChanged, m_statisticsModel,
                &StatisticsPageModel::refresh);
    }
    return m_statisticsModel;
}

HistoryPageModel* HostAppView::historyModel()
{
    if (!m_historyModel) {
        HistoryPageServices services = m_services.history;
        // The words at the moment a retry starts.
        if (!services.dictionaryEntries)
            services.dictionaryEntries
                = [this] { return dictionaryModel()->hotwordEntrySnapshot(); };
        m_historyModel = new HistoryPageModel(std::move(services), this);
    }
    return m_historyModel;
}

DictionaryPageModel* HostAppView::dictionaryModel()
{
    if (!m_dictionaryModel)
        m_dictionaryModel = new DictionaryPageModel(m_services.dictionary, this);
    return m_dictionaryModel;
}

SettingsView* HostAppView::createSettingsView(QObject* owner)
{
    // With no owner the view becomes a child of this object, so it has a parent in either case.
    return new SettingsView(m_services.settings, owner ? owner : this);
}

AccountFlow* HostAppView::createSignInFlow(QObject* owner)
{
    // The host keeps the flow until its calls end: a sign-in that finishes after the overlay was
    // closed still tells the window.
    auto* flow = new AccountFlow(AccountFlowOwner::Overlay, m_services.account, {}, this);
    // Without an owner nothing is connected to release the flow early, and it stays as a child of
    // this object.
    if (owner)
        connect(owner, &QObject::destroyed, flow, &AccountFlow::releaseWhenIdle);
    connect(flow, &AccountFlow::signedIn, this, &HostAppView::signedInFromOverlay);
    flow->startClock();
    return flow;
}

// Choosing the page already shown emits nothing and leaves the clock alone, but choosing settings
// again still starts an update check, since that step stands outside the comparison.
void HostAppView::select(SidebarItem item)
{
    if (item != m_selected) {
        m_selected = item;
        // The settings page's clock (the resend countdown) ticks only while it is shown.
        if (item == SidebarItem::Settings) {
            // The timer's first tick comes a full second after start(), and m_now may be old from
            // the time the clock stood still, so the time is set at once.
            setNow(m_services.clock->now());
            m_clockTimer.start();
        } else {
            m_clockTimer.stop();
        }
        Q_EMIT selectedItemChanged();
    }
    if (item == SidebarItem::Settings && m_services.updates)
        m_services.updates->refresh(u"settings"_s);
}

void HostAppView::select(const QString& rawItem)
{
    if (const auto item = fromRawValue<SidebarItem>(rawItem))
        select(*item);
    else
        qCWarning(lcMainWindow()) << "[MainWindow] select.unknown_item" << rawItem;
}

// Each gap is measured from the tap before, not from the first of the series; the hint is in
// milliseconds, hence the division. With an interval of 400 ms, taps at 0, 0.3, 0.6, 0.9 and 1.2 s
// count from 1 to 5 and turn the mode on, while a gap of 0.5 s starts again at 1.
void HostAppView::tapLogo()
{
    const double now = m_services.clock->uptime();
    const double interval = QGuiApplication::styleHints()->mouseDoubleClickInterval() / 1000.0;
    m_logoTaps = (m_logoTaps > 0 && now - m_lastLogoTap <= interval) ? m_logoTaps + 1 : 1;
    m_lastLogoTap = now;
    // Once the mode is on, further taps end here, so it is stored and announced only once.
    if (m_logoTaps < 5 || m_developerMode)
        return;
    m_developerMode = true;
    if (m_services.standardDefaults)
        MainWindowKeys::developerModeEnabled.set(*m_services.standardDefaults, true);
    else
        MainWindowKeys::developerModeEnabled.set(true);
    qCInfo(lcMainWindow()) << "[MainWindow] developer_mode.enabled";
    Q_EMIT developerModeEnabledChanged();
}

void HostAppView::downloadAndInstallUpdate()
{
    // The button's own conditions are checked again, as the state may have changed since it was
    // drawn. The first one also proves that the update service exists.
    if (showsUpdateButton() && updateButtonEnabled())
        m_services.updates->downloadAndInstall(u"sidebar_update_button"_s);
}

void HostAppView::setSignedIn(bool signedIn)
{
    if (m_isSignedIn == signedIn)
        return;
    m_isSignedIn = signedIn;
    // The isSignedIn property shares this notify signal with the overlay, so one emission serves
    // both.
    Q_EMIT overlayChanged();
}

void HostAppView::closeSignInOverlay()
{
    m_loginOverlayDismissed = true;
    Q_EMIT overlayChanged();
}

void HostAppView::signedInFromOverlay()
{
    // The service is asked again rather than the signal taken as proof. If it still says signed
    // out, the dismissal, the status line and the profile are left as they are.
    setSignedIn(m_services.isSignedIn && m_services.isSignedIn());
    if (!m_isSignedIn)
        return;
    // Forgets an earlier closing of the overlay, so that it does not carry over to the next
    // sign-out.
    m_loginOverlayDismissed = false;
    setReportStatus(true, {});
    // setSignedIn() stays silent when the flag was already true, so the cleared dismissal needs
    // its own signal.
    Q_EMIT overlayChanged();
    if (m_services.refreshAccountProfile)
        m_services.refreshAccountProfile();
}

void HostAppView::closePermissionsOverlay()
{
    m_permissionsOverlayDismissed = true;
    Q_EMIT overlayChanged();
}

void HostAppView::completePermissionsOverlay()
{
    // The grants are refreshed before they are read. If either is still missing, the flag becomes
    // false, which also undoes an earlier dismissal.
    if (m_services.permissions)
        m_services.permissions->refresh(true);
    m_permissionsOverlayDismissed = micGranted() && accessibilityGranted();
    Q_EMIT overlayChanged();
}

void HostAppView::closeUpdateFailure()
{
    if (m_services.updates)
        m_services.updates->clearFailure();
}

void HostAppView::sendDiagnosticReport(bool fromSignInOverlay)
{
    runDetached(runDiagnosticReport(fromSignInOverlay), lcMainWindow(), u"diagnostic_report"_s);
}

QCoro::Task<> HostAppView::runDiagnosticReport(bool fromSignInOverlay)
{
    // With no report service the end is still announced, as a failure, and the status lines stay
    // untouched.
    if (!m_services.sendDiagnosticReport) {
        Q_EMIT diagnosticReportFinished(false);
        co_return;
    }
    QPointer<HostAppView> self(this);
    const DiagnosticReportOutcome outcome = co_await m_services.sendDiagnosticReport();
    // The window's model may have been destroyed during the wait, so no member may be touched
    // before this check.
    if (!self)
        co_return;
    const bool failed = outcome.kind == DiagnosticReportOutcome::Kind::Failed;
    if (failed) {
        setAccountStatus(outcome.text);
    } else if (accountStatus() == QString::fromUtf16(kDiagnosticFailureText)) {
        // The account status line may have moved on to another outcome meanwhile: that stays.
        setAccountStatus({});
    }
    // The line of the other place is cleared first, so only the place that started this report
    // shows its outcome. From the sign-in overlay, for example, the settings line is emptied and
    // the overlay's line gets the text; an empty text clears that one too.
    setReportStatus(!fromSignInOverlay, {});
    setReportStatus(fromSignInOverlay, outcome.text);
    Q_EMIT diagnosticReportFinished(!failed);
}

void HostAppView::setReportStatus(bool signInOverlay, const QString& status)
{
    QString& line = signInOverlay ? m_signInOverlayStatus : m_settingsReportStatus;
    if (line == status)
        return;
    line = status;
    if (signInOverlay)
        Q_EMIT signInOverlayStatusChanged();
    else
        Q_EMIT settingsReportStatusChanged();
}

void HostAppView::settingsPageAppeared()
{
    runDetached(runSettingsPageTask(), lcMainWindow(), u"settings_task"_s);
}

QCoro::Task<> HostAppView::runSettingsPageTask()
{
    // The update check follows the profile refresh, whatever its outcome.
    QPointer<HostAppView> self(this);
    // Only the window's own refresh can be awaited. A refresh given in the services is a plain
    // call, so the update check then follows its return, not the end of work it may have started.
    if (m_ownsProfileRefresh)
        co_await m_account->refreshAccountProfileIfNeeded();
    else if (m_services.refreshAccountProfile)
        m_services.refreshAccountProfile();
    if (!self)
        co_return;
    if (m_services.updates)
        m_services.updates->refresh(u"settings_task"_s);
}

void HostAppView::windowAppeared()
{
    m_appeared = true;
    // If the application is already active, the next activation is a real return to it and
    // refreshes. If not, applicationStateChanged() lets the first activation pass, because the
    // refresh at the end of this method has already covered it.
    m_activeSinceAppear = QGuiApplication::applicationState() == Qt::ApplicationActive;
    // The field is used instead of dictionaryModel(), which would make the model merely because
    // the window was shown.
    if (m_dictionaryModel)
        m_dictionaryModel->setActive(true);
    // windowClosed() stops the clock but keeps the selected page, so a window shown again on
    // settings has to restart it here; select() does so only on a change of page.
    if (m_selected == SidebarItem::Settings && !m_clockTimer.isActive()) {
        setNow(m_services.clock->now());
        m_clockTimer.start();
    }
    refresh(QString::fromUtf16(kAppearSource));
}

void HostAppView::windowClosed()
{
    m_appeared = false;
    m_clockTimer.stop();
    if (m_dictionaryModel)
        m_dictionaryModel->setActive(false);
}

void HostAppView::applicationStateChanged(Qt::ApplicationState state)
{
    if (state != Qt::ApplicationActive || !m_appeared)
        return;
    if (!m_activeSinceAppear) {
        m_activeSinceAppear = true;
        return;
    }
    refresh(QString::fromUtf16(kActiveSource));
}

void HostAppView::refresh(const QString& source)
{
    qCInfo(lcMainWindow()).noquote() << "[MainWindow] refresh source=" + source;
    setSignedIn(m_services.isSignedIn && m_services.isSignedIn());
    // A dismissal lasts only until the next refresh while its cause remains: still signed out, or
    // still lacking a grant, the flag is withdrawn. The sign-in state and the grants are therefore
    // refreshed before each check, and one signal covers both flags.
    bool overlayInputsChanged = false;
    if (!m_isSignedIn && m_loginOverlayDismissed) {
        m_loginOverlayDismissed = false;
        overlayInputsChanged = true;
    }
    if (m_services.permissions)
        m_services.permissions->refresh(true);
    if (!(micGranted() && accessibilityGranted()) && m_permissionsOverlayDismissed) {
        m_permissionsOverlayDismissed = false;
        overlayInputsChanged = true;
    }
    if (overlayInputsChanged)
        Q_EMIT overlayChanged();
    // This only asks for the work and does not wait for the merge, so the profile and update
    // refreshes below are not held up by it.
    rewriteSnapshots();
    if (m_services.refreshAccountProfile)
        m_services.refreshAccountProfile();
    if (m_services.updates)
        m_services.updates->refresh(source);
}

void HostAppView::rewriteSnapshots()
{
    m_snapshotRewriteWanted = true;
    startDictionaryWork();
}

void HostAppView::dictionaryStoreDidSave()
{
    // The constructor observes saves only when there is a fingerprint service, so this guards
    // direct calls: without it the pool job would call an empty function.
    if (!m_services.dictionaryFingerprint)
        return;
    m_fingerprintCheckWanted = true;
    startDictionaryWork();
}

// Callers set their request flag before calling. A round already under way finds it in its loop
// condition, so returning early loses nothing. Everything here is on the main thread, and the
// loop's last check and the clearing of m_dictionaryWorkRunning have no wait between them, so no
// request can slip in there.
void HostAppView::startDictionaryWork()
{
    if (m_dictionaryWorkRunning)
        return;
    // Set before the coroutine is made: a QCoro task runs at once up to its first suspension, and
    // a round with nothing to await would finish and clear the flag before this method went on.
    m_dictionaryWorkRunning = true;
    runDetached(runDictionaryWork(), lcMainWindow(), u"dictionary_work"_s);
}

QCoro::Task<> HostAppView::runDictionaryWork()
{
    // One step at a time: a save or a refresh during a step asks for another round.
    QPointer<HostAppView> self(this);
    while (m_fingerprintCheckWanted || m_snapshotRewriteWanted) {
        bool changed = false;
        // The request is cleared before the read, not after it, so a save reported during the wait
        // sets it again and brings another round.
        if (std::exchange(m_fingerprintCheckWanted, false)) {
            // The service function is copied into the job, which runs on another thread and may
            // outlast this object.
            const auto read = [fingerprint = m_services.dictionaryFingerprint] {
                FingerprintRead result;
                result.digest = fingerprintDigest(fingerprint());
                result.savesBegunAfter = dictionarySaveCounts().begun;
                return result;
            };
            FingerprintRead done;
            try {
                done = co_await background(read);
            } catch (const std::exception& error) {
                qCWarning(lcMainWindow()) << "[MainWindow] fingerprint.failed" << error.what();
            }
            if (!self)
                co_return;
            QByteArray& digest = done.digest;
            if (!m_fingerprintDigest) {
                // A save under way when the window began, or begun since, may be in the first
                // read or not, and its notice reaches this thread only after the save has
                // committed, maybe after this: count the next read as a change rather than take
                // the save in unseen.
                const bool savedMeanwhile = m_fingerprintCheckWanted
                    || done.savesBegunAfter > m_savesEndedBeforeFirstRead;
                // With 4 saves ended before the read and 4 begun after it, nothing overlapped and
                // the digest becomes the starting point. With 5 begun, an empty array is stored
                // and another check is asked for. A successful read in that round differs from the
                // empty array and takes the branch below, which rewrites the snapshots and starts
                // a sync pass.
                m_fingerprintDigest = savedMeanwhile ? QByteArray() : std::move(digest);
                m_fingerprintCheckWanted = savedMeanwhile;
            } else if (*m_fingerprintDigest != digest) {
                m_fingerprintDigest = std::move(digest);
                changed = true;
                // Asking through the flag lets the step below serve this change and a rewrite
                // wanted by refresh() in one go.
                m_snapshotRewriteWanted = true;
            }
        }
        if (std::exchange(m_snapshotRewriteWanted, false)) {
            // The merge comes before the snapshot requests so that they can take in its result. If
            // it throws, the error is logged and the snapshots are still asked for.
            if (const auto merge = m_services.resolveCustomPhraseConflicts) {
                try {
                    co_await background(merge);
                } catch (const std::exception& error) {
                    qCWarning(lcMainWindow())
                        << "[MainWindow] custom_phrase.merge_failed" << error.what();
                }
                if (!self)
                    co_return;
            }
            if (m_services.rewriteDictionarySnapshot)
                m_services.rewriteDictionarySnapshot();
            if (m_services.rewriteMemorySnapshot)
                m_services.rewriteMemorySnapshot();
        }
        // A sync pass follows only a changed fingerprint. A rewrite that refresh() asked for, with
        // the dictionary unchanged, starts none from here.
        if (changed && m_services.startSyncPass)
            m_services.startSyncPass(QString::fromUtf16(kSyncReason));
    }
    m_dictionaryWorkRunning = false;
}

} // namespace velliper
