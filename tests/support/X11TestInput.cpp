/*
 * Drives and inspects an X server on behalf of tests: fakes input through XTest, reads windows'
 * properties, shapes and pixels, and changes server state such as focus, monitors and grabs. A
 * failed opening leaves the display null, and the methods check for that before Xlib is used.
 * Changes are followed by a round trip, usually XSync, so the server has carried them out on
 * return, though other programs may not have reacted yet. Property reads go through
 * longProperty(), and the searches for a process's windows hold a WindowsMayGo. A watch call has
 * to come before the changes it is meant to catch. The server grab and the monitors made here are
 * remembered in members, so that the destructor can undo them.
 */
#include "support/X11TestInput.h"

// clang-format off
// Qt's headers before Xlib's macros (Status); Xutil (images) before XlibForTests takes Xlib's Bool
// away.
#include <QImage>
#include <QRegion>
#include "platform/x11/X11Handles.h"
#include <X11/Xutil.h>
#include "support/XlibForTests.h"
// clang-format on

#include <QByteArray>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace velliper::test {

namespace {

// The 32-bit items of a window property of the given type; empty when the window has none.
QList<unsigned long> longProperty(Display* display, Window window, const char* name, Atom type,
                                  long maxItems)
{
    Atom actualType = XNone;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const int status
        = XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, maxItems, False,
                             type, &actualType, &format, &count, &after, &data);
    const x11::XMemory<unsigned char> owned(data);
    // A missing property has format 0. One of another type keeps its own format but comes with a
    // count of 0, so both end as an empty list.
    if (status != Success || !data || format != 32)
        return {};
    // Xlib hands out items of format 32 as C longs, 8 bytes each on 64-bit Linux, whatever their
    // size on the wire; reading them as 32-bit integers would split each item in two.
    const auto* items = reinterpret_cast<unsigned long*>(data);
    return QList<unsigned long>(items, items + count);
}

// Windows of other programs come and go while a test walks them: an error about a window gone
// meanwhile answers "no such window" rather than ending the test program, as Xlib's own handler
// does. Other errors go to the handler in place before.
class WindowsMayGo
{
public:
    explicit WindowsMayGo(Display* display)
        : m_display(display)
    {
        // The previous handler is kept in a static because Xlib takes a plain function without a
        // context. Guards must therefore not overlap: an inner one would save handle() itself as
        // the previous handler, and any other error would then call it without end.
        s_previous = XSetErrorHandler(&handle);
    }
    ~WindowsMayGo()
    {
        // Errors arrive asynchronously. The round trip brings in those of the requests already
        // sent while this handler is still in place; without it they could reach the previous one.
        XSync(m_display, False);
        XSetErrorHandler(s_previous);
    }
    WindowsMayGo(const WindowsMayGo&) = delete;
    WindowsMayGo& operator=(const WindowsMayGo&) = delete;

private:
    static int handle(Display* display, XErrorEvent* error)
    {
        // XGetWindowAttributes also asks for the geometry, and that request reports a window that
        // is gone as BadDrawable instead of BadWindow.
        if (error->error_code == BadWindow || error->error_code == BadDrawable)
            return 0;
        return s_previous ? s_previous(display, error) : 0;
    }

    Display* m_display;
    static inline XErrorHandler s_previous = nullptr;
};

// XDestroyImage is a macro, so it cannot be a template argument of UniqueHandle; this function
// can.
int destroyImage(XImage* image)
{
    return XDestroyImage(image);
}

} // namespace

// Keeps Xlib's types out of the header. Closing the display also ends what the server ties to the
// connection: its grabs, its windows and the selections they own.
struct X11TestInput::Connection
{
    Display* display = nullptr;
    ~Connection()
    {
        if (display)
            XCloseDisplay(display);
    }
};

