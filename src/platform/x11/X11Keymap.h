#pragma once

#include <QtGlobal>

#include <array>
#include <optional>

// Xlib's display type, without Xlib's macros in every file that holds a connection.
struct _XDisplay;

namespace velliper::x11 {

// The original code (X11KeyTable) of every X keycode 0-255 of a keyboard map: a keycode is
// matched by the plain symbol of its first group, else of any group (a layout without Latin
// letters in its first group still finds k); keycodes without a table symbol get
// X11KeyTable::unmappedKeyCodeBase plus the keycode. The hook and the shortcut capture use the
// same rule, so a recorded shortcut is what the hook later sees.
using KeymapOriginalCodes = std::array<qint64, 256>;

// Of the keyboard map of `display`'s server; the calling thread owns the connection.
KeymapOriginalCodes keymapOriginalCodes(_XDisplay* display);

// Of the session's X server ($DISPLAY), through a short-lived connection of its own; nothing
// without an X session. Any thread.
std::optional<KeymapOriginalCodes> sessionKeymapOriginalCodes();

} // namespace velliper::x11
