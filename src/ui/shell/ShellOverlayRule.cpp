/*
 * Picks at most one overlay from the flags, testing sign-in first, so missing permissions play no
 * part until a user is signed in.
 */
#include "ui/shell/ShellOverlayRule.h"

namespace velliper {

AccountOverlay accountOverlay(const ShellOverlayInputs& inputs)
{
    if (!inputs.isSignedIn)
        return inputs.loginOverlayDismissed ? AccountOverlay::None : AccountOverlay::SignIn;
    const bool permissionMissing = !(inputs.micGranted && inputs.accessibilityGranted);
    if (permissionMissing && !inputs.permissionsOverlayDismissed)
        return AccountOverlay::Permissions;
    return AccountOverlay::None;
}

} // namespace velliper