X11TestInput::X11TestInput(const QByteArray& displayName)
    : m_connection(std::make_unique<Connection>())
{
    // A null name makes XOpenDisplay use DISPLAY.
    m_connection->display = XOpenDisplay(displayName.isEmpty() ? nullptr : displayName.constData());
    if (!m_connection->display) {
        // ADD_FAILURE records the failure and goes on, which a constructor needs: the ASSERT
        // macros return from a void function.
        ADD_FAILURE() << "no X server (DISPLAY="
                      << (displayName.isEmpty() ? qgetenv("DISPLAY") : displayName).toStdString()
                      << "): run the tests under tools/test-session";
        return;
    }
    int event = 0, error = 0, major = 0, minor = 0;
    // The connection stays open without XTest, so isOpen() is true and only the recorded failure
    // tells.
    if (!XTestQueryExtension(m_connection->display, &event, &error, &major, &minor))
        ADD_FAILURE() << "the X server has no XTest extension";
}

X11TestInput::~X11TestInput()
{
    // Both need the connection, which is destroyed after this body. Monitors are not tied to a
    // connection, so without resetMonitors() they would stay in the server for later tests. Either
    // call does nothing when there is nothing to undo.
    ungrabServer();
    resetMonitors();
}

bool X11TestInput::isOpen() const
{
    return m_connection->display != nullptr;
}

void X11TestInput::press(unsigned long keysym)
{
    if (!isOpen())
        return;
    // The keysym only selects a physical key; no modifier is added. Where XK_a and XK_A share a
    // key, both press the same one, and the program sees a capital only while Shift is held.
    const KeyCode code = XKeysymToKeycode(m_connection->display, keysym);
    // Returns from press() alone: tap() and chord() still go on to their next call, which can
    // record a failure of its own.
    ASSERT_NE(code, 0) << "no key for keysym " << keysym;
    XTestFakeKeyEvent(m_connection->display, code, True, CurrentTime);
    XSync(m_connection->display, False);
}

void X11TestInput::release(unsigned long keysym)
{
    if (!isOpen())
        return;
    const KeyCode code = XKeysymToKeycode(m_connection->display, keysym);
    ASSERT_NE(code, 0) << "no key for keysym " << keysym;
    XTestFakeKeyEvent(m_connection->display, code, False, CurrentTime);
    XSync(m_connection->display, False);
}

void X11TestInput::tap(unsigned long keysym)
{
    press(keysym);
    release(keysym);
}

void X11TestInput::chord(const QList<unsigned long>& keysyms)
{
    for (unsigned long keysym : keysyms)
        press(keysym);
    // Releasing backwards keeps modifiers down for as long as the key they modify: {Control,
    // Shift, S} goes up as S, Shift, Control.
    for (auto it = keysyms.rbegin(); it != keysyms.rend(); ++it)
        release(*it);
}

void X11TestInput::movePointer(QPoint screenPosition)
{
    if (!isOpen())
        return;
    // Screen -1 stands for the screen the pointer is on.
    XTestFakeMotionEvent(m_connection->display, -1, screenPosition.x(), screenPosition.y(),
                         CurrentTime);
    XSync(m_connection->display, False);
}

void X11TestInput::click(QPoint screenPosition, unsigned int button)
{
    if (!isOpen())
        return;
    // The move is synced on its own, so the button goes down with the pointer already in place.
    movePointer(screenPosition);
    XTestFakeButtonEvent(m_connection->display, button, True, CurrentTime);
    XTestFakeButtonEvent(m_connection->display, button, False, CurrentTime);
    XSync(m_connection->display, False);
}

void X11TestInput::scroll(QPoint screenPosition, int notches)
{
    if (!isOpen())
        return;
    movePointer(screenPosition);
    // The X core protocol has no wheel event: a notch is a press and release of button 4 (up) or 5
    // (down). A count of -3 gives three clicks of button 4; 0 moves the pointer only.
    const unsigned int button = notches > 0 ? Button5 : Button4;
    for (int i = 0; i < std::abs(notches); ++i) {
        XTestFakeButtonEvent(m_connection->display, button, True, CurrentTime);
        XTestFakeButtonEvent(m_connection->display, button, False, CurrentTime);
    }
    XSync(m_connection->display, False);
}

