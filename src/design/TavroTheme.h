#pragma once

#include "design/TavroColor.h"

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

// The colour vocabulary of every view. Tokens whose names begin with "light" are adaptive (they
// resolve to their own dark values in the dark appearance), except lightCanvas and
// lightModalPanel; tokens whose names begin with "dark" and the floating-capsule palette are fixed.
struct TavroTheme
{
    static constexpr TavroColor primaryAccent {0xF0BD6E, 0x5E8CB8};
    static constexpr TavroColor lightHighlight {0xFFDCAA, 0x253847};
    static constexpr TavroColor brandDeep {0xB89270, 0x7FA6C8};
    static constexpr TavroColor coolSupport {0x3B4A63, 0xCCCCCC};
    static constexpr TavroColor macCanvas {0xFAF9F7, 0x1E1E1E};
    static constexpr TavroColor macSubtleFill {0xF6E7CC, 0x23313B};
    static constexpr TavroColor macMutedFill {0xF3F2F0, 0x2D2D2D};

    // The floating capsule is always drawn light.
    static constexpr TavroColor macFloatingCapsuleFill = TavroColor::fixed(0xF6E7CC);
    static constexpr TavroColor macFloatingCapsulePanel = TavroColor::fixed(0xFFFFFF);
    static constexpr TavroColor macFloatingCapsuleText = TavroColor::fixed(0x3B4A63);
    static constexpr TavroColor macFloatingCapsuleIcon = TavroColor::fixed(0xB89270);
    static constexpr TavroColor macFloatingCapsuleWarningText = TavroColor::fixed(0xC72828);
    static constexpr TavroColor macFloatingCapsuleStroke = TavroColor::fixed(0xE4D5BF);
    static constexpr TavroColor macFloatingCapsuleHairline = TavroColor::fixed(0x233047, 0.07);
    static constexpr TavroColor macFloatingCapsuleButtonFill = TavroColor::fixed(0xFFFFFF, 0.58);
    static constexpr TavroColor macFloatingCapsuleHighlight = TavroColor::fixed(0xFFDCAA);
    static constexpr TavroColor macFloatingCapsuleShadow = TavroColor::fixed(0x233047, 0.06);
    static constexpr TavroColor macFloatingCapsuleModalShadow = TavroColor::fixed(0x233047, 0.12);
    static constexpr TavroColor macFloatingCapsuleSpinner = TavroColor::fixed(0xB89270);
    static constexpr TavroColor transparent = TavroColor::fixed(0x000000, 0);

    static constexpr TavroColor lightSelectedFill {0xF1EEEB, 0x2A343D};
    static constexpr TavroColor lightProgressTrack {0xEEECEA, 0x3C3C3C, 1, 0.64};
    static constexpr TavroColor lightDisabledFill {0xECE8E1, 0x2A2A2A, 1, 0.82};
    static constexpr TavroColor lightPrimaryDisabledFill {0xE7E1D9, 0x303030, 1, 0.76};
    static constexpr TavroColor lightPermissionRowFill {0xF0EEEC, 0x252526};
    static constexpr TavroColor lightNestedFill {0xF8F6F1, 0x181818};
    static constexpr TavroColor lightNeutralGlyph {0x9CA3AF, 0x858585};
    // Menu titles are drawn by the widget toolkit, not by QML.
    static constexpr TavroColor macMenuTextNSColor {0x3B4A63, 0xCCCCCC};
    static constexpr TavroColor lightCanvas = TavroColor::fixed(0xFAF9F7);
    static constexpr TavroColor darkCanvas = TavroColor::fixed(0x1E1E1E);
    static constexpr TavroColor lightPanel {0xFFFFFF, 0x252526, 1, 0.98};
    static constexpr TavroColor darkPanel = TavroColor::fixed(0x252526, 0.98);
    static constexpr TavroColor lightModalPanel = TavroColor::fixed(0xF6F5F4);
    static constexpr TavroColor darkModalPanel = TavroColor::fixed(0x2D2D30);
    static constexpr TavroColor lightKey {0xFEFFFE, 0x2D2D30};
    static constexpr TavroColor darkKey = TavroColor::fixed(0x2D2D30);
    static constexpr TavroColor lightHairline {0x233047, 0xFFFFFF, 0.07, 0.1};
    static constexpr TavroColor darkHairline = TavroColor::fixed(0xFFFFFF, 0.1);
    // Its dark value is not darkStroke.
    static constexpr TavroColor lightStroke {0xE4D5BF, 0x4E789A};
    static constexpr TavroColor darkStroke = TavroColor::fixed(0x3C3C3C);
    static constexpr TavroColor lightPressed {0xF6E7CC, 0x2A3D4A};
    static constexpr TavroColor lightPrimaryText {0x1F2B3D, 0xF5F7FB};
    static constexpr TavroColor darkPrimaryText = TavroColor::fixed(0xF5F7FB);
    static constexpr TavroColor lightSecondaryText {0x56647C, 0xAFAFAF};
    static constexpr TavroColor darkSecondaryText = TavroColor::fixed(0xAFAFAF);
    static constexpr TavroColor danger {0x8B2D35, 0xF0B6BD};
    static constexpr TavroColor lightDestructiveFill {0xF8ECEC, 0x3F2428};
    static constexpr TavroColor darkDestructiveFill = TavroColor::fixed(0x3F2428);
    static constexpr TavroColor lightDestructiveStroke {0xE8CACA, 0x6F3A42};
    static constexpr TavroColor darkDestructiveStroke = TavroColor::fixed(0x6F3A42);
    static constexpr TavroColor lightDestructiveText {0x8B2D35, 0xF0B6BD};
    static constexpr TavroColor darkDestructiveText = TavroColor::fixed(0xF0B6BD);
    static constexpr TavroColor lightEditFill {0xFFF3DC, 0x253A4B};
    static constexpr TavroColor darkEditFill = TavroColor::fixed(0x253A4B);
    static constexpr TavroColor lightEditStroke {0xE8CDA7, 0x4E789A};
    static constexpr TavroColor darkEditStroke = TavroColor::fixed(0x4E789A);
    static constexpr TavroColor lightEditText {0x9E6F49, 0xC6D7E6};
    static constexpr TavroColor darkEditText = TavroColor::fixed(0xC6D7E6);
    static constexpr TavroColor lightScrim {0x233047, 0x05070C, 0.28, 0.42};
    static constexpr TavroColor darkScrim = TavroColor::fixed(0x05070C, 0.42);
    static constexpr TavroColor keyboardDarkAccentFill = TavroColor::fixed(0xE4AF60, 0.3);
    static constexpr TavroColor keyboardDarkAccentText = TavroColor::fixed(0xFFE6C2);
    static constexpr TavroColor lightCardShadow {0x233047, 0x05070C, 0.06, 0.28};
    static constexpr TavroColor darkCardShadow = TavroColor::fixed(0x05070C, 0.28);
    static constexpr TavroColor lightModalShadow {0x233047, 0x05070C, 0.12, 0.44};
    static constexpr TavroColor darkModalShadow = TavroColor::fixed(0x05070C, 0.44);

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
