/*
 * Answers the permission questions from the process-wide audio and accessibility backends and the
 * X server, and starts settings programs. The watch methods pass the caller's callback on to the
 * backends, so nothing is polled here. The one state kept is m_x11Input, which goes from false to
 * true and never back.
 */
#include "app/LinuxPermissionProbes.h"

#include "foundation/Logging.h"
#include "platform/AccessibilityBackend.h"
#include "platform/x11/X11Display.h"
#include "speech/AudioInput.h"

#include <QProcess>
#include <QStandardPaths>

namespace velliper {

MicrophoneAuthorizationStatus LinuxPermissionProbes::microphoneStatus()
{
    return AudioInputBackend::system()->authorizationStatus() == AudioAuthorization::Authorized
        ? MicrophoneAuthorizationStatus::Authorized
        : MicrophoneAuthorizationStatus::Denied;
}

bool LinuxPermissionProbes::soundServerGone()
{
    return AudioInputBackend::system()->soundServerGone();
}

void LinuxPermissionProbes::watchMicrophone(QObject* context, std::function<void()> changed)
{
    AudioInputBackend::system()->watchDevices(context, std::move(changed));
}

QCoro::Task<bool> LinuxPermissionProbes::requestMicrophoneAccess()
{
    // Shows no prompt and awaits nothing: the answer is the present status.
    co_return microphoneStatus() == MicrophoneAuthorizationStatus::Authorized;
}

bool LinuxPermissionProbes::hasX11Input()
{
    // Only success is remembered; after a failure the next call tries the display again and logs
    // again.
    if (m_x11Input)
        return true;
    QString error;
    m_x11Input = static_cast<bool>(x11::openSessionDisplay(&error));
    if (!m_x11Input)
        qCInfo(lcPermission()).noquote() << "accessibility needs X11 input:" << error;
    return m_x11Input;
}

bool LinuxPermissionProbes::accessibilityTrusted()
{
    const std::shared_ptr<AccessibilityBackend> backend = AccessibilityBackend::shared();
    backend->refreshTrust();
    return hasX11Input() && backend->isTrusted();
}

void LinuxPermissionProbes::watchAccessibility(QObject* context, std::function<void()> changed)
{
    // The new trust value is dropped because it is only half the answer: accessibilityTrusted()
    // also needs X11 input, so the callback has to ask again.
    AccessibilityBackend::shared()->watchTrust(context,
                                               [changed = std::move(changed)](bool) { changed(); });
}

bool LinuxPermissionProbes::promptForAccessibility()
{
    // Without X11 input the bus is not asked for, as accessibilityTrusted() would stay false
    // anyway.
    return hasX11Input() && AccessibilityBackend::shared()->requestTrust();
}

bool LinuxPermissionProbes::openSettings(const SettingsCandidate& candidate)
{
    const QString program = QStandardPaths::findExecutable(candidate.program);
    if (program.isEmpty())
        return false;
    // True means that the program was started, not that it showed the page.
    return QProcess::startDetached(program, candidate.arguments);
}

} // namespace velliper
