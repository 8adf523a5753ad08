/*
 * Translates each X keycode into an original code by asking XKB for its keysyms and looking them
 * up in X11KeyTable. The session variant runs the same scan over a connection that lives only for
 * that call.
 */
#include "platform/x11/X11Keymap.h"

#include "platform/x11/X11Display.h"
#include "platform/x11/X11KeyTable.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace velliper::x11 {

KeymapOriginalCodes keymapOriginalCodes(_XDisplay* display)
{
    KeymapOriginalCodes codes;
    // The fallback is filled in for every entry first, so a keycode outside the server's range
    // still has a value.
    for (int code = 0; code < int(codes.size()); ++code)
        codes[code] = X11KeyTable::unmappedKeyCodeBase + code;
    int minCode = 0, maxCode = 0;
    XDisplayKeycodes(display, &minCode, &maxCode);
    for (int code = minCode; code <= maxCode && code < int(codes.size()); ++code) {
        bool found = false;
        // Both levels of one group are tried before the next group, and the first table match
        // wins.
        for (int group = 0; group < 4 && !found; ++group) {
            for (int level = 0; level < 2 && !found; ++level) {
                const KeySym keysym = XkbKeycodeToKeysym(display, ::KeyCode(code), group, level);
                if (keysym == NoSymbol)
                    continue;
                if (const auto mapped = X11KeyTable::keyCodeForKeysym(keysym)) {
                    codes[code] = *mapped;
                    found = true;
                }
            }
        }
    }
    return codes;
}

std::optional<KeymapOriginalCodes> sessionKeymapOriginalCodes()
{
    const UniqueDisplay display(XOpenDisplay(nullptr));
    if (!display)
        return std::nullopt;
    return keymapOriginalCodes(display.get());
}

} // namespace velliper::x11
