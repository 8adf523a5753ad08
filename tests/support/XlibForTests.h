#pragma once

// Xlib for test files: included before GoogleTest (project headers come first), with the macros
// that clash with GoogleTest's own names (None, Bool) replaced by a constant and a type.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>

#ifdef None
#undef None
inline constexpr unsigned long XNone = 0L;
#endif
#ifdef Bool
#undef Bool
using XBool = int;
#endif
