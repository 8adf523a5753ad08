#pragma once

#include <QStringView>

namespace velliper::x11 {

// Whether a top-level window's class (WM_CLASS: its instance name and class name) is that of a
// terminal emulator, where a typed line break runs the line: the known emulators by name, and
// names ending in "term" or holding "terminal". Case is ignored. Pure.
bool isTerminalWindowClass(QStringView instanceName, QStringView className);

} // namespace velliper::x11
