#pragma once

#include <QString>
#include <QtGlobal>

namespace velliper::x11 {

// The name a PC keyboard prints on a key, for a key code in the original numbering: found
// through the key's X keysym (X11KeyTable), so it is the key the hotkey monitor matches. Letters
// are upper-case ("K"), modifier keys carry their side ("左 Shift", "右 Ctrl"), other keys their
// usual cap ("Space", "Enter", "Esc", "Backspace", "PgUp", "F5", "Num 7"); a code without a
// keysym reads "key" and the decimal code. Pure, any thread.
QString keyDisplayName(qint64 keyCode);

} // namespace velliper::x11
