#pragma once

namespace velliper {

// The dictation session's long-lived parts as the launch sequence holds them: the tray item with
// its menu and the session controller, the floating panel and the global hotkey monitor, created
// together at launch and owned by the launch sequence for the life of the process.
//
// Main thread only; nothing throws. The owner calls shutdownForTermination() before it destroys
// the session.
class DictationSession
{
public:
    virtual ~DictationSession() = default;

    // Shows the tray item, once; the launch does it after its hotkey start, so that the key works
    // by the time the item is seen.
    virtual void showStatusItem() = 0;
    // Starts the hotkey monitor; true when it runs (already or now).
    virtual bool startHotkey() = 0;
    // Stops the hotkey monitor (removes the key hook).
    virtual void stopHotkey() = 0;
    virtual bool isHotkeyRunning() const = 0;
    // A dictation is under way in the window that has the focus, or a tap of the hotkey has begun
    // one (see DictationSessionController::isDictationUnderWay()).
    virtual bool isDictationUnderWay() const = 0;
    // Stops timers and tasks and cancels a running recording.
    virtual void shutdownForTermination() = 0;
};

} // namespace velliper
