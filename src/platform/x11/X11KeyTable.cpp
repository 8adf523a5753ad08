/*
 * Converts between original key codes and X keysyms, in both directions, by a linear search of one
 * constant array. The order of the entries matters: each search stops at its first match, so the
 * first entry of a code decides which keysym stands for it. Placing an alias ahead of the main
 * entry would change the symbol a stored code resolves to, while an alias after it only widens
 * what keyCodeForKeysym() recognises.
 */
#include "platform/x11/X11KeyTable.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>
#include <array>

namespace velliper::x11 {

namespace {

struct Entry
{
    // 0 is a real code (the A key), so it cannot mean "no key"; the lookups return an empty
    // optional for that.
    qint64 keyCode;
    // Letters are entered in lower case only: keyCodeForKeysym() folds capitals before it
    // searches, so an entry for XK_A would not be found.
    unsigned long keysym;
};

// The first entry of a key code is the keysym it maps to; later entries of the same code are
// other keysyms the same key carries on common layouts.
constexpr std::array kTable {
    // Letters (ANSI positions).
    Entry {0, XK_a},
    Entry {11, XK_b},
    Entry {8, XK_c},
    Entry {2, XK_d},
    Entry {14, XK_e},
    Entry {3, XK_f},
    Entry {5, XK_g},
    Entry {4, XK_h},
    Entry {34, XK_i},
    Entry {38, XK_j},
    Entry {40, XK_k},
    Entry {37, XK_l},
    Entry {46, XK_m},
    Entry {45, XK_n},
    Entry {31, XK_o},
    Entry {35, XK_p},
    Entry {12, XK_q},
    Entry {15, XK_r},
    Entry {1, XK_s},
    Entry {17, XK_t},
    Entry {32, XK_u},
    Entry {9, XK_v},
    Entry {13, XK_w},
    Entry {7, XK_x},
    Entry {16, XK_y},
    Entry {6, XK_z},
    // Digits.
    Entry {29, XK_0},
    Entry {18, XK_1},
    Entry {19, XK_2},
    Entry {20, XK_3},
    Entry {21, XK_4},
    Entry {23, XK_5},
    Entry {22, XK_6},
    Entry {26, XK_7},
    Entry {28, XK_8},
    Entry {25, XK_9},
    // Punctuation.
    Entry {27, XK_minus},
    Entry {24, XK_equal},
    Entry {33, XK_bracketleft},
    Entry {30, XK_bracketright},
    Entry {42, XK_backslash},
    Entry {41, XK_semicolon},
    Entry {39, XK_apostrophe},
    Entry {43, XK_comma},
    Entry {47, XK_period},
    Entry {44, XK_slash},
    Entry {50, XK_grave},
    // Editing and navigation.
    Entry {36, XK_Return},
    Entry {48, XK_Tab},
    Entry {48, XK_ISO_Left_Tab},
    Entry {49, XK_space},
    Entry {51, XK_BackSpace},
    Entry {53, XK_Escape},
    Entry {117, XK_Delete},
    Entry {114, XK_Insert},
    Entry {115, XK_Home},
    Entry {119, XK_End},
    Entry {116, XK_Prior},
    Entry {121, XK_Next},
    Entry {123, XK_Left},
    Entry {124, XK_Right},
    Entry {125, XK_Down},
    Entry {126, XK_Up},
    Entry {110, XK_Menu},
    // Modifiers: left and right keep their own codes.
    Entry {55, XK_Super_L},
    Entry {54, XK_Super_R},
    Entry {56, XK_Shift_L},
    Entry {60, XK_Shift_R},
    Entry {57, XK_Caps_Lock},
    Entry {58, XK_Alt_L},
    Entry {58, XK_Meta_L},
    Entry {61, XK_Alt_R},
    Entry {61, XK_ISO_Level3_Shift},
    Entry {61, XK_Meta_R},
    Entry {59, XK_Control_L},
    Entry {62, XK_Control_R},
    // Function keys.
    Entry {122, XK_F1},
    Entry {120, XK_F2},
    Entry {99, XK_F3},
    Entry {118, XK_F4},
    Entry {96, XK_F5},
    Entry {97, XK_F6},
    Entry {98, XK_F7},
    Entry {100, XK_F8},
    Entry {101, XK_F9},
    Entry {109, XK_F10},
    Entry {103, XK_F11},
    Entry {111, XK_F12},
    Entry {105, XK_F13},
    Entry {107, XK_F14},
    Entry {113, XK_F15},
    Entry {106, XK_F16},
    Entry {64, XK_F17},
    Entry {79, XK_F18},
    Entry {80, XK_F19},
    Entry {90, XK_F20},
    // Keypad.
    Entry {65, XK_KP_Decimal},
    Entry {67, XK_KP_Multiply},
    Entry {69, XK_KP_Add},
    Entry {71, XK_Num_Lock},
    Entry {75, XK_KP_Divide},
    Entry {76, XK_KP_Enter},
    Entry {78, XK_KP_Subtract},
    Entry {81, XK_KP_Equal},
    Entry {82, XK_KP_0},
    Entry {83, XK_KP_1},
    Entry {84, XK_KP_2},
    Entry {85, XK_KP_3},
    Entry {86, XK_KP_4},
    Entry {87, XK_KP_5},
    Entry {88, XK_KP_6},
    Entry {89, XK_KP_7},
    Entry {91, XK_KP_8},
    Entry {92, XK_KP_9},
    // Media keys at their usual positions.
    Entry {74, XF86XK_AudioMute},
    Entry {73, XF86XK_AudioLowerVolume},
    Entry {72, XF86XK_AudioRaiseVolume},
};

} // namespace

std::optional<unsigned long> X11KeyTable::keysymForKeyCode(qint64 keyCode)
{
    // Code 61 has three entries, XK_Alt_R, XK_ISO_Level3_Shift and XK_Meta_R, and gives XK_Alt_R,
    // the first.
    for (const Entry& entry : kTable) {
        if (entry.keyCode == keyCode)
            return entry.keysym;
    }
    return std::nullopt;
}

// Several keysyms may share a code: XK_Tab and XK_ISO_Left_Tab both give 48. Going back from 48
// gives XK_Tab, so a round trip need not return the keysym it began with.
std::optional<qint64> X11KeyTable::keyCodeForKeysym(unsigned long keysym)
{
    // XK_K (0x4b) plus 0x20 becomes XK_k (0x6b), which gives code 40. Only A to Z are folded: a
    // shifted symbol such as XK_exclam stays as it is and finds no entry.
    if (keysym >= XK_A && keysym <= XK_Z)
        keysym += XK_a - XK_A;
    for (const Entry& entry : kTable) {
        if (entry.keysym == keysym)
            return entry.keyCode;
    }
    return std::nullopt;
}

} // namespace velliper::x11
