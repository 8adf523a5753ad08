#pragma once

#include "platform/x11/X11Display.h"

#include <QtGlobal>

#include <optional>

namespace velliper::x11 {

// Which top-level window has the focus, and asking the window manager to activate another one,
// as a pager does (source indication 2), so that the manager's focus-stealing rules let a window
// of another application come back.
//
// Uses a connection of its own, opened on first use; none without an X session. Main thread
// only; each call but requestFocusedWindow() is a round trip to the X server, never to another
// client. Nothing throws.
class X11WindowFocus
{
public:
    // Opens the connection now (at launch), so that the first key press does not wait for it.
    void open() { display(); }
    // The window manager's active window (_NET_ACTIVE_WINDOW of the root window). None without
    // an X session, a window manager that publishes it, or an active window.
    std::optional<quint64> activeWindow();
    // The active window; where no window manager publishes one, the top-level window that holds
    // the X input focus. None when nothing has the focus.
    std::optional<quint64> focusedWindow();
    // focusedWindow() in two halves, so that the caller never waits for the server: the questions
    // leave at once, and requestedFocusedWindow() reads the answers, which by the time it is
    // called (a dictation later) have long arrived; it waits only for what has not. A request
    // replaces the one before, read or not. None without a request.
    void requestFocusedWindow();
    std::optional<quint64> requestedFocusedWindow();
    // The window has the keyboard: the X input focus is on it or inside it, and it is the active
    // window where the window manager publishes one.
    bool hasFocus(quint64 window);
    // Sends the request (with no window manager to ask, sets the input focus); false when it
    // could not be sent (the manager decides the rest).
    bool activate(quint64 window);
    // The process that owns the window, as it states in _NET_WM_PID; none when it does not say.
    std::optional<qint64> processId(quint64 window);

private:
    _XDisplay* display();
    // The window holding the X input focus, if it is a window.
    std::optional<quint64> inputFocus();
    // `window` itself or its ancestor that is a child of the root window.
    std::optional<quint64> topLevelOf(quint64 window);
    bool isInside(quint64 window, quint64 ancestor);
    // The active window as the window manager publishes it (inner: none active); none when no
    // window manager publishes one.
    std::optional<std::optional<quint64>> publishedActiveWindow();

    // What requestFocusedWindow() asked: the active window and the input focus, as sequence
    // numbers of their replies.
    struct Request
    {
        unsigned int activeWindow = 0;
        unsigned int inputFocus = 0;
    };
    void dropRequest();

    UniqueDisplay m_display;
    bool m_opened = false;
    std::optional<Request> m_request;
    std::optional<std::optional<quint64>> m_requestedAnswer;
};

} // namespace velliper::x11
