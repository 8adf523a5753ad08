#pragma once

#include "platform/AccessibilityBackend.h"
#include "platform/atspi/AtspiConnection.h"

#include <QString>

#include <optional>
#include <vector>

// Reads of one element through the shared connection. Call them on the connection's thread.
namespace velliper::atspi {

// Bounds on what one call walks, so that a huge or cyclic tree cannot stall the caller.
inline constexpr int kMaxChildren = 512;
inline constexpr int kMaxAncestors = 64;

inline AtspiConnection& connection()
{
    return AtspiConnection::shared();
}

// Takes ownership of a string libatspi returned.
QString takeUtf8(gchar* text);

std::optional<AtspiRole> roleOf(AtspiAccessible* object);
GObjectPtr<AtspiStateSet> statesOf(AtspiAccessible* object); // nothing for a hung application
bool hasState(AtspiStateSet* states, AtspiStateType state);
bool isPassword(AtspiAccessible* object);
AccessibleRole accessibleRole(AtspiRole role, bool multiLine);

// The interfaces an element implements (libatspi caches the list per element).
struct Interfaces
{
    bool text = false;
    bool editableText = false;
    bool table = false;
};
Interfaces interfacesOf(AtspiAccessible* object);

std::vector<GObjectPtr<AtspiAccessible>> childObjects(AtspiAccessible* object, int limit);

} // namespace velliper::atspi
