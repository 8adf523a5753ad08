#include "platform/x11/X11FloatingWindowHints.h"

#include <QByteArray>
#include <QWindow>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace velliper::x11 {

_XDisplay* X11FloatingWindowHints::display()
{
    if (!m_display)
        m_display.reset(XOpenDisplay(nullptr));
    return m_display.get();
}

void X11FloatingWindowHints::prepare(QWindow& window)
{
    Display* connection = display();
    if (!connection)
        return;
    const Window id = Window(window.winId());
    const unsigned long allDesktops = 0xFFFFFFFFul;
    XChangeProperty(connection, id, XInternAtom(connection, "_NET_WM_DESKTOP", False), XA_CARDINAL,
                    32, PropModeReplace, reinterpret_cast<const unsigned char*>(&allDesktops), 1);
    XSync(connection, False);
}

bool X11FloatingWindowHints::drawsTransparency()
{
    Display* connection = display();
    if (!connection)
        return false;
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(connection));
    return XGetSelectionOwner(connection, XInternAtom(connection, name.constData(), False)) != None;
}

} // namespace velliper::x11
