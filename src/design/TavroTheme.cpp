/*
 * Chooses token colours for control surfaces and for emphasised destructive text, and exposes the
 * whole token list with names. It keeps no mutable state: results depend only on the arguments and
 * on constants expanded from the token macro.
 */
#include "design/TavroTheme.h"

namespace velliper {

namespace {

// Serves both token kinds, since the variadic part swallows their differing values: darkKey
// becomes {"darkKey", TavroTheme::darkKey}.
#define VELLIPER_TOKEN(name, ...) TavroToken {#name, TavroTheme::name},
constexpr TavroToken kTokens[] = {VELLIPER_TAVRO_TOKENS(VELLIPER_TOKEN, VELLIPER_TOKEN)};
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
        // Values are in the order foreground, background, stroke. The enabled state is tested
        // before the scheme, so a disabled fill has no dark branch: lightPrimaryDisabledFill
        // itself carries 0x303030 at 0.76 for dark.
        return {dark ? keyboardDarkAccentText : coolSupport,
                !isEnabled ? lightPrimaryDisabledFill
                           : (dark ? keyboardDarkAccentFill : subtleFill),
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
    // Edit leaves the switch for the shared return below, so every path returns a value.
    case TavroControlRole::Edit:
        break;
    }
    return {dark ? darkEditText : lightEditText,
            !isEnabled ? lightDisabledFill : (dark ? darkEditFill : lightEditFill),
            dark ? darkEditStroke : lightEditStroke};
}

} // namespace velliper