void X11TestInput::setInputFocus(quint64 window)
{
    if (!isOpen())
        return;
    // kNoFocus and kPointerRoot have the values of None and PointerRoot and pass straight through.
    // A real window must be viewable, or the server answers BadMatch. Should it become unviewable
    // later, the focus reverts to PointerRoot.
    XSetInputFocus(m_connection->display, Window(window), RevertToPointerRoot, CurrentTime);
    XSync(m_connection->display, False);
}

quint64 X11TestInput::rootWindow()
{
    return isOpen() ? DefaultRootWindow(m_connection->display) : 0;
}

bool X11TestInput::grabKeyboard(quint64 window)
{
    if (!isOpen())
        return false;
    // With owner_events False, key events are reported to the grab window. The async modes keep
    // events flowing, where a sync grab would freeze them until XAllowEvents. The grab is refused,
    // for example, when another client holds the keyboard or the window is not viewable.
    const int status = XGrabKeyboard(m_connection->display, Window(window), False, GrabModeAsync,
                                     GrabModeAsync, CurrentTime);
    XSync(m_connection->display, False);
    return status == GrabSuccess;
}

void X11TestInput::ungrabKeyboard()
{
    if (!isOpen())
        return;
    XUngrabKeyboard(m_connection->display, CurrentTime);
    XSync(m_connection->display, False);
}

quint64 X11TestInput::topLevelUnderPointer()
{
    if (!isOpen())
        return 0;
    Window root = XNone, child = XNone;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned int buttons = 0;
    // `child` is the root's direct child, so for a framed window it is the window manager's frame,
    // not the program's window. It is None over the bare root.
    XQueryPointer(m_connection->display, DefaultRootWindow(m_connection->display), &root, &child,
                  &rootX, &rootY, &x, &y, &buttons);
    return child;
}

bool X11TestInput::movePointerToBareDesktop()
{
    // Fixed pixel positions, tried in order until one has no window; after a failure the pointer
    // is left at the last of them.
    for (const QPoint point :
         {QPoint(1275, 1019), QPoint(4, 1019), QPoint(1275, 4), QPoint(4, 4), QPoint(640, 1019)}) {
        movePointer(point);
        if (topLevelUnderPointer() == 0)
            return true;
    }
    return false;
}

bool X11TestInput::keysGoNowhere()
{
    // With the focus on the root, the server gives keys to the window under the pointer, as with
    // PointerRoot, which is why the pointer decides in both cases. The focus on any other window
    // means that keys can arrive.
    const quint64 focus = inputFocus();
    return focus == kNoFocus
        || ((focus == kPointerRoot || focus == rootWindow()) && topLevelUnderPointer() == 0);
}

quint64 X11TestInput::parentOf(quint64 window)
{
    if (!isOpen())
        return 0;
    Window root = XNone, parent = XNone;
    Window* children = nullptr;
    unsigned int count = 0;
    // A failed query and the root window, which has no parent, both give 0. The list of children
    // is not wanted here, but Xlib allocates it and it has to be freed.
    if (!XQueryTree(m_connection->display, Window(window), &root, &parent, &children, &count))
        return 0;
    const x11::XMemory<Window> owned(children);
    return parent;
}

quint64 X11TestInput::inputFocus()
{
    if (!isOpen())
        return 0;
    Window focus = XNone;
    int revert = 0;
    XGetInputFocus(m_connection->display, &focus, &revert);
    return focus;
}

quint64 X11TestInput::activeWindow()
{
    if (!isOpen())
        return 0;
    Display* display = m_connection->display;
    // A missing property and one that holds None both come out as 0.
    const auto window
        = longProperty(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW, 1);
    return window.size() == 1 ? window.first() : 0;
}

void X11TestInput::closeWindow(quint64 window)
{
    if (!isOpen())
        return;
    Display* display = m_connection->display;
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = Window(window);
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server sends the event to the client that created the window,
    // whatever that client has selected. It is only a request: the program may ask the user first
    // or keep the window open.
    XSendEvent(display, Window(window), False, NoEventMask, &event);
    XSync(display, False);
}

void X11TestInput::iconify(quint64 window)
{
    if (!isOpen())
        return;
    Display* display = m_connection->display;
    // This sends a message to the root window for the window manager to act on, so the window may
    // still be viewable when the call returns.
    XIconifyWindow(display, Window(window), DefaultScreen(display));
    XSync(display, False);
}

