/*
 * Finds and changes the focused window over one connection that Xlib and XCB calls share. Finding
 * it prefers the window manager's published active window and falls back to the X input focus,
 * climbed up to its top-level window. The two-step request keeps its pending reply numbers in
 * m_request and its result in m_requestedAnswer, so reading the answer again asks the server
 * nothing.
 */
#include "platform/x11/X11WindowFocus.h"

#include "platform/x11/X11Handles.h"

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <cstdlib>

namespace velliper::x11 {

namespace {

// Whether the window holds the property; its one window value in `value` when it does.
bool readWindowProperty(Display* connection, Window window, const char* name, Window* value)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const int status
        = XGetWindowProperty(connection, window, XInternAtom(connection, name, False), 0, 1, False,
                             XA_WINDOW, &type, &format, &count, &after, &data);
    // Takes ownership before the checks, so the buffer is freed on the failing return too.
    const XMemory<unsigned char> owned(data);
    // A missing property has type None and fails here. A property that is present but names no
    // window returns true with None, and callers rely on that difference.
    if (status != Success || type != XA_WINDOW || format != 32)
        return false;
    *value = count == 1 && data ? *reinterpret_cast<unsigned long*>(data) : None;
    return true;
}

// The window's parent; None at the root or when the window is gone.
Window parentOf(Display* connection, Window window)
{
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned int childCount = 0;
    if (!XQueryTree(connection, window, &root, &parent, &children, &childCount))
        return None;
    const XMemory<Window> owned(children);
    // The root is reported as None, so loops that climb the tree end at the top-level window.
    return parent == root ? None : parent;
}

} // namespace

_XDisplay* X11WindowFocus::display()
{
    // The flag is set before the attempt, so a failed open is not repeated and later calls get
    // null at once.
    if (!m_opened) {
        m_opened = true;
        m_display.reset(XOpenDisplay(nullptr));
    }
    return m_display.get();
}

std::optional<std::optional<quint64>> X11WindowFocus::publishedActiveWindow()
{
    Display* connection = display();
    Window window = None;
    if (!connection
        || !readWindowProperty(connection, DefaultRootWindow(connection), "_NET_ACTIVE_WINDOW",
                               &window))
        return std::nullopt;
    // The expression is itself an optional, so no active window becomes a filled outer optional
    // around an empty one. A plain nullopt returned here would mean that nothing is published.
    return window == None ? std::nullopt : std::optional(quint64(window));
}

std::optional<quint64> X11WindowFocus::activeWindow()
{
    return publishedActiveWindow().value_or(std::nullopt);
}

std::optional<quint64> X11WindowFocus::inputFocus()
{
    Display* connection = display();
    if (!connection)
        return std::nullopt;
    Window focus = None;
    int revert = 0;
    XGetInputFocus(connection, &focus, &revert);
    // None and PointerRoot are markers, not windows, and must not reach the tree queries.
    if (focus == None || focus == PointerRoot || focus == DefaultRootWindow(connection))
        return std::nullopt;
    return quint64(focus);
}

std::optional<quint64> X11WindowFocus::topLevelOf(quint64 window)
{
    // The connection is not checked here: callers pass an id the server gave over it, so it is
    // open.
    Display* connection = display();
    Window current = Window(window);
    // With focus on C inside B inside A, and A a child of the root, the climb returns A.
    while (current != None) {
        const Window parent = parentOf(connection, current);
        if (parent == None)
            return quint64(current);
        current = parent;
    }
    return std::nullopt;
}

bool X11WindowFocus::isInside(quint64 window, quint64 ancestor)
{
    Display* connection = display();
    // Starts at the window itself, so a window counts as inside itself.
    for (Window current = Window(window); current != None;
         current = parentOf(connection, current)) {
        if (current == Window(ancestor))
            return true;
    }
    return false;
}

std::optional<quint64> X11WindowFocus::focusedWindow()
{
    // One read: this runs at every dictation-key press, on the GUI thread.
    if (const auto published = publishedActiveWindow())
        return *published;
    // Reached only when nothing is published; a published "none active" has already been returned
    // as the answer.
    const auto focus = inputFocus();
    return focus ? topLevelOf(*focus) : std::nullopt;
}

void X11WindowFocus::requestFocusedWindow()
{
    // An earlier request's unread replies are given up first, since their numbers are about to be
    // overwritten.
    dropRequest();
    m_requestedAnswer.reset();
    Display* connection = display();
    if (!connection) {
        // Stores an answer of "none", so that requestedFocusedWindow() returns before it would use
        // the null connection.
        m_requestedAnswer.emplace();
        return;
    }
    const Atom activeWindow = XInternAtom(connection, "_NET_ACTIVE_WINDOW", False);
    XFlush(connection); // Xlib's requests before ours
    xcb_connection_t* xcb = XGetXCBConnection(connection);
    m_request = Request {xcb_get_property(xcb, 0, xcb_window_t(DefaultRootWindow(connection)),
                                          xcb_atom_t(activeWindow), XCB_ATOM_WINDOW, 0, 1)
                             .sequence,
                         xcb_get_input_focus(xcb).sequence};
    // Without this the questions could stay in the output buffer until the answers are read, and
    // would then describe the focus at that later time.
    xcb_flush(xcb);
}

