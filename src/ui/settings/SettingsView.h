#pragma once

#include "core/RouteRules.h"
#include "core/RouteState.h"
#include "foundation/Clock.h"
#include "inputmethod/InputMethodInstaller.h"
#include "ui/settings/LoginItemService.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace velliper {

class TypingMemoryStore;
class NetworkFallbackClient;

// What the settings page calls. Anything left empty takes the running application's service.
struct SettingsServices
{
    std::shared_ptr<NetworkFallbackClient> routes;
    std::shared_ptr<LoginItemService> loginItem;
    std::shared_ptr<TypingMemoryStore> typingMemory;
    std::function<InputMethodInstallState()> installState;
    // The whole installation; blocks, runs off the main thread, throws on failure.
    std::function<void()> installInputMethod;
    // An installation of this process runs (one started by an earlier settings page included).
    std::function<bool()> installInProgress;
    std::function<QString(std::exception_ptr)> installFailureSummary;
    // Shows where the user adds the input method (the Fcitx 5 configuration).
    std::function<void()> openInputSourceSettings;
    std::function<void(const QUrl&)> openUrl;
    QUrl apiBaseURL;
    // "CFBundleShortVersionString"; empty: the bundle's, "unknown" when it has none.
    QString shortVersion;
    const Clock* clock = nullptr;
};

// The settings page's view model: the route card, launch at login, the input-method and
// typing-memory card and the footer. Its state is read when it is made (the page is shown) and
// refreshed by appear(), by activation, by developer mode turning on and by each route-probe
// notification. The account card and the permissions card belong to their own view models.
//
// Main thread only. Made afresh each time the page is shown; lives as long as the page.
class SettingsView : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(SettingsViewModel)
    QML_UNCREATABLE("made by the main window")
    // Route card.
    Q_PROPERTY(QString routePolicy READ routePolicyRaw NOTIFY routePolicyChanged)
    Q_PROPERTY(QVariantList routePolicies READ routePolicies CONSTANT)
    Q_PROPERTY(QVariantList routeLatencies READ routeLatencies NOTIFY routeLatenciesChanged)
    // The time the latencies are judged at (the main window's clock while the page is shown).
    Q_PROPERTY(QDateTime now READ now WRITE setNow NOTIFY routeLatenciesChanged)
    // Launch at login.
    Q_PROPERTY(bool launchAtLoginRequested READ launchAtLoginRequested NOTIFY launchAtLoginChanged)
    Q_PROPERTY(
        bool launchAtLoginNeedsApproval READ launchAtLoginNeedsApproval NOTIFY launchAtLoginChanged)
    Q_PROPERTY(QString launchAtLoginError READ launchAtLoginError NOTIFY launchAtLoginChanged)
    // Input method and typing memory.
    Q_PROPERTY(bool developerModeEnabled READ developerModeEnabled WRITE setDeveloperModeEnabled
                   NOTIFY developerModeEnabledChanged)
    Q_PROPERTY(QString inputMethodStateLabel READ inputMethodStateLabel NOTIFY inputMethodChanged)
    Q_PROPERTY(QString installButtonTitle READ installButtonTitle NOTIFY inputMethodChanged)
    Q_PROPERTY(
        QString inputMethodInstallStatus READ inputMethodInstallStatus NOTIFY inputMethodChanged)
    Q_PROPERTY(bool installing READ installing NOTIFY inputMethodChanged)
    Q_PROPERTY(bool fullTextLearningEnabled READ fullTextLearningEnabled NOTIFY typingMemoryChanged)
    Q_PROPERTY(
        QString typingMemoryStatusText READ typingMemoryStatusText NOTIFY typingMemoryChanged)
    Q_PROPERTY(
        bool showFullTextLearningPrompt READ showFullTextLearningPrompt NOTIFY typingMemoryChanged)
    Q_PROPERTY(bool showClearTypingMemoryConfirm READ showClearTypingMemoryConfirm WRITE
                   setShowClearTypingMemoryConfirm NOTIFY typingMemoryChanged)
    Q_PROPERTY(
        QString typingMemoryActionStatus READ typingMemoryActionStatus NOTIFY typingMemoryChanged)
    Q_PROPERTY(qint64 pendingSuggestionCount READ pendingSuggestionCount NOTIFY typingMemoryChanged)
    // Footer.
    Q_PROPERTY(QString versionText READ versionText CONSTANT)
    Q_PROPERTY(QVariantList legalLinks READ legalLinks CONSTANT)

