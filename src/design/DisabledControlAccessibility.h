#pragma once

namespace velliper {

// Makes a disabled button (any Qt Quick Controls button, check box or switch) read as disabled
// and not focusable on the accessibility bus, as it is for the keyboard: Qt Quick 6.4 reports
// every button enabled and focusable whatever its `enabled`, so a screen reader offers a save
// that does nothing. Each button's interface is Qt's own, with only the state corrected, and a
// change of `enabled` is announced. Call once, before any window is shown.
//
// Main thread only; nothing throws.
void installDisabledControlAccessibility();

} // namespace velliper
