#pragma once

#include <QtGlobal>

#include <optional>

namespace velliper::x11 {

// The one table between key codes in the original numbering (platform/KeyCodes.h, what stored
// shortcuts hold) and X keysyms. Keys are matched by the symbol they carry without modifiers, so
// letters and digits follow the keyboard layout's first group; a key whose symbol is not in the
// table has no original code. Pure data, any thread.
struct X11KeyTable
{
    // The keysym of an original key code; nothing for a code without one (the Fn key, Globe).
    static std::optional<unsigned long> keysymForKeyCode(qint64 keyCode);
    // The original key code of a keysym; letters in either case. Nothing for other keysyms.
    static std::optional<qint64> keyCodeForKeysym(unsigned long keysym);
    // Original codes of keys that are not in the table: this offset plus the X keycode, so that
    // they never equal a stored code.
    static constexpr qint64 unmappedKeyCodeBase = 0x10000;
};

} // namespace velliper::x11
