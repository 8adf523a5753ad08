#pragma once

#include "platform/atspi/AtspiConnection.h"

// Searches of the desktop's tree when no focus event has named an element. Call on the
// connection's thread.
namespace velliper::atspi {

// The focused element below `root`, breadth first within the search limits.
GObjectPtr<AtspiAccessible> findFocusedBelow(AtspiAccessible* root);

// The first window with the active state among the applications on the bus.
GObjectPtr<AtspiAccessible> findActiveWindow();

} // namespace velliper::atspi
