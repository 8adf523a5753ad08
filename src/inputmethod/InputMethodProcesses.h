#pragma once

#include <sys/types.h>
#include <vector>

namespace velliper {

// Processes of this user whose executable lies inside the installed input-method bundle.
std::vector<pid_t> runningInputMethodProcesses();

// Asks them to end, and kills those still running after a grace period.
void terminateRunningInputMethodProcesses();

} // namespace velliper