std::optional<quint64> X11WindowFocus::requestedFocusedWindow()
{
    if (m_requestedAnswer)
        return *m_requestedAnswer;
    if (!m_request)
        return std::nullopt;
    // The request is cleared as it is taken, because XCB hands out each reply only once.
    const Request request = *std::exchange(m_request, std::nullopt);
    xcb_connection_t* xcb = XGetXCBConnection(display());
    const XcbPropertyReply active(
        xcb_get_property_reply(xcb, xcb_get_property_cookie_t {request.activeWindow}, nullptr));
    // Collected even when the property settles the answer, so that no reply stays queued in XCB.
    const UniqueHandle<xcb_get_input_focus_reply_t> focus(
        xcb_get_input_focus_reply(xcb, xcb_get_input_focus_cookie_t {request.inputFocus}, nullptr));
    std::optional<quint64> answer;
    if (active && active->type == XCB_ATOM_WINDOW && active->format == 32) {
        // Published: the active window, or none.
        if (xcb_get_property_value_length(active.get()) >= 4) {
            const auto window
                = *static_cast<const xcb_window_t*>(xcb_get_property_value(active.get()));
            if (window != XCB_NONE)
                answer = quint64(window);
        }
    } else if (focus && focus->focus != XCB_NONE && focus->focus != XCB_INPUT_FOCUS_POINTER_ROOT
               && focus->focus != xcb_window_t(DefaultRootWindow(display()))) {
        // The focus dates from the request, but its ancestors are looked up now, with a round trip
        // for each step.
        answer = topLevelOf(quint64(focus->focus));
    }
    m_requestedAnswer = answer;
    return answer;
}

void X11WindowFocus::dropRequest()
{
    // Discarding covers replies that have arrived and those still on their way, without waiting
    // for them.
    if (const auto request = std::exchange(m_request, std::nullopt); request && display()) {
        xcb_connection_t* xcb = XGetXCBConnection(display());
        xcb_discard_reply(xcb, request->activeWindow);
        xcb_discard_reply(xcb, request->inputFocus);
    }
}

bool X11WindowFocus::hasFocus(quint64 window)
{
    const auto focus = inputFocus();
    if (!focus || !isInside(*focus, window))
        return false;
    const auto published = publishedActiveWindow();
    // A published "none active" compares unequal to any window and gives false; only an
    // unpublished one leaves the input focus to decide alone.
    return !published || *published == window;
}

std::optional<qint64> X11WindowFocus::processId(quint64 window)
{
    Display* connection = display();
    if (!connection || window == None)
        return std::nullopt;
    // Checked: a window gone meanwhile is an error reply, not Xlib's fatal handler.
    const Atom property = XInternAtom(connection, "_NET_WM_PID", False);
    XFlush(connection);
    xcb_connection_t* xcb = XGetXCBConnection(connection);
    const XcbPropertyReply reply(xcb_get_property_reply(
        xcb, xcb_get_property(xcb, 0, xcb_window_t(window), property, XCB_ATOM_CARDINAL, 0, 1),
        nullptr));
    const std::optional<std::uint32_t> pid = firstCardinal(reply.get());
    return pid && *pid != 0 ? std::optional<qint64>(*pid) : std::nullopt;
}

bool X11WindowFocus::activate(quint64 window)
{
    Display* connection = display();
    if (!connection || window == None)
        return false;
    // Nothing published means no manager is expected to act on the message below, so the focus is
    // set directly.
    if (!publishedActiveWindow()) {
        // Checked: a window that is gone or unmapped is an error reply, not Xlib's fatal handler.
        XFlush(connection);
        xcb_connection_t* xcb = XGetXCBConnection(connection);
        xcb_generic_error_t* error = xcb_request_check(
            xcb,
            xcb_set_input_focus_checked(xcb, XCB_INPUT_FOCUS_PARENT, xcb_window_t(window),
                                        XCB_CURRENT_TIME));
        const bool set = error == nullptr;
        std::free(error);
        return set;
    }
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = Window(window);
    event.xclient.message_type = XInternAtom(connection, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2; // a pager: the user asked for it
    event.xclient.data.l[1] = CurrentTime;
    event.xclient.data.l[2] = 0;
    // The message goes to the root window with the substructure masks, which is how a window
    // manager receives such requests.
    const Status sent = XSendEvent(connection, DefaultRootWindow(connection), False,
                                   SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(connection);
    return sent != 0;
}

} // namespace velliper::x11
