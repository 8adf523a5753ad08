#pragma once

#include <QStringList>

namespace velliper {

// Synthetic typing into whatever has the keyboard focus of the desktop session, as a user would
// type: key presses, not a paste. Used where the focused element takes no text through the
// accessibility layer.
//
// Threads: any thread; calls are serialised. Each call blocks until its keys have reached the
// desktop and every key map change it made is undone. Never call it on a thread whose window may
// have the focus (the window could not read the keys while the call blocks). Nothing throws.
class KeyboardTyper
{
public:
    virtual ~KeyboardTyper() = default;

    // The desktop offers synthetic typing (an X11 session with XTest).
    virtual bool isAvailable() = 0;
    // Types the lines in order with Shift+Return between them (the line break of chat
    // applications that does not send); empty lines type nothing but their break. False when the
    // desktop refused, no window would get the keys, or a character could not be typed; what was
    // typed before stays.
    virtual bool typeLines(const QStringList& lines) = 0;
};

} // namespace velliper
