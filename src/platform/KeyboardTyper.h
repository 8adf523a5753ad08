#pragma once

#include <QStringList>

#include <functional>
#include <stop_token>

namespace velliper {

// Synthetic typing into whatever has the keyboard focus of the desktop session, as a user would
// type: key presses, not a paste. Used where the focused element takes no text through the
// accessibility layer.
//
// Threads: any thread; calls are serialised. typeLines() blocks until its keys have reached the
// display server (not until the focused application has read them); what it changed for the
// duration is put back, the key map once the application has read the keys, which a later call
// waits for. Never call it on a thread whose window may have the focus (the window could not read
// the keys while the call blocks). Nothing throws.
class KeyboardTyper
{
public:
    virtual ~KeyboardTyper() = default;

    // The desktop offers synthetic typing (an X11 session with XTest).
    virtual bool isAvailable() = 0;
    // The window with the keyboard focus is a terminal emulator, where a typed line break runs
    // the line.
    virtual bool focusIsTerminal() = 0;
    // The window with the keyboard focus is one of this process's own.
    virtual bool focusIsInThisProcess() = 0;
    // Types the lines in order with Shift+Return between them (the line break of chat
    // applications that does not send); empty lines type nothing but their break. False when the
    // desktop refused, no window would get the keys, a character could not be typed, or `stop`
    // was requested before the last key; what was typed before stays.
    virtual bool typeLines(const QStringList& lines, std::stop_token stop) = 0;
    // Runs `action` once the focused application has handled the keys of the calls so far (as
    // far as the desktop can tell; bounded), in order with the calls: a later call types only
    // after it has run. The caller does not wait. What may change how those keys are read (an
    // input method switched back on) belongs here. Without a way to tell: at once.
    virtual void afterKeysHandled(std::function<void()> action) { action(); }
};

} // namespace velliper
