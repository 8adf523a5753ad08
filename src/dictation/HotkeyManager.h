#pragma once

#include "core/RecordingStartShortcut.h"
#include "core/SecondaryRecordingShortcut.h"
#include "foundation/Duration.h"
#include "platform/KeyboardHook.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>

namespace velliper {

class Clock;

// The global hotkey monitor: turns the session's key events into four callbacks for the dictation
// session: the dictation key (the Fn role) went down, it came up as a tap, the second recording
// shortcut was pressed, and Esc was pressed while a recording or its processing runs. It asks the
// keyboard hook to hold back what it consumes where the desktop can (Esc while intercepting, a
// second shortcut on a non-modifier key and that key's release).
//
// The dictation key counts as pressed and released like Fn, except that a press during which
// another key or a pointer button went down is not a tap: it gives no onFnReleased, so the key
// stays usable as a modifier.
//
// Threads: create, start(), stop() and the setters on the main thread. handleEvent() runs on the
// hook's thread (or, in tests, on any one thread); every callback is posted to the main thread and
// skipped when unset by then, but for the start-key handler, which runs on the hook's thread. The
// Esc interception flag, the second shortcut, the capture flag and the start-key handler are read
// by the handler under `stateLock`. Nothing throws. The owner calls stop() before destroying the
// monitor.
class HotkeyManager : public QObject
{
    Q_OBJECT
public:
    explicit HotkeyManager(std::shared_ptr<KeyboardHook> hook, Clock* clock = nullptr,
                           QObject* parent = nullptr);
    ~HotkeyManager() override;

    // True when the hook runs. Fails without an X11 session or without XInput 2 and XTest; the
    // start-up code retries.
    bool start();
    void stop();
    bool isRunning() const;

    std::function<void(RecordingStartShortcut)> onStartRecording;
    std::function<void()> onFnPressed;
    std::function<void()> onFnReleased;
    std::function<void()> onCancel;

    // Held under stateLock; changing it grabs or releases Esc.
    void setEscInterceptionEnabled(bool enabled);
    bool escInterceptionEnabled() const;
    void setSecondaryShortcut(const SecondaryRecordingShortcut& shortcut);
    SecondaryRecordingShortcut secondaryShortcut() const;
    // While the settings page records a new shortcut, key events pass and nothing fires.
    void setShortcutCaptureActive(bool active);
    bool isShortcutCaptureActive() const;
    // Called on the hook's thread for a tap of the dictation key and for the second shortcut, just
    // before onFnReleased or onStartRecording is posted: what must not wait for a busy main thread
    // (capture) begins there. Held under stateLock; none by default.
    void setStartKeyHandler(std::function<void()> handler);

    // One event of the session; Swallow when the event is consumed.
    KeyDisposition handleEvent(const GlobalKeyEvent& event);

    // Debounce of the second shortcut, and the window after a Fn event in which Globe is consumed.
    static constexpr Seconds secondaryDebounce {0.18};
    static constexpr Seconds globeWindow {0.45};

private:
    struct Snapshot
    {
        bool escInterception;
        bool captureActive;
        SecondaryRecordingShortcut shortcut;
        std::function<void()> startKeyHandler;
    };

    KeyDisposition handleKeyDown(const GlobalKeyEvent& event, const Snapshot& state);
    KeyDisposition handleKeyUp(const GlobalKeyEvent& event, const Snapshot& state);
    bool handleFlagsChanged(const GlobalKeyEvent& event, const Snapshot& state);
    KeyDisposition globeRule(qint64 keyCode) const;
    bool secondaryModifierDown(quint64 flags, const SecondaryRecordingShortcut& shortcut) const;
    void fireStartRecording(const Snapshot& state);
    void post(std::function<void()> HotkeyManager::*callback);
    void updateSwallowableKeys();

    std::shared_ptr<KeyboardHook> m_hook;
    Clock& m_clock;

    // The handler's own state (its thread only).
    bool m_fnPressed = false;
    bool m_fnShortcutTriggeredInCurrentPress = false;
    bool m_secondaryModifierPressedInCurrentPress = false;
    bool m_otherInputInCurrentPress = false;
    std::optional<qint64> m_secondaryShortcutKeyUpToConsume;
    double m_lastFnEventUptime = 0;
    double m_lastSecondaryTriggerUptime = 0;
    quint64 m_lastFlags = 0;

    mutable std::mutex stateLock;
    bool m_escInterceptionEnabled = false;
    SecondaryRecordingShortcut m_secondaryShortcut;
    bool m_isShortcutCaptureActive = false;
    std::function<void()> m_startKeyHandler;
};

} // namespace velliper
