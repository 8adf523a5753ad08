/*
 * Opens a connection of its own for one read of a root window property; each failure on the way
 * gives an empty result.
 */
#include "platform/x11/X11AccessibilityBus.h"

#include "platform/x11/X11Display.h"
#include "platform/x11/X11Handles.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace velliper::x11 {

QByteArray accessibilityBusAddress(const QString& displayName)
{
    const UniqueDisplay display = openDisplay(displayName);
    if (!display)
        return {};
    // Not made when missing: no launcher has set the property then.
    const Atom property = XInternAtom(display.get(), "AT_SPI_BUS", True);
    XTextProperty text {};
    if (property == None
        || !XGetTextProperty(display.get(), DefaultRootWindow(display.get()), &text, property))
        return {};
    // Taken over before the checks, so their early return needs no freeing of its own.
    const XMemory<unsigned char> owned(text.value);
    if (text.encoding != XA_STRING || text.format != 8 || !text.value)
        return {};
    // At format 8 an item is one byte.
    return QByteArray(reinterpret_cast<const char*>(text.value), qsizetype(text.nitems));
}

} // namespace velliper::x11