public:
    static constexpr char16_t kClearedText[] = u"已清空";
    static constexpr char16_t kClearFailedText[] = u"清空失败，请重试";

    explicit SettingsView(SettingsServices services, QObject* parent = nullptr);
    ~SettingsView() override;

    // ---- route card
    APIRoutePolicy routePolicy() const { return m_routePolicy; }
    QString routePolicyRaw() const { return rawValue(m_routePolicy); }
    QVariantList routePolicies() const;
    // One entry per fixed route and the automatic one: {policy, title, latencyText, tone}
    // with tone "faint", "faster" or "slower" (empty for the automatic policy).
    QVariantList routeLatencies() const;
    RouteProbeSnapshot routeProbe() const { return m_routeProbe; }
    QDateTime now() const { return m_now; }
    void setNow(const QDateTime& now);
    // A tap on a policy button; the policy already selected changes nothing.
    Q_INVOKABLE void selectRoutePolicy(const QString& rawPolicy);

    // ---- launch at login
    LoginItemStatus launchAtLoginStatus() const { return m_launchStatus; }
    bool launchAtLoginRequested() const;
    bool launchAtLoginNeedsApproval() const
    {
        return m_launchStatus == LoginItemStatus::RequiresApproval;
    }
    QString launchAtLoginError() const { return m_launchError; }
    Q_INVOKABLE void setLaunchAtLoginEnabled(bool enabled);
    Q_INVOKABLE void openLoginItemSettings();

    // ---- input method and typing memory
    bool developerModeEnabled() const { return m_developerMode; }
    void setDeveloperModeEnabled(bool enabled);
    InputMethodInstallState inputMethodInstallState() const { return m_installState; }
    QString inputMethodStateLabel() const;
    QString installButtonTitle() const;
    QString inputMethodInstallStatus() const { return m_installStatus; }
    // An installation runs, started here or by an earlier page (the button is disabled
    // meanwhile; one started elsewhere is watched until it ends).
    bool installing() const { return m_installing || m_installWatch.isActive(); }
    Q_INVOKABLE void installInputMethod();
    Q_INVOKABLE void openInputSourceSettings();
    bool fullTextLearningEnabled() const { return m_fullTextLearning; }
    QString typingMemoryStatusText() const;
    bool showFullTextLearningPrompt() const { return m_showLearningPrompt; }
    bool showClearTypingMemoryConfirm() const { return m_showClearConfirm; }
    void setShowClearTypingMemoryConfirm(bool show);
    QString typingMemoryActionStatus() const { return m_typingMemoryStatus; }
    qint64 pendingSuggestionCount() const { return m_pendingSuggestions; }
    Q_INVOKABLE void setFullTextLearningEnabled(bool enabled);
    // The consent dialog's answer: marks the question answered for the user scope, then sets
    // learning to the answer.
    Q_INVOKABLE void answerFullTextLearningPrompt(bool enable);
    Q_INVOKABLE void clearTypingMemory();
    // Accepts the waiting suggestions on the background pool; typingMemoryChanged tells the
    // outcome. A call while one runs does nothing.
    Q_INVOKABLE void acceptTypingMemorySuggestions();

    // ---- footer
    QString versionText() const;
    QVariantList legalLinks() const;
    static QUrl legalURL(const QUrl& base, const QString& path);
    Q_INVOKABLE void openLegalLink(const QString& path);

    // ---- lifecycle
    // The page was displayed.
    Q_INVOKABLE void appear();
    void applicationStateChanged(Qt::ApplicationState state);

Q_SIGNALS:
    void routePolicyChanged();
    void routeLatenciesChanged();
    void launchAtLoginChanged();
    void developerModeEnabledChanged();
    void inputMethodChanged();
    void typingMemoryChanged();
    // An installation started by installInputMethod() ended (tests).
    void installFinished();

private:
    void reloadRouteProbe();
    void reloadLaunchStatus();
    void reloadInstallState();
    void watchInstallElsewhere();
    void syncTypingMemoryState();
    QCoro::Task<> runInstall();
    QCoro::Task<> runAcceptSuggestions();

    SettingsServices m_services;
    APIRoutePolicy m_routePolicy = APIRoutePolicy::Automatic;
    RouteProbeSnapshot m_routeProbe;
    QDateTime m_now;
    LoginItemStatus m_launchStatus = LoginItemStatus::NotRegistered;
    QString m_launchError;
    bool m_developerMode = false;
    InputMethodInstallState m_installState = InputMethodInstallState::NotInstalled;
    QString m_installStatus;
    bool m_installing = false;
    QTimer m_installWatch;
    bool m_fullTextLearning = false;
    bool m_showLearningPrompt = false;
    bool m_showClearConfirm = false;
    QString m_typingMemoryStatus;
    qint64 m_pendingSuggestions = 0;
    bool m_accepting = false;
    QMetaObject::Connection m_probeObservation;
};

} // namespace velliper
