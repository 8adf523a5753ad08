#pragma once

namespace velliper {

// Makes the application's object on the accessibility bus list the popup menus that are open
// (the tray menu) beside its windows: Qt leaves popups out, so assistive technology that reads
// the application's tree never met the menu and its items. Call once, before the application
// object is made (Qt keeps the first object it made for the application).
//
// Main thread only; nothing throws.
void installAccessibleApplication();

} // namespace velliper
