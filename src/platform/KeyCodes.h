#pragma once

#include <QtGlobal>

namespace velliper {

// Key codes in the original numbering (positions of an ANSI keyboard), the numbering that stored
// shortcuts and the hotkey monitor use on every platform. The desktop layer translates its own
// key events into these (platform/x11/X11KeyTable).
namespace KeyCode {
inline constexpr qint64 returnKey = 36;
inline constexpr qint64 tab = 48;
inline constexpr qint64 space = 49;
inline constexpr qint64 deleteKey = 51;
inline constexpr qint64 escape = 53;
inline constexpr qint64 rightCommand = 54;
inline constexpr qint64 leftCommand = 55;
inline constexpr qint64 leftShift = 56;
inline constexpr qint64 capsLock = 57;
inline constexpr qint64 leftOption = 58;
inline constexpr qint64 leftControl = 59;
inline constexpr qint64 rightShift = 60;
inline constexpr qint64 rightOption = 61;
inline constexpr qint64 rightControl = 62;
// The Fn role: here the configurable dictation key.
inline constexpr qint64 function = 63;
inline constexpr qint64 globe = 179;

// The keys whose presses change modifier flags (they arrive as flag changes, not key downs).
constexpr bool isModifier(qint64 code)
{
    return code >= rightCommand && code <= function;
}
} // namespace KeyCode

// Modifier flags of a key event in the original bit layout: the device-independent bits that
// shortcuts store, and the device-dependent bits that say which of the left and right keys is
// down.
namespace KeyFlag {
inline constexpr quint64 alphaShift = 0x10000;
inline constexpr quint64 shift = 0x20000;
inline constexpr quint64 control = 0x40000;
inline constexpr quint64 option = 0x80000;
inline constexpr quint64 command = 0x100000;
inline constexpr quint64 numericPad = 0x200000;
inline constexpr quint64 function = 0x800000;

inline constexpr quint64 leftControlKey = 0x1;
inline constexpr quint64 leftShiftKey = 0x2;
inline constexpr quint64 rightShiftKey = 0x4;
inline constexpr quint64 leftCommandKey = 0x8;
inline constexpr quint64 rightCommandKey = 0x10;
inline constexpr quint64 leftOptionKey = 0x20;
inline constexpr quint64 rightOptionKey = 0x40;
inline constexpr quint64 rightControlKey = 0x2000;
} // namespace KeyFlag

} // namespace velliper
