#include "platform/x11/X11FloatingWindowHints.h"

#include <QByteArray>
#include <QWindow>

// Xlib last: its macros clash with Qt's headers.
#include "platform/x11/X11Handles.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <algorithm>
#include <optional>

namespace velliper::x11 {

namespace {

std::optional<unsigned long> cardinal(Display* connection, Window window, const char* name)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(connection, window, XInternAtom(connection, name, False), 0, 1, False,
                           XA_CARDINAL, &type, &format, &count, &after, &data)
        != Success)
        return std::nullopt;
    const XMemory<unsigned char> owned(data);
    if (type != XA_CARDINAL || format != 32 || count < 1)
        return std::nullopt;
    return reinterpret_cast<const unsigned long*>(data)[0];
}

bool hasAtom(Display* connection, Window window, Atom property, Atom wanted)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(connection, window, property, 0, 64, False, XA_ATOM, &type, &format,
                           &count, &after, &data)
        != Success)
        return false;
    const XMemory<unsigned char> owned(data);
    if (type != XA_ATOM || format != 32)
        return false;
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    return std::find(atoms, atoms + count, wanted) != atoms + count;
}

} // namespace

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
    const Window root = DefaultRootWindow(connection);
    if (const auto desktop = cardinal(connection, root, "_NET_CURRENT_DESKTOP")) {
        const unsigned long value = *desktop;
        XChangeProperty(connection, id, XInternAtom(connection, "_NET_WM_DESKTOP", False),
                        XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&value), 1);
    }
    // Qt keeps the states it finds when it adds its own at the map.
    const Atom state = XInternAtom(connection, "_NET_WM_STATE", False);
    const Atom sticky = XInternAtom(connection, "_NET_WM_STATE_STICKY", False);
    if (!hasAtom(connection, id, state, sticky))
        XChangeProperty(connection, id, state, XA_ATOM, 32, PropModeAppend,
                        reinterpret_cast<const unsigned char*>(&sticky), 1);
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