void X11TestInput::setNetWmState(quint64 window, const QList<QByteArray>& states)
{
    if (!isOpen())
        return;
    Display* display = m_connection->display;
    QList<Atom> atoms;
    for (const QByteArray& name : states)
        atoms.append(XInternAtom(display, name.constData(), False));
    // The property is written directly, whereas a program would ask the window manager with a
    // message to the root. The whole list is replaced: an empty `states` leaves a property without
    // atoms. Format 32 takes an array of longs, which is what Atom is.
    XChangeProperty(display, Window(window), XInternAtom(display, "_NET_WM_STATE", False), XA_ATOM,
                    32, PropModeReplace, reinterpret_cast<const unsigned char*>(atoms.constData()),
                    int(atoms.size()));
    XSync(display, False);
}

QString X11TestInput::keymapSnapshot()
{
    if (!isOpen())
        return {};
    Display* display = m_connection->display;
    int minCode = 0, maxCode = 0;
    XDisplayKeycodes(display, &minCode, &maxCode);
    int perCode = 0;
    // Both ends of the keycode range count, hence the + 1: 8 to 255 are 248 keycodes. The mapping
    // is fetched from the server on each call, so a change made by another client shows.
    const x11::XMemory<KeySym> map(
        XGetKeyboardMapping(display, ::KeyCode(minCode), maxCode - minCode + 1, &perCode));
    QString text;
    for (int code = minCode; code <= maxCode && map; ++code) {
        text += QString::number(code) + u':';
        // The map is one flat array with `perCode` keysyms for each keycode: with 8 as the first
        // code and 7 per code, code 10 starts at index 14. A line reads like "38:61,41," and goes
        // on to `perCode` entries, with unused places as 0.
        for (int i = 0; i < perCode; ++i)
            text += QString::number(map.get()[(code - minCode) * perCode + i], 16) + u',';
        text += u'\n';
    }
    return text;
}

qint64 X11TestInput::cardinalProperty(quint64 window, const char* name)
{
    if (!isOpen())
        return -1;
    const auto value = longProperty(m_connection->display, Window(window), name, XA_CARDINAL, 1);
    // Xlib sign-extends 32-bit items into longs. The mask undoes that, so a stored 0xFFFFFFFF
    // reads as 4294967295 and cannot be taken for the -1 of a missing property.
    return value.size() == 1 ? qint64(value.first() & 0xFFFFFFFFul) : -1;
}

bool X11TestInput::isDialog(quint64 window)
{
    if (!isOpen())
        return false;
    Display* display = m_connection->display;
    const Atom dialog = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    // A match at any place in the list counts, not just the first, preferred type.
    for (unsigned long type :
         longProperty(display, Window(window), "_NET_WM_WINDOW_TYPE", XA_ATOM, 8))
        if (type == dialog)
            return true;
    return false;
}

QStringList X11TestInput::windowTypes(quint64 window)
{
    QStringList names;
    if (!isOpen())
        return names;
    Display* display = m_connection->display;
    for (unsigned long type :
         longProperty(display, Window(window), "_NET_WM_WINDOW_TYPE", XA_ATOM, 8)) {
        const x11::XMemory<char> name(XGetAtomName(display, Atom(type)));
        if (name)
            names.append(QString::fromLatin1(name.get()));
    }
    return names;
}

QList<quint64> X11TestInput::viewableWindowsOf(qint64 pid)
{
    QList<quint64> windows;
    if (!isOpen())
        return windows;
    Display* display = m_connection->display;
    // A window can close between the reading of the list and the queries about it. Under the guard
    // it then has no attributes and a pid of -1, and is left out.
    const WindowsMayGo guard(display);
    for (unsigned long window :
         longProperty(display, DefaultRootWindow(display), "_NET_CLIENT_LIST", XA_WINDOW, 4096)) {
        XWindowAttributes attributes {};
        // The client list names the programs' own windows, not their frames. Minimised windows are
        // in it too, and the check for IsViewable drops them.
        if (cardinalProperty(window, "_NET_WM_PID") == pid
            && XGetWindowAttributes(display, window, &attributes)
            && attributes.map_state == IsViewable)
            windows.append(window);
    }
    return windows;
}

