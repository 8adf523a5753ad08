/*
 * Turns a key code into the text shown for that key, by way of its X keysym. The cases run from
 * special to general: the fixed names first, then function keys, the keypad and at last printable
 * ASCII, which is upper-cased. The fixed names have to come before the ASCII case, because
 * XK_space (0x20) lies in its range and would otherwise read as a blank.
 */
#include "platform/x11/X11KeyNames.h"

#include "platform/x11/X11KeyTable.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>
#include <array>

using namespace Qt::StringLiterals;

namespace velliper::x11 {

namespace {

struct KeysymName
{
    unsigned long keysym;
    const char16_t* name;
};

// Keys whose cap is not their character. Arrows by their glyphs, as printed on the keys.
constexpr std::array kNames {
    KeysymName {XK_space, u"Space"},
    KeysymName {XK_Return, u"Enter"},
    KeysymName {XK_Tab, u"Tab"},
    KeysymName {XK_BackSpace, u"Backspace"},
    KeysymName {XK_Escape, u"Esc"},
    KeysymName {XK_Delete, u"Delete"},
    KeysymName {XK_Insert, u"Insert"},
    KeysymName {XK_Home, u"Home"},
    KeysymName {XK_End, u"End"},
    KeysymName {XK_Prior, u"PgUp"},
    KeysymName {XK_Next, u"PgDn"},
    KeysymName {XK_Left, u"←"},
    KeysymName {XK_Right, u"→"},
    KeysymName {XK_Up, u"↑"},
    KeysymName {XK_Down, u"↓"},
    KeysymName {XK_Menu, u"Menu"},
    KeysymName {XK_Shift_L, u"左 Shift"},
    KeysymName {XK_Shift_R, u"右 Shift"},
    KeysymName {XK_Control_L, u"左 Ctrl"},
    KeysymName {XK_Control_R, u"右 Ctrl"},
    KeysymName {XK_Alt_L, u"左 Alt"},
    KeysymName {XK_Alt_R, u"右 Alt"},
    KeysymName {XK_Super_L, u"左 Super"},
    KeysymName {XK_Super_R, u"右 Super"},
    KeysymName {XK_Caps_Lock, u"Caps Lock"},
    KeysymName {XK_Num_Lock, u"Num Lock"},
    KeysymName {XK_KP_Enter, u"Num Enter"},
    KeysymName {XF86XK_AudioMute, u"静音"},
    KeysymName {XF86XK_AudioLowerVolume, u"音量-"},
    KeysymName {XF86XK_AudioRaiseVolume, u"音量+"},
};

// The keypad's characters: their keysyms run in the order of the ASCII characters they type.
constexpr unsigned long kKeypadFirst = XK_KP_Multiply;
constexpr unsigned long kKeypadLast = XK_KP_9;

} // namespace

QString keyDisplayName(qint64 keyCode)
{
    const auto keysym = X11KeyTable::keysymForKeyCode(keyCode);
    // A code without a keysym keeps its number: 63 reads "key63".
    if (!keysym)
        return u"key"_s + QString::number(keyCode);
    for (const KeysymName& entry : kNames) {
        if (entry.keysym == *keysym)
            return QString::fromUtf16(entry.name);
    }
    // The function keysyms are consecutive: XK_F5 - XK_F1 + 1 gives 5, so "F5".
    if (*keysym >= XK_F1 && *keysym <= XK_F35)
        return u"F"_s + QString::number(*keysym - XK_F1 + 1);
    // Tested apart because XK_KP_Equal lies above XK_KP_9, outside the range below.
    if (*keysym == XK_KP_Equal)
        return u"Num ="_s;
    // XK_KP_7 is 7 above XK_KP_0 and gives '7'. XK_KP_Multiply is 6 below it: the unsigned
    // difference wraps, and adding '0' (0x30) wraps it back to 0x2a, '*'.
    if (*keysym >= kKeypadFirst && *keysym <= kKeypadLast)
        return u"Num "_s + QChar(char16_t(*keysym - XK_KP_0 + u'0'));
    // Latin-1 keysyms are their characters: letters, digits, punctuation.
    if (*keysym >= 0x20 && *keysym <= 0x7e)
        return QString(QChar(char16_t(*keysym))).toUpper();
    return u"key"_s + QString::number(keyCode);
}

} // namespace velliper::x11
