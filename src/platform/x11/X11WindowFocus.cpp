#include "platform/x11/X11WindowFocus.h"

#include "platform/x11/X11Handles.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace velliper::x11 {

_XDisplay* X11WindowFocus::display()
{
    if (!m_opened) {
        m_opened = true;
        m_display.reset(XOpenDisplay(nullptr));
    }
    return m_display.get();
}

std::optional<quint64> X11WindowFocus::activeWindow()
{
    Display* connection = display();
    if (!connection)
        return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const int status
        = XGetWindowProperty(connection, DefaultRootWindow(connection),
                             XInternAtom(connection, "_NET_ACTIVE_WINDOW", False), 0, 1, False,
                             XA_WINDOW, &type, &format, &count, &after, &data);
    const XMemory<unsigned char> owned(data);
    if (status != Success || !data || count != 1 || format != 32)
        return std::nullopt;
    const auto window = quint64(*reinterpret_cast<unsigned long*>(data));
    if (window == None)
        return std::nullopt;
    return window;
}

bool X11WindowFocus::activate(quint64 window)
{
    Display* connection = display();
    if (!connection || window == None)
        return false;
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = Window(window);
    event.xclient.message_type = XInternAtom(connection, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2; // a pager: the user asked for it
    event.xclient.data.l[1] = CurrentTime;
    event.xclient.data.l[2] = 0;
    const Status sent = XSendEvent(connection, DefaultRootWindow(connection), False,
                                   SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(connection);
    return sent != 0;
}

} // namespace velliper::x11
