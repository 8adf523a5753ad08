#include "design/TavroTheme.h"

#include <array>

namespace velliper {

namespace {

using T = TavroTheme;

#define VELLIPER_TOKEN(name)                                                                       \
    TavroToken                                                                                     \
    {                                                                                              \
#name, T::name                                                                             \
    }

constexpr std::array kTokens {
    VELLIPER_TOKEN(primaryAccent),
    VELLIPER_TOKEN(lightHighlight),
    VELLIPER_TOKEN(brandDeep),
    VELLIPER_TOKEN(coolSupport),
    VELLIPER_TOKEN(macCanvas),
    VELLIPER_TOKEN(macSubtleFill),
    VELLIPER_TOKEN(macMutedFill),
    VELLIPER_TOKEN(macFloatingCapsuleFill),
    VELLIPER_TOKEN(macFloatingCapsulePanel),
    VELLIPER_TOKEN(macFloatingCapsuleText),
    VELLIPER_TOKEN(macFloatingCapsuleIcon),
    VELLIPER_TOKEN(macFloatingCapsuleWarningText),
    VELLIPER_TOKEN(macFloatingCapsuleStroke),
    VELLIPER_TOKEN(macFloatingCapsuleHairline),
    VELLIPER_TOKEN(macFloatingCapsuleButtonFill),
    VELLIPER_TOKEN(macFloatingCapsuleHighlight),
    VELLIPER_TOKEN(macFloatingCapsuleShadow),
    VELLIPER_TOKEN(macFloatingCapsuleModalShadow),
    VELLIPER_TOKEN(macFloatingCapsuleSpinner),
    VELLIPER_TOKEN(transparent),
    VELLIPER_TOKEN(lightSelectedFill),
    VELLIPER_TOKEN(lightProgressTrack),
    VELLIPER_TOKEN(lightDisabledFill),
    VELLIPER_TOKEN(lightPrimaryDisabledFill),
    VELLIPER_TOKEN(lightPermissionRowFill),
    VELLIPER_TOKEN(lightNestedFill),
    VELLIPER_TOKEN(lightNeutralGlyph),
    VELLIPER_TOKEN(macMenuTextNSColor),
    VELLIPER_TOKEN(lightCanvas),
    VELLIPER_TOKEN(darkCanvas),
    VELLIPER_TOKEN(lightPanel),
    VELLIPER_TOKEN(darkPanel),
    VELLIPER_TOKEN(lightModalPanel),
    VELLIPER_TOKEN(darkModalPanel),
    VELLIPER_TOKEN(lightKey),
    VELLIPER_TOKEN(darkKey),
    VELLIPER_TOKEN(lightHairline),
    VELLIPER_TOKEN(darkHairline),
    VELLIPER_TOKEN(lightStroke),
    VELLIPER_TOKEN(darkStroke),
    VELLIPER_TOKEN(lightPressed),
    VELLIPER_TOKEN(lightPrimaryText),
    VELLIPER_TOKEN(darkPrimaryText),
    VELLIPER_TOKEN(lightSecondaryText),
    VELLIPER_TOKEN(darkSecondaryText),
    VELLIPER_TOKEN(danger),
    VELLIPER_TOKEN(lightDestructiveFill),
    VELLIPER_TOKEN(darkDestructiveFill),
    VELLIPER_TOKEN(lightDestructiveStroke),
    VELLIPER_TOKEN(darkDestructiveStroke),
    VELLIPER_TOKEN(lightDestructiveText),
    VELLIPER_TOKEN(darkDestructiveText),
    VELLIPER_TOKEN(lightEditFill),
    VELLIPER_TOKEN(darkEditFill),
    VELLIPER_TOKEN(lightEditStroke),
    VELLIPER_TOKEN(darkEditStroke),
    VELLIPER_TOKEN(lightEditText),
    VELLIPER_TOKEN(darkEditText),
    VELLIPER_TOKEN(lightScrim),
    VELLIPER_TOKEN(darkScrim),
    VELLIPER_TOKEN(keyboardDarkAccentFill),
    VELLIPER_TOKEN(keyboardDarkAccentText),
    VELLIPER_TOKEN(lightCardShadow),
    VELLIPER_TOKEN(darkCardShadow),
    VELLIPER_TOKEN(lightModalShadow),
    VELLIPER_TOKEN(darkModalShadow),
};

#undef VELLIPER_TOKEN

} // namespace

std::span<const TavroToken> TavroTheme::tokens()
{
    return kTokens;
}

TavroColor TavroTheme::destructiveTextEmphasis(TavroColorScheme scheme)
{
    return scheme == TavroColorScheme::Dark ? darkDestructiveText.withOpacity(0.94)
                                            : lightDestructiveText.withOpacity(0.82);
}

TavroControlColors TavroTheme::controlColors(TavroControlRole role, TavroColorScheme scheme,
                                             bool isEnabled)
{
    const bool dark = scheme == TavroColorScheme::Dark;
    // The disabled fills are adaptive tokens: they follow the appearance by themselves.
    switch (role) {
    case TavroControlRole::Primary:
        return {dark ? keyboardDarkAccentText : coolSupport,
                !isEnabled ? lightPrimaryDisabledFill
                           : (dark ? keyboardDarkAccentFill : macSubtleFill),
                dark ? darkStroke : lightStroke};
    case TavroControlRole::Secondary:
        return {dark ? darkSecondaryText : lightSecondaryText,
                !isEnabled ? lightDisabledFill : (dark ? darkKey : lightKey),
                dark ? darkStroke : lightStroke};
    case TavroControlRole::Destructive:
        return {dark ? darkDestructiveText : lightDestructiveText,
                !isEnabled ? lightDisabledFill
                           : (dark ? darkDestructiveFill : lightDestructiveFill),
                dark ? darkDestructiveStroke : lightDestructiveStroke};
    case TavroControlRole::Edit:
        break;
    }
    return {dark ? darkEditText : lightEditText,
            !isEnabled ? lightDisabledFill : (dark ? darkEditFill : lightEditFill),
            dark ? darkEditStroke : lightEditStroke};
}

} // namespace velliper
