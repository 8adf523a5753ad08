#include "platform/x11/X11FloatingWindowHints.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QWindow>

// Xlib last: its macros clash with Qt's headers.
#include "platform/x11/X11Handles.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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
    const std::array names {"_NET_CURRENT_DESKTOP", "_NET_WM_DESKTOP", "_NET_WM_STATE",
                            "_NET_WM_STATE_STICKY"};
    std::array<xcb_intern_atom_cookie_t, names.size()> cookies {};
    for (size_t i = 0; i < names.size(); ++i)
        cookies[i] = xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(names[i])), names[i]);
    std::array<xcb_atom_t, names.size()> atoms {};
    for (size_t i = 0; i < names.size(); ++i) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookies[i], nullptr);
        atoms[i] = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
    }
    return {atoms[0], atoms[1], atoms[2], atoms[3]};
}

void X11FloatingWindowHints::prepare(QWindow& window)
{
    // On Qt's own connection: the writes reach the server before Qt's map request, with no
    // sync, and both reads share one round trip (this runs on the GUI thread at each show).
    auto* x11 = qtX11();
    if (!x11)
        return;
    xcb_connection_t* connection = x11->connection();
    if (!m_atoms)
        m_atoms = internAtoms(connection);
    const Atoms& atoms = *m_atoms;
    const xcb_window_t id = xcb_window_t(window.winId());
    const xcb_window_t root = xcb_window_t(DefaultRootWindow(x11->display()));
    const auto desktopCookie
        = xcb_get_property(connection, 0, root, atoms.currentDesktop, XCB_ATOM_CARDINAL, 0, 1);
    const auto stateCookie
        = xcb_get_property(connection, 0, id, atoms.wmState, XCB_ATOM_ATOM, 0, 64);
    const XcbPropertyReply desktop(xcb_get_property_reply(connection, desktopCookie, nullptr));
    const XcbPropertyReply state(xcb_get_property_reply(connection, stateCookie, nullptr));
    if (const std::optional<std::uint32_t> value = firstCardinal(desktop.get()))
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, atoms.wmDesktop,
                            XCB_ATOM_CARDINAL, 32, 1, &*value);
    // Qt keeps the states it finds when it adds its own at the map.
    bool sticky = false;
    if (state && state->type == XCB_ATOM_ATOM && state->format == 32) {
        const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(state.get()));
        const int count = xcb_get_property_value_length(state.get()) / 4;
        sticky = std::find(values, values + count, atoms.sticky) != values + count;
    }
    if (!sticky)
        xcb_change_property(connection, XCB_PROP_MODE_APPEND, id, atoms.wmState, XCB_ATOM_ATOM, 32,
                            1, &atoms.sticky);
    xcb_flush(connection);
}

bool X11FloatingWindowHints::drawsTransparency()
{
    auto* x11 = qtX11();
    if (!x11)
        return false;
    Display* connection = x11->display();
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(connection));
    return XGetSelectionOwner(connection, XInternAtom(connection, name.constData(), False)) != None;
}

} // namespace velliper::x11
