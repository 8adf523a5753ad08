// The key table and the key bookkeeping of the X11 layer, without an X server.
#include "platform/KeyCodes.h"
#include "platform/x11/X11KeyState.h"
#include "platform/x11/X11KeyTable.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

namespace velliper::x11 {
namespace {

// Goes from key code to keysym and back. Two codes sharing one keysym would fail here, since the
// way back can return only one of them.
TEST(X11KeyTableTest, EveryNamedKeyHasAKeysymThatMapsBack)
{
    // Every key of the original key-name table (letters, digits, space, return, esc, tab,
    // delete and the modifiers) can be found on the keyboard.
    const std::vector<qint64> named {
        0,  11, 8,  2,  14, 3,  5,  4,  34, 38, 40, 37, 46, 45, 31, 35, 12, // a-q
        15, 1,  17, 32, 9,  13, 7,  16, 6, // r-z
        29, 18, 19, 20, 21, 23, 22, 26, 28, 25, // 0-9
        49, 36, 53, 48, 51, 56, 60, 58, 61, 55, 54, 59, 62,
    };
    // 26 letters, 10 digits and 13 other keys; guards against an entry lost while editing the
    // list.
    ASSERT_EQ(named.size(), 49u);
    for (qint64 code : named) {
        const auto keysym = X11KeyTable::keysymForKeyCode(code);
        // Has to be an assertion, as the next line dereferences the optional.
        ASSERT_TRUE(keysym.has_value()) << "key code " << code;
        EXPECT_EQ(X11KeyTable::keyCodeForKeysym(*keysym), code) << "key code " << code;
    }
}

// One row of the keysym table. An empty keyCode means that the keysym must not map to any key.
struct KeysymCase
{
    unsigned long keysym;
    std::optional<qint64> keyCode;
};

class X11KeysymTable : public ::testing::TestWithParam<KeysymCase>
{
};

// Compares optionals, so key code 0 (the letter a) stays distinct from no key code at all.
TEST_P(X11KeysymTable, MapsToOriginalCode)
{
    EXPECT_EQ(X11KeyTable::keyCodeForKeysym(GetParam().keysym), GetParam().keyCode);
}

// Both cases of a letter give the same key: XK_k and XK_K are 40. XK_ISO_Left_Tab, which X
// commonly sends for shift+tab, must still be the tab key, 48. Letters outside the table give no
// code rather than a nearby one.
INSTANTIATE_TEST_SUITE_P(Keysyms, X11KeysymTable,
                         ::testing::Values(KeysymCase {XK_k, 40}, KeysymCase {XK_K, 40},
                                           KeysymCase {XK_a, 0}, KeysymCase {XK_Z, 6},
                                           KeysymCase {XK_0, 29}, KeysymCase {XK_Escape, 53},
                                           KeysymCase {XK_Control_R, KeyCode::rightControl},
                                           KeysymCase {XK_Control_L, KeyCode::leftControl},
                                           KeysymCase {XK_Shift_L, KeyCode::leftShift},
                                           KeysymCase {XK_Shift_R, KeyCode::rightShift},
                                           KeysymCase {XK_ISO_Level3_Shift, KeyCode::rightOption},
                                           KeysymCase {XK_Super_L, KeyCode::leftCommand},
                                           KeysymCase {XK_ISO_Left_Tab, 48},
                                           KeysymCase {XK_F1, 122},
                                           KeysymCase {XK_Cyrillic_ka, std::nullopt},
                                           KeysymCase {0x1004e2d /* U+4E2D */, std::nullopt}));

// These two codes cannot be looked up on an X keyboard. In the key state tests below, function is
// reported through the dictation key instead.
TEST(X11KeyTableTest, FnAndGlobeHaveNoKeysym)
{
    EXPECT_FALSE(X11KeyTable::keysymForKeyCode(KeyCode::function));
    EXPECT_FALSE(X11KeyTable::keysymForKeyCode(KeyCode::globe));
}

// X keycodes of a PC keyboard under the usual evdev numbering.
constexpr int kControlR = 105;
constexpr int kControlL = 37;
constexpr int kShiftL = 50;
constexpr int kShiftR = 62;
constexpr int kAltR = 108;
constexpr int kK = 45;
// Left out of SetUp on purpose for the tests, so the state has no stored code for it.
constexpr int kUnmapped = 200;

// Each test gets a fresh state with the keycodes above tied to their key codes. No dictation key
// is set here, so tests that don't choose one run with the default, right control.
class X11KeyStateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        state.setOriginalCode(kControlR, KeyCode::rightControl);
        state.setOriginalCode(kControlL, KeyCode::leftControl);
        state.setOriginalCode(kShiftL, KeyCode::leftShift);
        state.setOriginalCode(kShiftR, KeyCode::rightShift);
        state.setOriginalCode(kAltR, KeyCode::rightOption);
        state.setOriginalCode(kK, 40);
    }

    X11KeyState state;
};

using Type = GlobalKeyEvent::Type;

