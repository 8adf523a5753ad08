#pragma once

#include "app/PermissionProbes.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace velliper {

class Clock;
class PermissionMicRequest;

// The process-wide state of the two permissions dictation needs: the microphone (an audio input
// device exists) and accessibility (an X11 session with XInput 2 and XTest, and the desktop's
// accessibility bus switched on), and apart from them the X11 input the global hotkey needs. It
// re-reads them on demand, whenever the application becomes active and whenever the desktop's
// accessibility answer changes; no read waits for the desktop (the accessibility answer is the
// last one the bus gave, so a slow bus never reads as "not trusted"), asks for them (one microphone
// request at a time; later callers join it), opens the desktop's settings page when asking is not
// possible or not enough, and then polls until the permission shows up.
//
// Threads: the main thread only (timers, flags, requests). Nothing throws. The shared instance
// lives until the end of the process; an instance of a test dies with the test, and flows that
// outlive it end without touching it.
class PermissionsManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool micGranted READ micGranted NOTIFY micGrantedChanged)
    Q_PROPERTY(
        bool accessibilityGranted READ accessibilityGranted NOTIFY accessibilityGrantedChanged)
    Q_PROPERTY(bool hotkeyInputGranted READ hotkeyInputGranted NOTIFY hotkeyInputGrantedChanged)
    Q_PROPERTY(bool microphoneSettingsUnavailable READ microphoneSettingsUnavailable NOTIFY
                   microphoneSettingsUnavailableChanged)
public:
    struct Configuration
    {
        std::shared_ptr<PermissionProbes> probes;
        // XDG_CURRENT_DESKTOP: whose sound settings are tried first. Unset: the environment's.
        std::optional<QString> currentDesktop {};
        Clock* clock = nullptr; // the system clock when null
        std::chrono::milliseconds pollInterval {800};
        std::chrono::milliseconds accessibilityFollowUp {450};
        std::chrono::milliseconds passiveRefreshInterval {5000};
    };

    explicit PermissionsManager(Configuration configuration, QObject* parent = nullptr);
    ~PermissionsManager() override;

    // The instance installed by the application (or a test); made over the desktop's probes on
    // first use otherwise.
    static PermissionsManager* shared();
    static void setShared(std::shared_ptr<PermissionsManager> manager);

    bool micGranted() const { return m_micGranted; }
    // The sound server was heard from and has gone away, as last read with the microphone.
    bool soundServerGone() const { return m_soundServerGone; }
    bool accessibilityGranted() const { return m_accessibilityGranted; }
    // What the global hotkey needs (X11 input), apart from the accessibility bus.
    bool hotkeyInputGranted() const { return m_hotkeyInputGranted; }

    // Re-reads both permissions; unforced reads closer than the passive interval do nothing.
    Q_INVOKABLE void refresh(bool force = true);

    // Asks for the microphone; true when it is granted at the end. With the flag, a granted
    // microphone opens its settings page instead.
    QCoro::Task<bool> requestMic(bool openSettingsWhenAuthorized);
    // Fire-and-forget form for views.
    Q_INVOKABLE void requestMicDetached(bool openSettingsWhenAuthorized);
    bool isMicRequestPending() const { return m_micRequest != nullptr; }

    // Asks for accessibility; the outcome arrives through accessibilityGranted.
    Q_INVOKABLE void requestAccessibility(bool openSettingsWhenAuthorized);

    Q_INVOKABLE void openMicrophoneSettings();
    Q_INVOKABLE void openAccessibilitySettings();

    // The last attempt to open the sound settings found no program that starts; cleared when
    // the microphone is granted or a later attempt opens one. The views then say what to do.
    bool microphoneSettingsUnavailable() const { return m_microphoneSettingsUnavailable; }
    // While microphoneSettingsUnavailable(): the Debian package that gives this desktop a sound
    // settings program, which the views and the floating panel's notice name; empty otherwise.
    QString soundSettingsPackageToInstall() const;

    bool isMicrophonePolling() const { return m_microphoneTimer != nullptr; }
    bool isAccessibilityPolling() const { return m_accessibilityTimer != nullptr; }

Q_SIGNALS:
    void micGrantedChanged(bool granted);
    void soundServerGoneChanged();
    void accessibilityGrantedChanged(bool granted);
    void hotkeyInputGrantedChanged(bool granted);
    void microphoneSettingsUnavailableChanged();
    // After every effective refresh, changed or not.
    void refreshed();

private:
    QString currentDesktop() const;
    QCoro::Task<bool> performRequestMic(bool openSettingsWhenAuthorized);
    QCoro::Task<bool> requestSystemMicrophonePermission();
    // True when a candidate started.
    bool openSettings(const QList<SettingsCandidate>& candidates);
    void setMicrophoneSettingsUnavailable(bool unavailable);
    void startMicrophoneRefreshPolling();
    void startAccessibilityRefreshPolling();
    void startPolling(QPointer<QTimer>& slot, std::function<bool()> granted);
    void stopTimer(QPointer<QTimer>& slot);

    Configuration m_configuration;
    Clock& m_clock;
    bool m_micGranted = false;
    bool m_soundServerGone = false;
    bool m_accessibilityGranted = false;
    bool m_hotkeyInputGranted = false;
    bool m_microphoneSettingsUnavailable = false;
    double m_lastRefreshUptime = 0;
    bool m_refreshedOnce = false;
    QPointer<QTimer> m_microphoneTimer;
    QPointer<QTimer> m_accessibilityTimer;
    std::shared_ptr<PermissionMicRequest> m_micRequest;
};

} // namespace velliper
