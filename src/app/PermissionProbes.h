#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace velliper {

// Whether the application may record. The desktop has no per-application microphone grant: the
// Linux probe answers Authorized when an audio input device exists and Denied when none does
// (nothing to ask for; the user plugs one in or enables it in the sound settings).
enum class MicrophoneAuthorizationStatus { NotDetermined, Restricted, Denied, Authorized };

// "notDetermined", "restricted", "denied", "authorized".
QString microphoneStatusName(MicrophoneAuthorizationStatus status);

// One way to open a settings page: a program with its arguments.
struct SettingsCandidate
{
    QString program;
    QStringList arguments;

    QString describe() const; // "program arg1 arg2"
};

// The two settings pages the permission manager opens, each a list of candidates tried in order.
// The sound settings of the desktop named in `currentDesktop` (XDG_CURRENT_DESKTOP, a
// colon-separated list such as "ubuntu:GNOME") come first, then the others and the stand-alone
// mixers.
QList<SettingsCandidate> microphoneSettingsCandidates(const QString& currentDesktop);
// The Debian package of a sound settings program to install when none opens: the stand-alone
// mixer of `currentDesktop` (pavucontrol-qt on LXQt), pavucontrol elsewhere.
QString soundSettingsPackage(const QString& currentDesktop);
const QList<SettingsCandidate>& accessibilitySettingsCandidates();

// What the permission manager asks of the desktop. Called on the main thread only; nothing
// throws. Tests hand the manager fakes.
class PermissionProbes
{
public:
    virtual ~PermissionProbes() = default;

    virtual MicrophoneAuthorizationStatus microphoneStatus() = 0;
    // The sound server was heard from and has gone away (the microphone then reads as missing,
    // though a device may be plugged in); never waits. False by default.
    virtual bool soundServerGone() { return false; }
    // Calls `changed` on the main thread whenever input devices come or go, until `context` is
    // destroyed; nothing by default.
    virtual void watchMicrophone(QObject* context, std::function<void()> changed)
    {
        Q_UNUSED(context);
        Q_UNUSED(changed);
    }
    // The system prompt for a status that can still be asked (NotDetermined); true when granted.
    virtual QCoro::Task<bool> requestMicrophoneAccess() = 0;

    // The accessibility check without prompting: the desktop's last answer, never waiting (the
    // desktop is asked again in the background; a changed answer reaches the watcher).
    virtual bool accessibilityTrusted() = 0;
    // Calls `changed` on the main thread whenever the answer behind accessibilityTrusted()
    // changes, until `context` is destroyed.
    virtual void watchAccessibility(QObject* context, std::function<void()> changed) = 0;
    // The check with the prompt: switches the desktop's accessibility on where it can, without
    // waiting for the answer (it reaches the watcher); true when the process is trusted already.
    virtual bool promptForAccessibility() = 0;
    // What the global hotkey needs of the desktop (XInput 2 on X11): no accessibility bus.
    virtual bool hotkeyInputAvailable() = 0;

    // Starts the candidate; false when it is not installed or does not start.
    virtual bool openSettings(const SettingsCandidate& candidate) = 0;
};

} // namespace velliper
