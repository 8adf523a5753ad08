#pragma once

#include <QMargins>

#include <chrono>
#include <optional>

class QWindow;

namespace velliper::x11 {

// The frame that the window manager will draw around `window` (left, top, right and bottom, in
// the X server's pixels), asked before the window is first mapped (_NET_REQUEST_FRAME_EXTENTS)
// and waited for at most `wait`, so that the window and its frame can be made to fit the screen
// from the start. Creates the platform window. None without a window manager that says it takes
// such requests (_NET_SUPPORTED), when it gave no answer in time, and outside an X11 session.
// Main thread only (Qt's own connection); holds the thread up to `wait`.
std::optional<QMargins> requestFrameExtents(QWindow& window, std::chrono::milliseconds wait);

} // namespace velliper::x11
