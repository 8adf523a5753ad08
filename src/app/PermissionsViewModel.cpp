/*
 * Puts the permission manager's state in a form QML can bind to and turns clicks into manager
 * calls. Four manager signals are all relayed to the one changed() signal, so a change in one
 * value makes QML read again every property bound to it. Nothing is cached here: each getter asks
 * the manager at that moment, through a QPointer that becomes null if the manager is destroyed.
 */
#include "app/PermissionsViewModel.h"

#include "app/PermissionsManager.h"
#include "speech/AudioInput.h"

using namespace Qt::StringLiterals;

namespace velliper {

PermissionsViewModel::PermissionsViewModel(QObject* parent)
    : PermissionsViewModel(PermissionsManager::shared(), parent)
{ }

PermissionsViewModel::PermissionsViewModel(PermissionsManager* manager, QObject* parent)
    : QObject(parent)
    , m_manager(manager)
{
    // A null manager still gives a usable object: both permissions read as not granted, the hint
    // is empty and the actions do nothing.
    if (m_manager) {
        connect(m_manager, &PermissionsManager::micGrantedChanged, this,
                &PermissionsViewModel::changed);
        connect(m_manager, &PermissionsManager::accessibilityGrantedChanged, this,
                &PermissionsViewModel::changed);
        connect(m_manager, &PermissionsManager::microphoneSettingsUnavailableChanged, this,
                &PermissionsViewModel::changed);
        connect(m_manager, &PermissionsManager::soundServerGoneChanged, this,
                &PermissionsViewModel::changed);
    }
}

QString PermissionsViewModel::microphoneHint() const
{
    if (!m_manager || m_manager->micGranted())
        return {};
    // As the floating panel says it when a start finds no sound server: no device helps then.
    if (m_manager->soundServerGone())
        return soundServiceMissingText() + u"；声音服务恢复后这里会自动更新。"_s;
    const QString package = m_manager->soundSettingsPackageToInstall();
    if (package.isEmpty())
        return u"未检测到麦克风。请连接麦克风或耳麦，或在声音设置中选择输入设备；检测到后这里会自动更新。"_s;
    // The text holds %1 twice, and one arg() call fills both with the same package name.
    return u"未检测到麦克风，也没有可打开的声音设置程序。请连接麦克风或耳麦；要选择输入设备，请安装 %1（sudo apt install %1）。"_s
        .arg(package);
}

bool PermissionsViewModel::micGranted() const
{
    return m_manager && m_manager->micGranted();
}

bool PermissionsViewModel::accessibilityGranted() const
{
    return m_manager && m_manager->accessibilityGranted();
}

void PermissionsViewModel::appeared()
{
    if (m_manager)
        m_manager->refresh(true);
}

void PermissionsViewModel::grantMicrophone()
{
    if (m_manager)
        m_manager->requestMicDetached(false);
}

void PermissionsViewModel::showMicrophoneSettings()
{
    if (!m_manager)
        return;
    m_manager->refresh(true);
    m_manager->openMicrophoneSettings();
}

void PermissionsViewModel::grantAccessibility()
{
    if (m_manager)
        m_manager->requestAccessibility(false);
}

void PermissionsViewModel::showAccessibilitySettings()
{
    if (!m_manager)
        return;
    m_manager->refresh(true);
    m_manager->openAccessibilitySettings();
}

void PermissionsViewModel::microphoneRowClicked()
{
    // Passes true where grantMicrophone() passes false, because a row also serves a permission
    // that is already granted, while the button just asks. The state is read again before the
    // request.
    if (!m_manager)
        return;
    m_manager->refresh(true);
    m_manager->requestMicDetached(true);
}

void PermissionsViewModel::accessibilityRowClicked()
{
    if (!m_manager)
        return;
    m_manager->refresh(true);
    m_manager->requestAccessibility(true);
}

} // namespace velliper
