#pragma once

namespace velliper {

// Which of the two mutually exclusive window overlays lies on top: the sign-in overlay while
// signed out (until closed), else the permission screen while signed in with a permission
// missing (until closed). Signed out with the sign-in overlay closed shows neither.
enum class AccountOverlay { None, SignIn, Permissions };

struct ShellOverlayInputs
{
    bool isSignedIn = false;
    bool loginOverlayDismissed = false;
    bool micGranted = false;
    bool accessibilityGranted = false;
    bool permissionsOverlayDismissed = false;
};

AccountOverlay accountOverlay(const ShellOverlayInputs& inputs);

} // namespace velliper
