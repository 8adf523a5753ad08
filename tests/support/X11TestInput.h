#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

#include <memory>

class QRegion;

namespace velliper::test {

// The test's own connection to the test session's X server: XTest key presses and pointer moves
// as a user would make them, and the server's view of the focus and of the keymap. Opening fails
// the running test when there is no X server (isOpen() is false then). Main thread only.
class X11TestInput
{
public:
    // The X server of DISPLAY, or the one named.
    explicit X11TestInput(const QByteArray& displayName = {});
    ~X11TestInput();
    X11TestInput(const X11TestInput&) = delete;
    X11TestInput& operator=(const X11TestInput&) = delete;

    bool isOpen() const;

    // Keys by X keysym (XK_Control_R...); each call is synced with the server.
    void press(unsigned long keysym);
    void release(unsigned long keysym);
    void tap(unsigned long keysym);
    // Holds the keys down in order, then releases them in reverse order.
    void chord(const QList<unsigned long>& keysyms);

    void movePointer(QPoint screenPosition);
    // Presses and releases a pointer button (1 left, 2 middle, 3 right) at the position.
    void click(QPoint screenPosition, unsigned int button = 1);
    // Turns the wheel over `screenPosition` by `notches`: down for a positive count, up otherwise.
    void scroll(QPoint screenPosition, int notches);
    // Sets the X input focus as a window manager would; kNoFocus and kPointerRoot are the
    // server's special values.
    static constexpr quint64 kNoFocus = 0;
    static constexpr quint64 kPointerRoot = 1;
    void setInputFocus(quint64 window);
    quint64 rootWindow();
    // Holds the keyboard for the window as its program's own menu would (an active grab), so that
    // no other client can grab it; true when the grab took. Until ungrabKeyboard() or the object
    // goes.
    bool grabKeyboard(quint64 window);
    void ungrabKeyboard();
    // The top-level window (a child of the root) under the pointer; 0 over the bare desktop.
    quint64 topLevelUnderPointer();
    // Moves the pointer where no window is (other tests' windows may be about); false when the
    // screen has no such spot near its edges.
    bool movePointerToBareDesktop();
    // True when no window would get typed keys: no input focus, or the focus on the root (or
    // PointerRoot) with the pointer over the bare desktop.
    bool keysGoNowhere();
    // The window's parent (the window manager's frame of a managed top-level window).
    quint64 parentOf(quint64 window);

    // The window that has the X input focus, and the window manager's _NET_ACTIVE_WINDOW.
    quint64 inputFocus();
    quint64 activeWindow();
    // Every keycode's keysyms, as text, to compare the keymap before and after a change.
    QString keymapSnapshot();
    // The value of a CARDINAL window property, or -1 when the window has none.
    qint64 cardinalProperty(quint64 window, const char* name);
    // Asks the window to close, as its close button does (WM_DELETE_WINDOW).
    void closeWindow(quint64 window);
    // Asks the window manager to minimise the window, as its minimise button does.
    void iconify(quint64 window);
    // Writes the window's _NET_WM_STATE (names of atoms) as a window manager does.
    void setNetWmState(quint64 window, const QList<QByteArray>& states);

    // The window says it is a dialog (_NET_WM_WINDOW_TYPE).
    bool isDialog(quint64 window);
    // The names of the window's types (_NET_WM_WINDOW_TYPE), most specific first.
    QStringList windowTypes(quint64 window);
    // The viewable windows the window manager lists for a process (by _NET_WM_PID).
    QList<quint64> viewableWindowsOf(qint64 pid);
    // The viewable override-redirect top-level windows of a process: its popup menus, and the
    // floating panel while it draws its first frame out of sight.
    QList<quint64> viewableUnmanagedWindowsOf(qint64 pid);
    // Those of them that are popup menus (by _NET_WM_WINDOW_TYPE).
    QList<quint64> viewablePopupsOf(qint64 pid);
    // The owner of the screen's XEmbed tray selection (_NET_SYSTEM_TRAY_S<n>); 0 without a tray.
    quint64 systemTrayOwner();
    // The viewable windows of a process that another program's window holds: its icons embedded
    // in an XEmbed tray.
    QList<quint64> embeddedWindowsOf(qint64 pid);
    // The bounds of the window's shape (its mask; its whole area without one) on the screen.
    QRect shapeOnScreen(quint64 window);
    // The window's shape (its mask; its whole area without one) in its own coordinates.
    QRegion shape(quint64 window);
    // The window's depth: 32 for a window with an alpha channel.
    int depth(quint64 window);
    // The pixels of `area` of a window (in its own coordinates) as the X server holds them, with
    // their alpha (premultiplied) for a window of depth 32; of the root window, what the screen
    // shows.
    QImage grab(quint64 window, const QRect& area);
    // Takes the selection (a compositing manager's _NET_WM_CM_S0) for this connection until the
    // object goes; false when it could not.
    bool ownSelection(const QByteArray& name);
    // Where a managed window's frame is on the screen: its top-level ancestor (the window
    // manager's frame window, the window itself when nothing framed it), borders included.
    QRect frameOnScreen(quint64 window);
    // The area the window manager leaves to windows on the current desktop (_NET_WORKAREA); the
    // whole screen without one.
    QRect workArea();
    // Asks for the window at that place and size, as a program does with its own window.
    void moveResize(quint64 window, const QRect& geometry);
    // The server's resource database (RESOURCE_MANAGER), as `xrdb` sets it: "Xft.dpi:\t144\n".
    void setResources(const QByteArray& resources);
    // Whether a window manager runs (_NET_SUPPORTING_WM_CHECK names a window of it).
    bool windowManagerRuns();
    // What the screen shows in `area`.
    QImage grab(const QRect& area);

    // Holds the X server for this connection alone: every other client's requests wait (their
    // events still go out) until ungrabServer() or the object goes.
    void grabServer();
    void ungrabServer();
    // Top-level windows mapped from now on are noted (the root's substructure events).
    void watchTopLevelMaps();
    // Waits (without the Qt event loop) until an override-redirect window of process `pid` was
    // mapped since watchTopLevelMaps(), and grabs the server as soon as it sees it: the map's
    // Expose has gone out, and nothing the process asks of the server afterwards is done until
    // ungrabServer(). The window; 0 when none came within `timeoutMs`.
    quint64 grabServerOnceMapped(qint64 pid, int timeoutMs);

    // What the X server did to a window from watchWindow() on, in order: maps (`unmanaged` for an
    // override-redirect window) and unmaps, and moves (`geometry` in its parent's coordinates,
    // the root's until a window manager reparents it).
    struct WindowChange
    {
        enum class Kind { Mapped, Unmapped, Moved };
        Kind kind;
        bool unmanaged = false;
        QRect geometry;
    };
    void watchWindow(quint64 window);
    // The changes seen since the last call.
    QList<WindowChange> windowChanges(quint64 window);

    // Splits the screen into monitors (RandR 1.5), the first with the screen's output; restored
    // to the server's own monitor by resetMonitors() and when the object goes.
    void setMonitors(const QList<QRect>& monitors);
    void resetMonitors();

private:
    struct Connection;
    std::unique_ptr<Connection> m_connection;
    QList<unsigned long> m_monitorNames;
    bool m_grabbed = false;
};

} // namespace velliper::test
