#pragma once

#include <chrono>

namespace velliper {

// Time limits of a streaming session; tests shorten them.
struct ASRStreamingTimeouts
{
    std::chrono::milliseconds open {3000}; // per opening attempt
    std::chrono::milliseconds ready {7000}; // from the open to the first message
    std::chrono::milliseconds final {25000}; // from the finish message to the final text
    // Audio waiting in the socket with none of it taken by the peer for this long fails the
    // session with a time-out: a peer that stopped reading would otherwise hold it until TCP
    // gives up.
    std::chrono::milliseconds stall {10000};
};

} // namespace velliper
