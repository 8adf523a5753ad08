#pragma once

#include "design/TavroColor.h"
#include "design/TavroTokens.h"

#include <QObject>

#include <span>

namespace velliper {

namespace TavroControlRoleNamespace {
Q_NAMESPACE
// The colours of a control: what it does, not how it looks.
enum class TavroControlRole { Primary, Secondary, Destructive, Edit };
Q_ENUM_NS(TavroControlRole)
} // namespace TavroControlRoleNamespace
using TavroControlRoleNamespace::TavroControlRole;

struct TavroToken
{
    const char* name;
    TavroColor color;
};

// The three colour choices of a control surface.
struct TavroControlColors
{
    TavroColor foreground;
    TavroColor background;
    TavroColor stroke;
};

// The colour vocabulary of every view, written once in TavroTokens.h. Tokens whose names begin
// with "light" are adaptive (they resolve to their own dark values in the dark appearance), except
// lightCanvas and lightModalPanel; tokens whose names begin with "dark" and the floating-capsule
// palette are fixed.
struct TavroTheme
{
#define VELLIPER_ADAPTIVE(name, light, dark, lightAlpha, darkAlpha)                                \
    static constexpr TavroColor name {light, dark, lightAlpha, darkAlpha};
#define VELLIPER_FIXED(name, rgb, alpha)                                                           \
    static constexpr TavroColor name = TavroColor::fixed(rgb, alpha);
    VELLIPER_TAVRO_TOKENS(VELLIPER_ADAPTIVE, VELLIPER_FIXED)
#undef VELLIPER_ADAPTIVE
#undef VELLIPER_FIXED

    // Every token with its name, in declaration order.
    static std::span<const TavroToken> tokens();

    // The account sheet's emphasised destructive text.
    static TavroColor destructiveTextEmphasis(TavroColorScheme scheme);

    // The control surface's colours for a role. The foreground and the stroke do not depend on
    // `isEnabled`; a disabled control differs by its fill (and its opacity, applied by the view).
    static TavroControlColors controlColors(TavroControlRole role, TavroColorScheme scheme,
                                            bool isEnabled);
};

// The opacity of a whole control while it is disabled.
inline constexpr double kTavroDisabledOpacity = 0.58;

} // namespace velliper
