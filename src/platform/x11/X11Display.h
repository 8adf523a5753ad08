#pragma once

#include "foundation/UniqueHandle.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

// Xlib's display type, without Xlib's macros in every file that holds a connection.
struct _XDisplay;

namespace velliper::x11 {

void closeDisplay(_XDisplay* display);

// One connection to the X server, closed with the handle.
using UniqueDisplay = UniqueHandle<_XDisplay, closeDisplay>;

// Opens a connection of our own to the session's X server ($DISPLAY) and checks that it offers
// what the desktop layer needs: XInput 2.2 (raw key events) and XTest. Nothing (with the reason
// in `error`) without an X session or without those extensions. Any thread; the connection is
// then used by one thread at a time.
UniqueDisplay openSessionDisplay(QString* error = nullptr, int* xinputOpcode = nullptr);

// What the program does where it must end without its exit handlers, on Qt's way out and when a
// way out under way did not end it in time (they may be running on the thread that is stuck):
// writes what must not be lost and ends the process. Runs on the thread that met the break or on
// one of the X11 layer's own. It should not return; if it does, the process ends with _Exit(1).
using LastChance = void (*)();

// Makes a broken X connection end the program once. Xlib's own handler calls exit() from the
// thread that met the break, and Qt's xcb platform does the same on the GUI thread ("The X11
// connection broke", then exit(1)); when the X server goes away every connection breaks at once
// (Qt's and each of ours on its own thread), and a second exit() running beside the first runs
// the same exit handlers at the same time (glibc), which cuts them short (the settings' last save
// among them) or crashes. A connection of ours waits up to kQtLeavesWithin first, since Qt leaves
// by itself when the server went; then, or at once for Qt's own connection, the first thread to
// get there leaves with exit(1). Qt's warning claims the way out the same way, even where logging
// rules hide Qt's warnings (they still stay out of the log), but Qt's exit(1) never comes: the exit
// handlers it runs, the GL driver's among them, take away what the scene graph's render thread,
// which Qt has not stopped, may still be drawing with. The last chance ends the program there
// instead, on a thread of its own while the GUI thread waits, so that its lines reach the log
// (within a message handler Qt sends what is logged to the terminal only). A later thread,
// or one that meets the break while another way out is under way, waits kLeavingGrace for that
// way out to end the program: it may be waiting for this very thread (a window's render thread,
// the hotkey's stop), so the thread then runs `lastChance`. Call once on the GUI thread after the
// application object is made and the program's message handler is installed: it replaces Xlib's
// I/O error handler (Qt's), puts a message handler and a logging filter in front of the ones in
// place, and makes sure of letBrokenPipesFail().
void leaveOnceOnLostConnections(LastChance lastChance);
// Gives SIGPIPE, when nothing handles it, a handler that does nothing, so that a write to a server
// that has gone fails and the connection meets the break (the default action would end the process
// at once, without its way out). Call before the first connection to an X server: the first ones
// (whether there is a display, the accessibility bus's address) come before the application object.
// Any thread; once is enough.
void letBrokenPipesFail();
inline constexpr std::chrono::seconds kQtLeavesWithin {10};
inline constexpr std::chrono::seconds kLeavingGrace {5};

// Claims the program's way out for this thread, at the start of every way out (a quit, the exit
// handlers, which an exit() nobody asked us about runs). Returns once this thread is the one
// leaving: it claimed the way out now or before. When another thread's way out is under way it
// does not return: a second way out beside it would run the exit handlers twice at once. It then
// waits for that way out to end the program, at most kLeavingGrace, and runs the last chance
// (see leaveOnceOnLostConnections; without one the process ends with _Exit(1)). Any thread.
void markLeaving();
// Claims the way out for this thread unless another thread's is under way, without waiting:
// whether this thread is the one leaving. Any thread.
bool tryMarkLeaving();

// A connection to the X server `name` (empty: $DISPLAY); null when it cannot be opened. Any
// thread.
UniqueDisplay openDisplay(const QString& name);

// Whether a connection to the X server `name` (empty: $DISPLAY) can be opened; it is closed at
// once. Any thread.
bool canOpenDisplay(const QString& name);

// Whether the X server `name` (empty: $DISPLAY) has an XEmbed tray: an owner of the selection
// "_NET_SYSTEM_TRAY_S<n>" of its default screen. Over a connection of its own; any thread.
bool hasSystemTray(const QString& name);

// The name of the display Qt's xcb platform is connected to ("<host>:<n>.<screen>"); empty where
// Qt uses another platform. GUI thread, once the application object exists.
QString applicationDisplayName();

// What a client of the X server sees of it.
struct ServerView
{
    QStringList extensions; // the names of the extensions it offers
    // Whether the connection goes over the network (TCP: another machine, or ssh's forwarding),
    // not over a local socket.
    bool overNetwork = false;
};

// The X server `name` (empty: $DISPLAY) as seen over a connection of its own (closed at once);
// nothing when it cannot be opened. Any thread.
std::optional<ServerView> viewServer(const QString& name);

} // namespace velliper::x11
