#pragma once

#include "app/ReleaseUpdateClient.h"
#include "core/RawValueEnum.h"
#include "core/settings/SettingKey.h"

#include <QObject>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace velliper {

enum class UpdateCheckState { Idle, Checking, Current, Available, Downloading, Installing, Failed };

template<>
struct RawValueTable<UpdateCheckState>
{
    static constexpr std::array entries {
        RawValueEntry<UpdateCheckState> {UpdateCheckState::Idle, u"idle"},
        RawValueEntry<UpdateCheckState> {UpdateCheckState::Checking, u"checking"},
        RawValueEntry<UpdateCheckState> {UpdateCheckState::Current, u"current"},
        RawValueEntry<UpdateCheckState> {UpdateCheckState::Available, u"available"},
        RawValueEntry<UpdateCheckState> {UpdateCheckState::Downloading, u"downloading"},
        RawValueEntry<UpdateCheckState> {UpdateCheckState::Installing, u"installing"},
        RawValueEntry<UpdateCheckState> {UpdateCheckState::Failed, u"failed"},
    };
};

// The version last offered in the update prompt (standard defaults).
inline const SettingKey<QString> lastPromptedUpdateVersionKey {
    .name = u"macUpdate.lastPromptedVersion",
    .suite = SettingsSuite::Standard,
};

// What the update flow asks of the desktop. Main thread; nothing throws.
class UpdateDesktop
{
public:
    virtual ~UpdateDesktop() = default;
    // The modal prompt for `version`; true for "下载并安装" (or "打开下载页面" when
    // `installs` is false).
    virtual bool confirmUpdate(const QString& version, bool installs) = 0;
    // Hands the package to the desktop's package installer, where the user confirms.
    virtual bool openPackage(const QString& packagePath) = 0;
    virtual bool openUrl(const QUrl& url) = 0;
    // Ends the application (after the installer was opened).
    virtual void terminate() = 0;
};

// The self-updater's flow for the main window: checks the release feed, offers each newer version
// once, downloads and verifies the package, hands it to the package installer and quits; a
// failure shows the failure overlay's message. Without a signing key in the application the
// package cannot be verified: the flow then opens the release's download page instead.
//
// Main thread only; the network and file work runs in the background pool while the flows
// await it. Flows that outlive the object end without touching it. Nothing throws.
class UpdateFlow : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString state READ stateName NOTIFY stateChanged)
    Q_PROPERTY(bool busy READ isBusy NOTIFY stateChanged)
    Q_PROPERTY(bool hasUpdate READ hasUpdate NOTIFY updateInfoChanged)
    Q_PROPERTY(QString latestVersion READ latestVersion NOTIFY updateInfoChanged)
    Q_PROPERTY(QString failureMessage READ failureMessage NOTIFY failureMessageChanged)
public:
    struct Configuration
    {
        ReleaseUpdateClient::Configuration client;
        std::shared_ptr<UpdateDesktop> desktop {}; // the desktop's own when null
        std::chrono::milliseconds terminationDelay {600};
    };

    explicit UpdateFlow(Configuration configuration, QObject* parent = nullptr);
    ~UpdateFlow() override;

    UpdateCheckState state() const { return m_state; }
    QString stateName() const { return rawValue(m_state); }
    bool isBusy() const;
    const std::optional<ReleaseUpdateInfo>& updateInfo() const { return m_updateInfo; }
    bool hasUpdate() const { return m_updateInfo.has_value(); }
    QString latestVersion() const { return m_updateInfo ? m_updateInfo->latestVersion : QString(); }
    QString failureMessage() const { return m_failureMessage; }

    // Sources: "appear", "active" (these may prompt), "settings", "settings_task",
    // "sidebar_update_button", "update_prompt".
    QCoro::Task<> refreshUpdateInfo(QString source);
    void promptForUpdate(const ReleaseUpdateInfo& info);
    QCoro::Task<> downloadAndInstallUpdate(QString source);

    // Detached forms for views.
    Q_INVOKABLE void refresh(const QString& source);
    Q_INVOKABLE void install(const QString& source);
    Q_INVOKABLE void dismissFailure();

    // The fixed text of failures that carry none of their own.
    static constexpr char16_t kFallbackFailureText[] = u"更新下载失败";

Q_SIGNALS:
    void stateChanged();
    void updateInfoChanged();
    void failureMessageChanged();

private:
    void setState(UpdateCheckState state);
    void setUpdateInfo(std::optional<ReleaseUpdateInfo> info);
    void setFailureMessage(const QString& message);

    Configuration m_configuration;
    std::shared_ptr<UpdateDesktop> m_desktop;
    UpdateCheckState m_state = UpdateCheckState::Idle;
    std::optional<ReleaseUpdateInfo> m_updateInfo;
    QString m_failureMessage;
};

} // namespace velliper