// Follows one overlapping sequence in which each event carries the flags as they stand after the
// change, so the order of the calls matters.
TEST_F(X11KeyStateTest, DictationKeyPlaysFnAndModifiersCarryTheirSides)
{
    // Right control shows up as the function key, with the function bit and without any control
    // bit.
    EXPECT_EQ(state.press(kControlR),
              (GlobalKeyEvent {Type::FlagsChanged, KeyCode::function, KeyFlag::function}));
    EXPECT_EQ(state.press(kShiftL),
              (GlobalKeyEvent {Type::FlagsChanged, KeyCode::leftShift,
                               KeyFlag::function | KeyFlag::shift | KeyFlag::leftShiftKey}));
    EXPECT_EQ(state.press(kK),
              (GlobalKeyEvent {Type::KeyDown, 40,
                               KeyFlag::function | KeyFlag::shift | KeyFlag::leftShiftKey}));
    // A repeat is a KeyDown with the same flags, told apart from the first press by the last
    // field.
    EXPECT_EQ(state.repeat(kK),
              (GlobalKeyEvent {Type::KeyDown, 40,
                               KeyFlag::function | KeyFlag::shift | KeyFlag::leftShiftKey, true}));
    // Clears just the function bit: shift is still held and its two bits stay, even though K is
    // down as well.
    EXPECT_EQ(state.release(kControlR),
              (GlobalKeyEvent {Type::FlagsChanged, KeyCode::function,
                               KeyFlag::shift | KeyFlag::leftShiftKey}));
    EXPECT_EQ(state.release(kK),
              (GlobalKeyEvent {Type::KeyUp, 40, KeyFlag::shift | KeyFlag::leftShiftKey}));
    EXPECT_EQ(state.release(kShiftL), (GlobalKeyEvent {Type::FlagsChanged, KeyCode::leftShift, 0}));
    // All keys are up again, so no bit may be left behind.
    EXPECT_EQ(state.flags(), 0u);
}

// A modifier sets two bits, a general one and one for its side. The second press adds its pair to
// the first, as control is still held.
TEST_F(X11KeyStateTest, LeftControlIsControlAndRightShiftHasItsOwnBit)
{
    EXPECT_EQ(state.press(kControlL)->flags, KeyFlag::control | KeyFlag::leftControlKey);
    EXPECT_EQ(state.press(kShiftR)->flags,
              KeyFlag::control | KeyFlag::leftControlKey | KeyFlag::shift | KeyFlag::rightShiftKey);
}

// A second press without a release, or a second release, gives no event.
TEST_F(X11KeyStateTest, EachTransitionIsReportedOnce)
{
    EXPECT_TRUE(state.press(kK));
    EXPECT_FALSE(state.press(kK));
    EXPECT_TRUE(state.release(kK));
    EXPECT_FALSE(state.release(kK));
    EXPECT_FALSE(state.repeat(kK)) << "a key that is up does not repeat";
    ASSERT_TRUE(state.press(kShiftL));
    EXPECT_FALSE(state.repeat(kShiftL)) << "modifiers do not repeat";
    EXPECT_FALSE(state.press(-1));
    // Valid X keycodes run from 0 to keycodeCount - 1; a number outside that range yields no event
    // instead of reaching the bookkeeping.
    EXPECT_FALSE(state.press(X11KeyState::keycodeCount));
}

TEST_F(X11KeyStateTest, AnotherDictationKeyTurnsRightControlBackIntoControl)
{
    // Set before any key goes down, so each press below is already judged by the new role.
    state.setDictationKeyCode(KeyCode::rightOption);
    EXPECT_EQ(state.press(kControlR),
              (GlobalKeyEvent {Type::FlagsChanged, KeyCode::rightControl,
                               KeyFlag::control | KeyFlag::rightControlKey}));
    // Right option now carries the function bit and sets no option bit. The control bits remain
    // from the key still held.
    EXPECT_EQ(state.press(kAltR),
              (GlobalKeyEvent {Type::FlagsChanged, KeyCode::function,
                               KeyFlag::control | KeyFlag::rightControlKey | KeyFlag::function}));
}

// A key without a stored code is still reported, under the base plus its X keycode (here the base
// plus 200), so it can't be mistaken for a key in the table.
TEST_F(X11KeyStateTest, UnmappedKeysNeverCarryAStoredCode)
{
    const auto event = state.press(kUnmapped);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->type, Type::KeyDown);
    EXPECT_EQ(event->keyCode, X11KeyTable::unmappedKeyCodeBase + kUnmapped);
}

// The bitset is indexed by X keycode. Taking it over rebuilds the flags from the held keys, here
// right control as function.
TEST_F(X11KeyStateTest, KeysDownAtStartAreTakenOver)
{
    std::bitset<X11KeyState::keycodeCount> down;
    down.set(kControlR);
    state.resetDownKeys(down);
    EXPECT_EQ(state.flags(), KeyFlag::function);
    // The key already counts as down, so its press is no transition, while its release is one and
    // clears the flag.
    EXPECT_FALSE(state.press(kControlR));
    EXPECT_EQ(state.release(kControlR)->flags, 0u);
}

} // namespace
} // namespace velliper::x11