QList<quint64> X11TestInput::viewablePopupsOf(qint64 pid)
{
    QList<quint64> popups = viewableUnmanagedWindowsOf(pid);
    // An empty list is also what comes back without a connection, so the guard below gets a
    // display that is not null. It is made only after the call above, which holds a guard of its
    // own.
    if (popups.isEmpty())
        return popups;
    const WindowsMayGo guard(m_connection->display);
    popups.removeIf([&](quint64 window) {
        // Only the first type decides. The ending covers _NET_WM_WINDOW_TYPE_MENU, _DROPDOWN_MENU
        // and _POPUP_MENU; a window without types gives an empty string and is removed.
        return !windowTypes(window).value(0).endsWith(QLatin1StringView("_MENU"));
    });
    return popups;
}

QList<quint64> X11TestInput::viewableUnmanagedWindowsOf(qint64 pid)
{
    QList<quint64> popups;
    if (!isOpen())
        return popups;
    Display* display = m_connection->display;
    const WindowsMayGo guard(display);
    Window root = XNone, parent = XNone;
    Window* children = nullptr;
    unsigned int count = 0;
    // A window manager does not reparent override-redirect windows, so the root's direct children
    // are enough. They come in stacking order, bottom first, and the result keeps that order.
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return popups;
    const x11::XMemory<Window> owned(children);
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes {};
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.override_redirect
            && attributes.map_state == IsViewable
            && cardinalProperty(children[i], "_NET_WM_PID") == pid)
            popups.append(children[i]);
    }
    return popups;
}

quint64 X11TestInput::systemTrayOwner()
{
    if (!isOpen())
        return 0;
    Display* display = m_connection->display;
    // For screen 0 the selection is "_NET_SYSTEM_TRAY_S0".
    const QByteArray selection = "_NET_SYSTEM_TRAY_S" + QByteArray::number(DefaultScreen(display));
    return XGetSelectionOwner(display, XInternAtom(display, selection.constData(), False));
}

QList<quint64> X11TestInput::embeddedWindowsOf(qint64 pid)
{
    QList<quint64> embedded;
    if (!isOpen())
        return embedded;
    Display* display = m_connection->display;
    const WindowsMayGo guard(display);
    const QList<unsigned long> managed
        = longProperty(display, DefaultRootWindow(display), "_NET_CLIENT_LIST", XA_WINDOW, 4096);
    // Depth first below the top-level windows: a window of `pid` inside a window of another
    // program that the window manager does not list as its client.
    std::function<void(Window, qint64)> visit = [&](Window window, qint64 holder) {
        Window root = XNone, parent = XNone;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &count))
            return;
        const x11::XMemory<Window> owned(children);
        for (unsigned int i = 0; i < count; ++i) {
            // `holder` is the pid of the nearest ancestor that names one, 0 if none does. Say a
            // panel of pid 200 has a container without a pid, and in it an icon of pid 300. The
            // container passes 200 on, so the icon is found with holder 200.
            const qint64 owner = cardinalProperty(children[i], "_NET_WM_PID");
            XWindowAttributes attributes {};
            // A holder of 0 rules out top-level windows. The managed list rules out ordinary
            // windows inside a frame that carries the window manager's pid.
            if (owner == pid && holder > 0 && holder != pid && !managed.contains(children[i])
                && XGetWindowAttributes(display, children[i], &attributes)
                && attributes.map_state == IsViewable)
                embedded.append(children[i]);
            // Below a window of `pid` the holder is `pid` itself, so its own subwindows are not
            // reported as embedded a second time.
            visit(children[i], owner > 0 ? owner : holder);
        }
    };
    visit(DefaultRootWindow(display), 0);
    return embedded;
}

