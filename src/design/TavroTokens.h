#pragma once

// The colour tokens of the design system, in declaration order: the one place they are written.
// TavroTheme's constants and token list and the QML theme's properties are expanded from it.
//
// VELLIPER_TAVRO_TOKENS(ADAPTIVE, FIXED) calls, once per token,
//   ADAPTIVE(name, light, dark, lightAlpha, darkAlpha): 0xRRGGBB and opacity per appearance, or
//   FIXED(name, rgb, alpha): the same colour in both appearances.
// Tokens whose names begin with "light" are adaptive except lightCanvas and lightModalPanel;
// "dark" tokens and the floating capsule's are fixed.

// clang-format off
#define VELLIPER_TAVRO_TOKENS(ADAPTIVE, FIXED)                                                     \
    ADAPTIVE(primaryAccent, 0xF0BD6E, 0x5E8CB8, 1, 1)                                              \
    ADAPTIVE(lightHighlight, 0xFFDCAA, 0x253847, 1, 1)                                             \
    ADAPTIVE(brandDeep, 0xB89270, 0x7FA6C8, 1, 1)                                                  \
    ADAPTIVE(coolSupport, 0x3B4A63, 0xCCCCCC, 1, 1)                                                \
    ADAPTIVE(canvas, 0xFAF9F7, 0x1E1E1E, 1, 1)                                                     \
    ADAPTIVE(subtleFill, 0xF6E7CC, 0x23313B, 1, 1)                                                 \
    ADAPTIVE(mutedFill, 0xF3F2F0, 0x2D2D2D, 1, 1)                                                  \
    /* The floating capsule is always drawn light. */                                              \
    FIXED(floatingCapsuleFill, 0xF6E7CC, 1)                                                        \
    FIXED(floatingCapsulePanel, 0xFFFFFF, 1)                                                       \
    FIXED(floatingCapsuleText, 0x3B4A63, 1)                                                        \
    FIXED(floatingCapsuleIcon, 0xB89270, 1)                                                        \
    FIXED(floatingCapsuleWarningText, 0xC72828, 1)                                                 \
    FIXED(floatingCapsuleStroke, 0xE4D5BF, 1)                                                      \
    FIXED(floatingCapsuleHairline, 0x233047, 0.07)                                                 \
    FIXED(floatingCapsuleButtonFill, 0xFFFFFF, 0.58)                                               \
    FIXED(floatingCapsuleHighlight, 0xFFDCAA, 1)                                                   \
    FIXED(floatingCapsuleShadow, 0x233047, 0.06)                                                   \
    FIXED(floatingCapsuleModalShadow, 0x233047, 0.12)                                              \
    FIXED(floatingCapsuleSpinner, 0xB89270, 1)                                                     \
    FIXED(transparent, 0x000000, 0)                                                                \
    ADAPTIVE(lightSelectedFill, 0xF1EEEB, 0x2A343D, 1, 1)                                          \
    ADAPTIVE(lightProgressTrack, 0xEEECEA, 0x3C3C3C, 1, 0.64)                                      \
    ADAPTIVE(lightDisabledFill, 0xECE8E1, 0x2A2A2A, 1, 0.82)                                       \
    ADAPTIVE(lightPrimaryDisabledFill, 0xE7E1D9, 0x303030, 1, 0.76)                                \
    ADAPTIVE(lightPermissionRowFill, 0xF0EEEC, 0x252526, 1, 1)                                     \
    ADAPTIVE(lightNestedFill, 0xF8F6F1, 0x181818, 1, 1)                                            \
    ADAPTIVE(lightNeutralGlyph, 0x9CA3AF, 0x858585, 1, 1)                                          \
    /* Menu titles are drawn by the widget toolkit, not by QML. */                                 \
    ADAPTIVE(menuText, 0x3B4A63, 0xCCCCCC, 1, 1)                                                   \
    FIXED(lightCanvas, 0xFAF9F7, 1)                                                                \
    FIXED(darkCanvas, 0x1E1E1E, 1)                                                                 \
    ADAPTIVE(lightPanel, 0xFFFFFF, 0x252526, 1, 0.98)                                              \
    FIXED(darkPanel, 0x252526, 0.98)                                                               \
    FIXED(lightModalPanel, 0xF6F5F4, 1)                                                            \
    FIXED(darkModalPanel, 0x2D2D30, 1)                                                             \
    ADAPTIVE(lightKey, 0xFEFFFE, 0x2D2D30, 1, 1)                                                   \
    FIXED(darkKey, 0x2D2D30, 1)                                                                    \
    ADAPTIVE(lightHairline, 0x233047, 0xFFFFFF, 0.07, 0.1)                                         \
    FIXED(darkHairline, 0xFFFFFF, 0.1)                                                             \
    /* Its dark value is not darkStroke. */                                                        \
    ADAPTIVE(lightStroke, 0xE4D5BF, 0x4E789A, 1, 1)                                                \
    FIXED(darkStroke, 0x3C3C3C, 1)                                                                 \
    ADAPTIVE(lightPressed, 0xF6E7CC, 0x2A3D4A, 1, 1)                                               \
    ADAPTIVE(lightPrimaryText, 0x1F2B3D, 0xF5F7FB, 1, 1)                                           \
    FIXED(darkPrimaryText, 0xF5F7FB, 1)                                                            \
    ADAPTIVE(lightSecondaryText, 0x56647C, 0xAFAFAF, 1, 1)                                         \
    FIXED(darkSecondaryText, 0xAFAFAF, 1)                                                          \
    ADAPTIVE(danger, 0x8B2D35, 0xF0B6BD, 1, 1)                                                     \
    ADAPTIVE(lightDestructiveFill, 0xF8ECEC, 0x3F2428, 1, 1)                                       \
    FIXED(darkDestructiveFill, 0x3F2428, 1)                                                        \
    ADAPTIVE(lightDestructiveStroke, 0xE8CACA, 0x6F3A42, 1, 1)                                     \
    FIXED(darkDestructiveStroke, 0x6F3A42, 1)                                                      \
    ADAPTIVE(lightDestructiveText, 0x8B2D35, 0xF0B6BD, 1, 1)                                       \
    FIXED(darkDestructiveText, 0xF0B6BD, 1)                                                        \
    ADAPTIVE(lightEditFill, 0xFFF3DC, 0x253A4B, 1, 1)                                              \
    FIXED(darkEditFill, 0x253A4B, 1)                                                               \
    ADAPTIVE(lightEditStroke, 0xE8CDA7, 0x4E789A, 1, 1)                                            \
    FIXED(darkEditStroke, 0x4E789A, 1)                                                             \
    ADAPTIVE(lightEditText, 0x9E6F49, 0xC6D7E6, 1, 1)                                              \
    FIXED(darkEditText, 0xC6D7E6, 1)                                                               \
    ADAPTIVE(lightScrim, 0x233047, 0x05070C, 0.28, 0.42)                                           \
    FIXED(darkScrim, 0x05070C, 0.42)                                                               \
    FIXED(keyboardDarkAccentFill, 0xE4AF60, 0.3)                                                   \
    FIXED(keyboardDarkAccentText, 0xFFE6C2, 1)                                                     \
    ADAPTIVE(lightCardShadow, 0x233047, 0x05070C, 0.06, 0.28)                                      \
    FIXED(darkCardShadow, 0x05070C, 0.28)                                                          \
    ADAPTIVE(lightModalShadow, 0x233047, 0x05070C, 0.12, 0.44)                                     \
    FIXED(darkModalShadow, 0x05070C, 0.44)
// clang-format on
