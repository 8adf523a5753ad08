#pragma once

#include <chrono>
#include <functional>

namespace velliper {

// Runs `work` on the calling thread (not the main thread) while the main thread dispatches
// nothing: it is held inside one of its own event deliveries until `work` returns. GLib sources
// that the main thread's loop runs can then be changed from this thread without racing its
// dispatch of them. When `mainThreadWaits()` says the main thread is blocked waiting on the
// caller, it dispatches nothing anyway and `work` runs at once; when the main thread runs no
// event loop within `patience`, `work` runs then. Returns whether the main thread was held.
bool runWhileMainThreadHeld(const std::function<void()>& work,
                            const std::function<bool()>& mainThreadWaits,
                            std::chrono::milliseconds patience);

} // namespace velliper
