#pragma once

#include "platform/atspi/AtspiConnection.h"

// Searches of the desktop's tree when no focus event has named an element. Call on the
// connection's thread.
namespace velliper::atspi {

// The focused element with the state set that says so (the set is kept: callers need more of
// its states, and each read of it is a request to the application).
struct FocusedObject
{
    GObjectPtr<AtspiAccessible> object;
    GObjectPtr<AtspiStateSet> states;
};
// The element the focus events named when it still has the focus, else the focused element of
// the active window; no object when there is none.
FocusedObject findFocused();

// The focused element below `root`, breadth first within the search limits.
GObjectPtr<AtspiAccessible> findFocusedBelow(AtspiAccessible* root);

// The first window with the active state among the applications on the bus.
GObjectPtr<AtspiAccessible> findActiveWindow();

} // namespace velliper::atspi