QRect X11TestInput::shapeOnScreen(quint64 window)
{
    if (!isOpen())
        return {};
    Display* display = m_connection->display;
    XWindowAttributes attributes {};
    if (!XGetWindowAttributes(display, Window(window), &attributes))
        return {};
    int x = 0, y = 0;
    Window child = XNone;
    // The position in the attributes is relative to the parent, which may be a frame; translating
    // the window's origin gives its place on the root.
    XTranslateCoordinates(display, Window(window), DefaultRootWindow(display), 0, 0, &x, &y,
                          &child);
    QRect bounds = shape(window).boundingRect();
    // An empty shape falls back to the whole window. Otherwise the mask's own offset is kept:
    // bounds at (10, 10) in a window at (100, 50) land at (110, 60).
    if (bounds.isEmpty())
        bounds = QRect(0, 0, attributes.width, attributes.height);
    return bounds.translated(x, y);
}

QRegion X11TestInput::shape(quint64 window)
{
    if (!isOpen())
        return {};
    // `count` starts at 0, so a null result without rectangles gives an empty region.
    int count = 0, ordering = 0;
    const x11::XMemory<XRectangle> rectangles(XShapeGetRectangles(
        m_connection->display, Window(window), ShapeBounding, &count, &ordering));
    QRegion region;
    for (int i = 0; i < count; ++i) {
        const XRectangle& r = rectangles.get()[i];
        region += QRect(r.x, r.y, r.width, r.height);
    }
    return region;
}

int X11TestInput::depth(quint64 window)
{
    XWindowAttributes attributes {};
    return isOpen() && XGetWindowAttributes(m_connection->display, Window(window), &attributes)
        ? attributes.depth
        : 0;
}

QImage X11TestInput::grab(quint64 window, const QRect& area)
{
    if (!isOpen() || area.isEmpty())
        return {};
    // The area must lie within the window and the window must be viewable; otherwise the server
    // answers BadMatch, which goes to the error handler in place.
    const UniqueHandle<XImage, destroyImage> image(
        XGetImage(m_connection->display, Window(window), area.x(), area.y(), unsigned(area.width()),
                  unsigned(area.height()), AllPlanes, ZPixmap));
    if (!image)
        return {};
    const bool alpha = image->depth == 32;
    QImage grabbed(area.size(), alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    for (int y = 0; y < area.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(grabbed.scanLine(y));
        for (int x = 0; x < area.width(); ++x) {
            // XGetPixel evens out the image's byte order and bits per pixel, but not its colour
            // masks: the value is used as 0xRRGGBB, so the visual must have that layout.
            const auto pixel = QRgb(XGetPixel(image.get(), x, y));
            // Below depth 32 the top byte carries no alpha, and Format_RGB32 wants it to be 0xFF:
            // 0x00336699 becomes 0xFF336699.
            line[x] = alpha ? pixel : pixel | 0xFF000000u;
        }
    }
    return grabbed;
}

bool X11TestInput::ownSelection(const QByteArray& name)
{
    if (!isOpen())
        return false;
    Display* display = m_connection->display;
    // A selection needs a window as its owner. This one is never mapped and lives until the
    // connection closes, which also gives up the selection.
    const Window owner
        = XCreateSimpleWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, 0);
    const Atom selection = XInternAtom(display, name.constData(), False);
    XSetSelectionOwner(display, selection, owner, CurrentTime);
    // XSetSelectionOwner reports no result, so the server is asked who the owner is now.
    return XGetSelectionOwner(display, selection) == owner;
}

QRect X11TestInput::frameOnScreen(quint64 window)
{
    if (!isOpen())
        return {};
    Display* display = m_connection->display;
    const Window root = DefaultRootWindow(display);
    Window top = Window(window);
    for (;;) {
        const quint64 parent = parentOf(top);
        // Climbs until the next parent is the root: from client to decoration to frame, `top` ends
        // as the frame. A parent of 0 also ends the loop, for a failed query or the root itself.
        if (parent == 0 || parent == root)
            break;
        top = Window(parent);
    }
    XWindowAttributes attributes {};
    if (!XGetWindowAttributes(display, top, &attributes))
        return {};
    // The position is that of the border's outer corner, but width and height leave the border
    // out: 800 wide with a border of 1 takes up 802.
    const int border = attributes.border_width;
    return QRect(attributes.x, attributes.y, attributes.width + 2 * border,
                 attributes.height + 2 * border);
}

