#pragma once

#include <functional>

namespace velliper {

// Process-wide caches register a reset here; the test harness runs them between test cases so
// that each case starts from its own HOME without stale state.
void registerTestReset(std::function<void()> reset);
// Background work that may still write into those caches (queued recordings, coalesced saves)
// registers a drain: every drain runs to its end before the first reset.
void registerTestDrain(std::function<void()> drain);
// Runs the drains, then the resets.
void runTestResets();

} // namespace velliper
