#pragma once

namespace velliper {

// Corrects what assistive technology reads of Qt Quick items: a disabled item (a save button
// while the form is incomplete) reads as disabled and not focusable, as it is for the keyboard
// (Qt Quick 6.4 reads every item as enabled, and a button as focusable, whatever its `enabled`);
// an item that an open modal covers reads as not showing and not focusable (TavroModalStack).
// Each item's interface is Qt Quick's own with only its state corrected, and reads as invalid once
// Qt has deleted Qt Quick's (items may outlive the application object); a change of `enabled` is
// announced, once. Call once, before the application object is made.
//
// Main thread only; nothing throws.
void installQuickItemAccessibility();

} // namespace velliper
