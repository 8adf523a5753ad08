#pragma once

#include <QString>

#include <functional>

namespace velliper::test {

// The private folders of the running test case (empty outside a test case).
QString currentHome();
// The test executable's own scratch folder that outlives single cases (for child processes).
QString sharedScratch();

// Runs the Qt event loop until `done` returns true or `timeoutMs` passes; returns done().
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000);
// Runs the event loop for `ms` milliseconds.
void spinEventLoop(int ms);

} // namespace velliper::test
