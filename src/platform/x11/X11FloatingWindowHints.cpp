/*
 * Sets window manager properties over Qt's own X connection and keeps some property events from
 * Qt. windowCreated() registers a window and installs the event filter on first use; prepare()
 * writes the properties before a show. Whichever runs first interns the atoms, which the filter
 * shares. Without a working X11 connection both return without doing anything.
 */
#include "platform/x11/X11FloatingWindowHints.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QWindow>

// Xlib (through the handles) last: its macros clash with Qt's headers.
#include "platform/x11/X11Handles.h"

#include <X11/Xlib.h>
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <xcb/xcb.h>

namespace velliper::x11 {

namespace {

// Qt's own connection; null outside an X11 session.
QNativeInterface::QX11Application* qtX11()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 && x11->display() && x11->connection()
            && !xcb_connection_has_error(x11->connection())
        ? x11
        : nullptr;
}

} // namespace

X11FloatingWindowHints::Atoms X11FloatingWindowHints::internAtoms(xcb_connection_t* connection)
{
    const auto atoms = x11::internAtoms(
        connection,
        std::array {"_NET_WM_DESKTOP", "_NET_WM_STATE", "_NET_WM_STATE_STICKY", "WM_STATE"});
    return {atoms[0], atoms[1], atoms[2], atoms[3]};
}

X11FloatingWindowHints::~X11FloatingWindowHints()
{
    if (m_filtering && qGuiApp)
        qGuiApp->removeNativeEventFilter(this);
}

void X11FloatingWindowHints::windowCreated(QWindow& window)
{
    auto* x11 = qtX11();
    if (!x11)
        return;
    if (!m_atoms)
        m_atoms = internAtoms(x11->connection());
    // Entries whose window is gone are dropped at each registration, which keeps the list from
    // growing with dead ones.
    m_windows.removeIf([](const Window& known) { return !known.window; });
    m_windows.append({&window, std::uint32_t(window.winId())});
    if (!m_filtering) {
        qGuiApp->installNativeEventFilter(this);
        m_filtering = true;
    }
}

bool X11FloatingWindowHints::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t" || !m_atoms)
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks an event another client sent; masked off, 0x9C becomes 0x1C (28),
    // PropertyNotify, so both kinds match.
    if ((event->response_type & 0x7F) != XCB_PROPERTY_NOTIFY)
        return false;
    const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
    // True stops the event before Qt handles it; other atoms and unregistered windows pass
    // through.
    return (notify->atom == m_atoms->wmState || notify->atom == m_atoms->icccmState)
        && std::any_of(m_windows.begin(), m_windows.end(), [&](const Window& known) {
               return known.window && known.id == notify->window;
           });
}

void X11FloatingWindowHints::prepare(QWindow& window)
{
    // This runs on the GUI thread at each show: writes only, which reach the server before Qt's
    // map request on the same connection. Qt keeps the states it finds when it adds its own.
    auto* x11 = qtX11();
    if (!x11)
        return;
    xcb_connection_t* connection = x11->connection();
    if (!m_atoms)
        m_atoms = internAtoms(connection);
    const Atoms& atoms = *m_atoms;
    const xcb_window_t id = xcb_window_t(window.winId());
    // Deleting a property the window lacks is no error, so the first show needs no check.
    xcb_delete_property(connection, id, atoms.wmDesktop);
    // Replaces the whole list: states left from an earlier show go, and sticky alone remains.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, atoms.wmState, XCB_ATOM_ATOM, 32, 1,
                        &atoms.sticky);
    xcb_flush(connection);
}

bool X11FloatingWindowHints::drawsTransparency()
{
    auto* x11 = qtX11();
    if (!x11)
        return false;
    Display* connection = x11->display();
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(connection));
    // A compositing manager owns this selection for its screen, _NET_WM_CM_S0 for screen 0; None
    // means that no compositor has claimed it. Unlike the writes in prepare(), this waits for the
    // server's answer.
    return XGetSelectionOwner(connection, XInternAtom(connection, name.constData(), False)) != None;
}

} // namespace velliper::x11
