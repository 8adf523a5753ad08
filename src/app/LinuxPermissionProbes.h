#pragma once

#include "app/PermissionProbes.h"

namespace velliper {

// The permissions on an X11 desktop.
// - Microphone: authorised when the sound server lists an input device (the process-wide
//   AudioInputBackend, which follows the server, also across its restarts, and whose last answer
//   is read, never waited for). Nothing can be asked for: without a device, or while the server has
//   not answered, the status is Denied and the sound settings are the way out. A server that
//   answered once and went away is told apart: it is gone.
// - Accessibility: an X11 session whose server offers XInput 2.2 and XTest (the hotkey and
//   typing), and the desktop's accessibility bus switched on and answering (the process-wide
//   AccessibilityBackend, whose answer is cached and followed, never waited for). Prompting
//   switches the bus on (org.a11y.Status IsEnabled), which applications started afterwards
//   follow.
// - The global hotkey: XInput 2.2 and XTest only.
// - Settings pages: the first candidate program found on PATH, started detached.
// Main thread only, as PermissionProbes.
class LinuxPermissionProbes final : public PermissionProbes
{
public:
    MicrophoneAuthorizationStatus microphoneStatus() override;
    bool soundServerGone() override;
    void watchMicrophone(QObject* context, std::function<void()> changed) override;
    QCoro::Task<bool> requestMicrophoneAccess() override;
    bool accessibilityTrusted() override;
    void watchAccessibility(QObject* context, std::function<void()> changed) override;
    bool promptForAccessibility() override;
    bool hotkeyInputAvailable() override { return hasX11Input(); }
    bool openSettings(const SettingsCandidate& candidate) override;

    // The X server offers what the desktop layer needs (checked until it once does).
    bool hasX11Input();

private:
    bool m_x11Input = false;
};

} // namespace velliper