QRect X11TestInput::workArea()
{
    if (!isOpen())
        return {};
    Display* display = m_connection->display;
    const QRect screen(0, 0, DisplayWidth(display, DefaultScreen(display)),
                       DisplayHeight(display, DefaultScreen(display)));
    const auto area
        = longProperty(display, DefaultRootWindow(display), "_NET_WORKAREA", XA_CARDINAL, 4);
    if (area.size() < 4)
        return screen;
    // Clipped to the screen: on 1280x1024, an area at y 30 with height 1000 would end at 1030 and
    // is cut to a height of 994.
    return QRect(int(area[0]), int(area[1]), int(area[2]), int(area[3])) & screen;
}

void X11TestInput::moveResize(quint64 window, const QRect& geometry)
{
    if (!isOpen())
        return;
    // A window manager can intercept this request for a managed top-level window and choose
    // another geometry or apply it later, so the sync does not prove that the window has moved.
    // Width and height must not be 0.
    XMoveResizeWindow(m_connection->display, Window(window), geometry.x(), geometry.y(),
                      unsigned(geometry.width()), unsigned(geometry.height()));
    XSync(m_connection->display, False);
}

void X11TestInput::setResources(const QByteArray& resources)
{
    if (!isOpen())
        return;
    Display* display = m_connection->display;
    // Replaces the whole database and does not merge. The property belongs to the root window and
    // outlives this object, so a test that needs the old value has to write it back.
    XChangeProperty(display, DefaultRootWindow(display),
                    XInternAtom(display, "RESOURCE_MANAGER", False), XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(resources.constData()),
                    int(resources.size()));
    XSync(display, False);
}

bool X11TestInput::windowManagerRuns()
{
    if (!isOpen())
        return false;
    Display* display = m_connection->display;
    const WindowsMayGo guard(display);
    const auto check = longProperty(display, DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK",
                                    XA_WINDOW, 1);
    XWindowAttributes attributes {};
    // The property can outlast the window manager that wrote it, so the window it names must still
    // exist. If it is gone, the guard turns the error into false.
    return check.size() == 1 && XGetWindowAttributes(display, Window(check[0]), &attributes);
}

QImage X11TestInput::grab(const QRect& area)
{
    return isOpen() ? grab(DefaultRootWindow(m_connection->display), area) : QImage();
}

void X11TestInput::setMonitors(const QList<QRect>& monitors)
{
    if (!isOpen())
        return;
    // The names below start at 0 on each call, so monitors of an earlier call must go first. An
    // empty list therefore only resets.
    resetMonitors();
    Display* display = m_connection->display;
    const Window root = DefaultRootWindow(display);
    const std::unique_ptr<XRRScreenResources, decltype(&XRRFreeScreenResources)> resources(
        XRRGetScreenResources(display, root), &XRRFreeScreenResources);
    ASSERT_NE(resources, nullptr);
    ASSERT_GE(resources->noutput, 1);
    const RROutput output = resources->outputs[0];
    for (qsizetype i = 0; i < monitors.size(); ++i) {
        const std::unique_ptr<XRRMonitorInfo, decltype(&XRRFreeMonitors)> monitor(
            XRRAllocateMonitor(display, i == 0 ? 1 : 0), &XRRFreeMonitors);
        const QByteArray name = "VELLIPER-TEST-" + QByteArray::number(i);
        monitor->name = XInternAtom(display, name.constData(), False);
        monitor->primary = i == 0;
        monitor->x = monitors[i].x();
        monitor->y = monitors[i].y();
        monitor->width = monitors[i].width();
        monitor->height = monitors[i].height();
        // The size in millimetres counts 4 pixels as 1 mm: 1280 pixels make 320 mm, about 102 dpi.
        monitor->mwidth = monitors[i].width() / 4;
        monitor->mheight = monitors[i].height() / 4;
        // The output belongs to the first monitor, which replaces the server's own.
        if (i == 0)
            monitor->outputs[0] = output;
        XRRSetMonitor(display, root, monitor.get());
        // Noted one by one, as resetMonitors() deletes exactly the names in this list.
        m_monitorNames.append(monitor->name);
    }
    XSync(display, False);
}

