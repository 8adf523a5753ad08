#pragma once

#include "platform/x11/X11Display.h"

#include <QtGlobal>

#include <optional>

namespace velliper::x11 {

// Which top-level window the window manager made active (_NET_ACTIVE_WINDOW of the root window),
// and asking it to activate another one, as a pager does (source indication 2), so that the
// manager's focus-stealing rules let a window of another application come back.
//
// Uses a connection of its own, opened on first use; none without an X session. Main thread
// only. Nothing throws.
class X11WindowFocus
{
public:
    // None without an X session, a window manager that publishes it, or an active window.
    std::optional<quint64> activeWindow();
    // Sends the request; false when it could not be sent (the manager decides the rest).
    bool activate(quint64 window);

private:
    _XDisplay* display();

    UniqueDisplay m_display;
    bool m_opened = false;
};

} // namespace velliper::x11
