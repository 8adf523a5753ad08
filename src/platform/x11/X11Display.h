#pragma once

#include "foundation/UniqueHandle.h"

#include <QString>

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

// Whether a connection to the X server `name` (empty: $DISPLAY) can be opened; it is closed at
// once. Any thread.
bool canOpenDisplay(const QString& name);

} // namespace velliper::x11
