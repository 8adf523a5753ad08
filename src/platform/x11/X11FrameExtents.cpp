/*
 * Asks the window manager, over Qt's own xcb connection, how wide a frame it will put around a
 * window, and polls for the answer. requestFrameExtents() first reads two properties of the root
 * window to learn whether a manager runs and takes the request, then sends it and reads the
 * window's _NET_FRAME_EXTENTS until four values are there or time is up. The reads go through
 * readProperty(), whose result owns the reply, and items(), which gives pointers into that reply.
 */
#include "platform/x11/X11FrameExtents.h"

#include <QGuiApplication>
#include <QWindow>

// Xlib (through the handles) last: its macros clash with Qt's headers.
#include "platform/x11/X11Handles.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>
#include <xcb/xcb.h>

namespace velliper::x11 {

namespace {

struct Atoms
{
    xcb_atom_t supportingWmCheck = XCB_ATOM_NONE;
    xcb_atom_t supported = XCB_ATOM_NONE;
    xcb_atom_t requestFrameExtents = XCB_ATOM_NONE;
    xcb_atom_t frameExtents = XCB_ATOM_NONE;
};

Atoms atomsOf(xcb_connection_t* connection)
{
    const auto atoms = internAtoms(connection,
                                   std::array {"_NET_SUPPORTING_WM_CHECK", "_NET_SUPPORTED",
                                               "_NET_REQUEST_FRAME_EXTENTS", "_NET_FRAME_EXTENTS"});
    return {atoms[0], atoms[1], atoms[2], atoms[3]};
}

XcbPropertyReply readProperty(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t name,
                              xcb_atom_t type, std::uint32_t longs)
{
    // Reads from offset 0 without deleting the property and blocks for one round trip; a failed
    // request comes back as a null reply.
    return XcbPropertyReply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, name, type, 0, longs), nullptr));
}

// The 32-bit items of a property reply of format 32.
std::pair<const std::uint32_t*, const std::uint32_t*> items(const XcbPropertyReply& reply)
{
    // The server answers format 0 for a property that does not exist, so that case ends here as a
    // null range too.
    if (!reply || reply->format != 32)
        return {nullptr, nullptr};
    const auto* first = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    // The length is in bytes: 16 bytes make 4 items.
    return {first, first + xcb_get_property_value_length(reply.get()) / 4};
}

} // namespace

std::optional<QMargins> requestFrameExtents(QWindow& window, std::chrono::milliseconds wait)
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection() || xcb_connection_has_error(x11->connection()))
        return std::nullopt;
    xcb_connection_t* connection = x11->connection();
    const xcb_window_t id = xcb_window_t(window.winId());
    const xcb_setup_t* setup = xcb_get_setup(connection);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    if (!screens.rem)
        return std::nullopt;
    const xcb_window_t root = screens.data->root;
    const Atoms atoms = atomsOf(connection);

    // A list of what the manager offers outlives a manager that went: ask only one that runs.
    if (!items(readProperty(connection, root, atoms.supportingWmCheck, XCB_ATOM_WINDOW, 1)).first)
        return std::nullopt;
    // Kept in a local because `first` and `last` point into it. At most 4096 atoms are read.
    const XcbPropertyReply supported
        = readProperty(connection, root, atoms.supported, XCB_ATOM_ATOM, 4096);
    const auto [first, last] = items(supported);
    if (!first || std::find(first, last, atoms.requestFrameExtents) == last)
        return std::nullopt;

    xcb_client_message_event_t request {};
    request.response_type = XCB_CLIENT_MESSAGE;
    request.format = 32;
    request.window = id;
    request.type = atoms.requestFrameExtents;
    // The event goes to the root, where the window manager listens for redirected requests;
    // `request.window` tells it which window is meant.
    xcb_send_event(connection, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&request));
    xcb_flush(connection);
    // A few milliseconds as a rule: polled rather than waited for as an event, which Qt's event
    // reader thread would take first.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        // A reply of 1, 2, 24, 3 becomes QMargins(1, 24, 2, 3), since QMargins takes left, top,
        // right, bottom.
        const XcbPropertyReply extents
            = readProperty(connection, id, atoms.frameExtents, XCB_ATOM_CARDINAL, 4);
        // Left, right, top, bottom.
        if (const auto [values, end] = items(extents); values && end - values == 4)
            return QMargins(int(values[0]), int(values[2]), int(values[1]), int(values[3]));
        // Tested after the read, so a `wait` of zero still makes one attempt.
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

} // namespace velliper::x11
