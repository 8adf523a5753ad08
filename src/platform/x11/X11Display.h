#pragma once

#include "foundation/UniqueHandle.h"

#include <QString>

#include <chrono>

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

// Makes a broken X connection end the program once. Xlib's own handler calls exit() from the
// thread that met the break; when the X server goes away every connection breaks at once (Qt's
// and each of ours on its own thread), and a second exit() running beside the first cuts its
// exit handlers short (the settings' last save among them). A connection of ours waits up to
// kQtLeavesWithin first, since Qt leaves by itself when the server went; then, or at once for
// Qt's own connection, the first thread to get there leaves with exit(1). A later one, or one
// that meets the break while another way out is under way, waits kLeavingGrace for that way out
// to end the program: it may be waiting for this very thread (a window's render thread, the
// hotkey's stop), so the thread then writes the settings (UserDefaults::synchronizeAll) and ends
// the program itself with _Exit(1). Call once on the GUI thread after the application object is
// made (it replaces Qt's handler).
void leaveOnceOnLostConnections();
inline constexpr std::chrono::seconds kQtLeavesWithin {10};
inline constexpr std::chrono::seconds kLeavingGrace {5};

// Marks the program as leaving, at the start of every way out (a quit, the exit handlers, which
// Qt's own exit() on a broken connection runs without asking us): from then on a broken
// connection waits for the end, at most kLeavingGrace, instead of calling exit() beside it,
// except on the thread that marked it, which is the one leaving and must not wait for itself.
// Any thread; the first mark counts.
void markLeaving();

// Whether a connection to the X server `name` (empty: $DISPLAY) can be opened; it is closed at
// once. Any thread.
bool canOpenDisplay(const QString& name);

} // namespace velliper::x11
