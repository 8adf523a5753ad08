#pragma once

#include <functional>

namespace velliper {

// Process-wide caches register a reset here; the test harness runs them between test cases so
// that each case starts from its own HOME without stale state.
void registerTestReset(std::function<void()> reset);
void runTestResets();

} // namespace velliper
