#pragma once

#include "platform/x11/X11KeyState.h"

#include <QObject>

#include <array>
#include <optional>

namespace velliper {

class ShortcutCapture;

// The application-wide event filter of an open shortcut capture. It turns the application's key
// events into the events the global hotkey monitor sees (original key codes, modifier keys as
// flag changes, the dictation key as Fn), from the native X keycode of each event and the
// keyboard map read when the capture opened, and hands key downs and modifier changes to the
// capture. Every key event and shortcut override of the application is swallowed, so no view,
// menu or shortcut acts on it (command+q does not quit).
//
// Installed on the application for its lifetime. Main thread only.
class ShortcutCaptureKeyFilter : public QObject
{
    Q_OBJECT
public:
    ShortcutCaptureKeyFilter(ShortcutCapture& capture, qint64 dictationKeyCode,
                             const std::optional<std::array<qint64, 256>>& keymap);
    ~ShortcutCaptureKeyFilter() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ShortcutCapture& m_capture;
    x11::X11KeyState m_keys;
};

} // namespace velliper
