/*
 * Passes the shell's questions and commands down to the application's permission and update
 * objects, and sends their change signals back up merged into one `changed`, which carries no
 * detail: the shell has to read the values again. The adapters do not own the objects they wrap.
 * Once one is gone, its guarded pointer is null, questions get a plain default and commands do
 * nothing.
 */
#include "app/ShellAdapters.h"

#include "app/PermissionsManager.h"
#include "app/UpdateFlow.h"

namespace velliper {

PermissionsShellAdapter::PermissionsShellAdapter(PermissionsManager* manager)
    : m_manager(manager)
{
    connect(manager, &PermissionsManager::micGrantedChanged, this, &ShellPermissions::changed);
    connect(manager, &PermissionsManager::accessibilityGrantedChanged, this,
            &ShellPermissions::changed);
}

bool PermissionsShellAdapter::micGranted() const
{
    return m_manager && m_manager->micGranted();
}

bool PermissionsShellAdapter::accessibilityGranted() const
{
    return m_manager && m_manager->accessibilityGranted();
}

void PermissionsShellAdapter::refresh(bool force)
{
    if (m_manager)
        m_manager->refresh(force);
}

UpdateFlowShellAdapter::UpdateFlowShellAdapter(UpdateFlow* flow)
    : m_flow(flow)
{
    // The three signals share one member pointer type, so a single list can hold them. One step of
    // the flow may emit `changed` repeatedly: a first check that finds a version does so for
    // Checking, for the new info and for Available.
    for (const auto signal : {&UpdateFlow::stateChanged, &UpdateFlow::updateInfoChanged,
                              &UpdateFlow::failureMessageChanged})
        connect(flow, signal, this, &ShellUpdateFlow::changed);
}

bool UpdateFlowShellAdapter::hasUpdate() const
{
    return m_flow && m_flow->hasUpdate();
}

ShellUpdateState UpdateFlowShellAdapter::checkState() const
{
    if (!m_flow)
        return ShellUpdateState::Idle;
    switch (m_flow->state()) {
    case UpdateCheckState::Idle:
    // "Checked, nothing newer" reaches the shell as Idle, the same as "never checked".
    case UpdateCheckState::Current:
        return ShellUpdateState::Idle;
    case UpdateCheckState::Checking:
        return ShellUpdateState::Checking;
    case UpdateCheckState::Available:
        return ShellUpdateState::Available;
    case UpdateCheckState::Downloading:
        return ShellUpdateState::Downloading;
    case UpdateCheckState::Installing:
        return ShellUpdateState::Installing;
    case UpdateCheckState::Failed:
        return ShellUpdateState::Failed;
    }
    // Reached only by a value outside the cases above.
    return ShellUpdateState::Idle;
}

QString UpdateFlowShellAdapter::failureMessage() const
{
    return m_flow ? m_flow->failureMessage() : QString();
}

void UpdateFlowShellAdapter::clearFailure()
{
    if (m_flow)
        m_flow->dismissFailure();
}

void UpdateFlowShellAdapter::refresh(const QString& source)
{
    if (m_flow)
        m_flow->refresh(source);
}

void UpdateFlowShellAdapter::downloadAndInstall(const QString& source)
{
    if (m_flow)
        m_flow->install(source);
}

} // namespace velliper
