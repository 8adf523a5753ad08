#pragma once

#include "app/DictationSession.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>

namespace velliper {

class KeyObservation;
class PermissionsManager;

// The launch sequence and termination. After launch it either runs the input-method command
// mode (install the companion input method, open the keyboard settings, quit with status 0; a
// failed installation, said in words for the user, and the watchdog after 20 s quit with status
// 1) or the normal launch: a background warm-up, the fallback main window when none is
// on screen 0.8 s after launch, the dictation session, and the rule that ties the global hotkey
// to the X11 input it needs and the sign-in: the hotkey starts when the user is signed in and the
// X server offers XInput 2, retried every 0.6 s at most 20 times, and stops when that input goes
// or the user signs out. At launch it starts before the tray item shows. The accessibility bus
// plays no part: a late or refused answer of it never stops the hotkey. The command's outcome is
// its one line on the terminal (logReply()).
//
// Main thread only; nothing throws (failures of the hooks are logged). Lives as long as the
// application object; applicationWillTerminate() runs before it is destroyed.
class AppDelegate : public QObject
{
    Q_OBJECT
public:
    struct Configuration
    {
        QStringList arguments;
        PermissionsManager* permissions = nullptr; // the shared manager when null
        std::function<std::unique_ptr<DictationSession>()> makeDictationSession;
        // Whether a user is signed in; the app-group key "account.currentUserID" when null.
        std::function<bool()> isSignedIn;
        // Called with a handler for each change of the sign-in state; returns what keeps the
        // subscription alive. Watches the same key when null.
        std::function<std::shared_ptr<void>(std::function<void()>)> observeSignIn;
        // Background warm-up (credentials, network path monitor, route probe); runs on a pool
        // thread and is never awaited.
        std::function<void()> warmUp;
        // Command mode: the blocking installation (throws on failure), the user's words for its
        // failure (the error's message when null) and the settings it opens.
        std::function<void()> installInputMethod;
        std::function<QString(std::exception_ptr)> describeInstallFailure;
        std::function<void()> openKeyboardSettings;
        std::function<void()> closeAllWindows;
        // The main window: whether one is on screen, and showing the fallback window.
        std::function<bool()> isMainWindowVisible;
        std::function<void()> showFallbackMainWindow;
        // Ends the event loop with the exit status; QCoreApplication::exit() when null.
        std::function<void(int status)> quit;

        std::chrono::milliseconds fallbackWindowDelay {800};
        std::chrono::milliseconds hotkeyRetryInterval {600};
        int hotkeyRetryLimit = 20;
        std::chrono::milliseconds commandModeWatchdog {20000};
    };

    static constexpr char16_t kInputMethodArgument[] = u"--enable-input-method";

    explicit AppDelegate(Configuration configuration, QObject* parent = nullptr);
    ~AppDelegate() override;

    // Whether the arguments ask for the input-method command mode (an exact, whole argument).
    static bool isInputMethodCommand(const QStringList& arguments);

    void applicationDidFinishLaunching();
    // Persists the settings' pending writes, then stops the hotkey and the session; once.
    void applicationWillTerminate();
    // Always false: closing the main window leaves the application in the tray.
    bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }

    DictationSession* dictationSession() const { return m_session.get(); }
    bool isHotkeyRetryRunning() const { return m_retryTimer != nullptr; }
    int hotkeyRetryCount() const { return m_retryCount; }
    bool isInCommandMode() const { return m_commandMode; }

private:
    bool handleInputMethodCommandIfNeeded();
    void ensureMainWindowVisibleAfterLaunch();
    // `reason` names the start in the terminal's milestone.
    void onHotkeyInputChanged(bool granted, const QString& reason);
    void onSignInChanged();
    void runHotkeyStartRule(const QString& reason);
    void scheduleHotkeyStartRetry(const QString& reason);
    void onHotkeyRetryTick();
    void stopHotkeyStartRetry();
    bool signedIn() const;
    void quit(int status = 0);

    Configuration m_configuration;
    PermissionsManager* m_permissions;
    std::unique_ptr<DictationSession> m_session;
    QPointer<QTimer> m_retryTimer;
    int m_retryCount = 0;
    std::optional<bool> m_lastHotkeyInput;
    std::optional<bool> m_lastSignedIn;
    std::shared_ptr<void> m_signInObservation;
    bool m_commandMode = false;
    bool m_terminated = false;
    bool m_quitRequested = false;
};

} // namespace velliper
