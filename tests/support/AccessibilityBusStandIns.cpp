/*
 * Publishes a bus address as a string property on an X root window, through one connection kept
 * from construction to destruction. set() needs that connection to be open.
 */
#include "support/AccessibilityBusStandIns.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace velliper::test {

RootWindowBusName::RootWindowBusName(const QByteArray& display)
    : m_connection(display.isEmpty() ? nullptr : XOpenDisplay(display.constData()))
{ }

RootWindowBusName::~RootWindowBusName()
{
    if (m_connection)
        XCloseDisplay(m_connection);
}

void RootWindowBusName::set(const QByteArray& address)
{
    const Atom property = XInternAtom(m_connection, "AT_SPI_BUS", False);
    if (address.isEmpty())
        XDeleteProperty(m_connection, DefaultRootWindow(m_connection), property);
    else
        XChangeProperty(
            m_connection, DefaultRootWindow(m_connection), property, XA_STRING, 8, PropModeReplace,
            reinterpret_cast<const unsigned char*>(address.constData()), int(address.size()));
    // Xlib buffers requests; waiting here means the server has handled the change before set()
    // returns.
    XSync(m_connection, False);
}

} // namespace velliper::test
