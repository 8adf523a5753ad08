#pragma once

#include <chrono>

namespace velliper {

// Seconds with fractions: time-outs, delays and intervals given in seconds where whole
// milliseconds are too coarse or the value comes from a table of seconds.
using Seconds = std::chrono::duration<double>;

} // namespace velliper