void X11TestInput::grabServer()
{
    // Server grabs do not nest: one ungrab ends them however many calls came before. While it is
    // held, do not wait for anything another client must first get from the server, Qt's own
    // connection in this process included, or the test hangs.
    if (!isOpen() || m_grabbed)
        return;
    XGrabServer(m_connection->display);
    XSync(m_connection->display, False);
    m_grabbed = true;
}

void X11TestInput::ungrabServer()
{
    if (!isOpen() || !m_grabbed)
        return;
    XUngrabServer(m_connection->display);
    XSync(m_connection->display, False);
    m_grabbed = false;
}

void X11TestInput::watchTopLevelMaps()
{
    if (!isOpen())
        return;
    Display* display = m_connection->display;
    // Replaces what this connection selected on the root before; other clients' selections are
    // unaffected. Maps from before this call are not reported, so it has to come before the
    // process shows its window.
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);
}

quint64 X11TestInput::grabServerOnceMapped(qint64 pid, int timeoutMs)
{
    if (!isOpen())
        return 0;
    Display* display = m_connection->display;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        XEvent event;
        if (!XCheckTypedWindowEvent(display, DefaultRootWindow(display), MapNotify, &event)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Fetches events that have arrived; False keeps them in the queue, where True would
            // throw them away.
            XSync(display, False);
            continue;
        }
        if (!event.xmap.override_redirect)
            continue;
        // Grabs before it knows whose window it is: the checks need round trips, in which the
        // process could go on drawing. If the window is another's, or no longer viewable, the grab
        // is dropped and the wait goes on. On a match it stays, and the caller has to call
        // ungrabServer().
        grabServer();
        const quint64 window = event.xmap.window;
        XWindowAttributes attributes {};
        {
            const WindowsMayGo guard(display);
            if (XGetWindowAttributes(display, Window(window), &attributes)
                && attributes.map_state == IsViewable
                && cardinalProperty(window, "_NET_WM_PID") == pid)
                return window;
        }
        ungrabServer();
    }
    // The time ran out, and no grab from this wait is left. A timeout of 0 ends here without
    // looking at the queue.
    return 0;
}

void X11TestInput::watchWindow(quint64 window)
{
    if (!isOpen())
        return;
    XSelectInput(m_connection->display, Window(window), StructureNotifyMask);
    XSync(m_connection->display, False);
}

QList<X11TestInput::WindowChange> X11TestInput::windowChanges(quint64 window)
{
    QList<WindowChange> changes;
    if (!isOpen())
        return changes;
    Display* display = m_connection->display;
    // Brings in the events the server has produced so far, so the list is complete up to this
    // call.
    XSync(display, False);
    XEvent event;
    // Takes only the events reported on this window. Those of other watched windows, and the
    // root's for grabServerOnceMapped(), stay queued for their own calls.
    while (XCheckWindowEvent(display, Window(window), StructureNotifyMask, &event)) {
        switch (event.type) {
        case MapNotify:
            changes.append({WindowChange::Kind::Mapped, event.xmap.override_redirect != 0, {}});
            break;
        case UnmapNotify:
            changes.append({WindowChange::Kind::Unmapped, false, {}});
            break;
        case ConfigureNotify: {
            const XConfigureEvent& configure = event.xconfigure;
            // The server also sends ConfigureNotify for a change of size or stacking alone, so a
            // Moved entry may repeat the previous position.
            changes.append({WindowChange::Kind::Moved, configure.override_redirect != 0,
                            QRect(configure.x, configure.y, configure.width, configure.height)});
            break;
        }
        default:
            break;
        }
    }
    return changes;
}

void X11TestInput::resetMonitors()
{
    if (!isOpen() || m_monitorNames.isEmpty())
        return;
    Display* display = m_connection->display;
    for (unsigned long name : std::as_const(m_monitorNames))
        XRRDeleteMonitor(display, DefaultRootWindow(display), Atom(name));
    // With the list empty, a second call, such as the destructor's, does nothing.
    m_monitorNames.clear();
    XSync(display, False);
}

} // namespace velliper::test
