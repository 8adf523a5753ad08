// The recording shortcuts as a PC keyboard names them: the dictation key's cap in the Fn role,
// "Ctrl", "Alt", "Shift" and "Super" for the modifiers, and the main keys as printed on them. The
// stored codes keep the original numbering.
#include "ui/workbench/ShortcutKeyNames.h"

#include "platform/KeyCodes.h"
#include "support/NamedCases.h"
#include "support/PrintQString.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace velliper {
namespace {

// The inner braces of a row fill the NamedCase base, followed by the code and the expected cap.
struct KeyNameCase : test::NamedCase
{
    qint64 keyCode;
    QString capName;
};

using KeyNames = ::testing::TestWithParam<KeyNameCase>;

// keyName() needs no dictation key, as it names a physical key and not the role a key plays.
TEST_P(KeyNames, NameTheKeyAsPrintedOnIt)
{
    EXPECT_EQ(ShortcutKeyNames::keyName(GetParam().keyCode), GetParam().capName);
}

// Keys that exist twice must keep different names: the modifiers carry 左 (left) or 右 (right), and
// the keypad carries "Num", so code 76 is "Num Enter" and the main key "Enter". A code without a
// name falls back to "key" and its decimal value: 0x10000 + 200 gives key65736, and -5 gives
// key-5. The Fn role falls back too, since its cap depends on the chosen dictation key.
INSTANTIATE_TEST_SUITE_P(
    Table, KeyNames,
    ::testing::Values(
        KeyNameCase {{"LetterA"}, 0, u"A"_s}, KeyNameCase {{"LetterK"}, 40, u"K"_s},
        KeyNameCase {{"LetterZ"}, 6, u"Z"_s}, KeyNameCase {{"Digit0"}, 29, u"0"_s},
        KeyNameCase {{"Digit9"}, 25, u"9"_s}, KeyNameCase {{"Minus"}, 27, u"-"_s},
        KeyNameCase {{"Grave"}, 50, u"`"_s}, KeyNameCase {{"Slash"}, 44, u"/"_s},
        KeyNameCase {{"Space"}, KeyCode::space, u"Space"_s},
        KeyNameCase {{"Return"}, KeyCode::returnKey, u"Enter"_s},
        KeyNameCase {{"Escape"}, KeyCode::escape, u"Esc"_s},
        KeyNameCase {{"Tab"}, KeyCode::tab, u"Tab"_s},
        // The original "delete" key (51) is Backspace on a PC keyboard.
        KeyNameCase {{"BackSpace"}, KeyCode::deleteKey, u"Backspace"_s},
        KeyNameCase {{"ForwardDelete"}, 117, u"Delete"_s}, KeyNameCase {{"PageUp"}, 116, u"PgUp"_s},
        KeyNameCase {{"LeftArrow"}, 123, u"←"_s}, KeyNameCase {{"UpArrow"}, 126, u"↑"_s},
        KeyNameCase {{"LeftShift"}, KeyCode::leftShift, u"左 Shift"_s},
        KeyNameCase {{"RightShift"}, KeyCode::rightShift, u"右 Shift"_s},
        KeyNameCase {{"LeftControl"}, KeyCode::leftControl, u"左 Ctrl"_s},
        KeyNameCase {{"RightControl"}, KeyCode::rightControl, u"右 Ctrl"_s},
        KeyNameCase {{"LeftAlt"}, KeyCode::leftOption, u"左 Alt"_s},
        KeyNameCase {{"RightAlt"}, KeyCode::rightOption, u"右 Alt"_s},
        KeyNameCase {{"LeftSuper"}, KeyCode::leftCommand, u"左 Super"_s},
        KeyNameCase {{"RightSuper"}, KeyCode::rightCommand, u"右 Super"_s},
        KeyNameCase {{"CapsLock"}, KeyCode::capsLock, u"Caps Lock"_s},
        KeyNameCase {{"F1"}, 122, u"F1"_s}, KeyNameCase {{"F12"}, 111, u"F12"_s},
        KeyNameCase {{"F20"}, 90, u"F20"_s}, KeyNameCase {{"Keypad7"}, 89, u"Num 7"_s},
        KeyNameCase {{"KeypadPlus"}, 69, u"Num +"_s},
        KeyNameCase {{"KeypadDecimal"}, 65, u"Num ."_s},
        KeyNameCase {{"KeypadEqual"}, 81, u"Num ="_s},
        KeyNameCase {{"KeypadEnter"}, 76, u"Num Enter"_s}, KeyNameCase {{"Mute"}, 74, u"静音"_s},
        KeyNameCase {{"FnRoleHasNoKey"}, KeyCode::function, u"key63"_s},
        KeyNameCase {{"UnknownCode"}, 0x10000 + 200, u"key65736"_s},
        KeyNameCase {{"Negative"}, -5, u"key-5"_s}),
    test::CaseName {});

// One shortcut with the names expected for it under a given dictation key.
struct ShortcutCase : test::NamedCase
{
    // Decides only the cap shown for the Fn role. The shortcut itself doesn't change with it: the
    // default reads 右 Ctrl or 右 Alt in front of the same 左 Shift.
    qint64 dictationKeyCode;
    // Written in the rows as key code, Fn, Shift, Alt, Super, Ctrl. That is not the display order,
    // which is Fn, Ctrl, Alt, Shift, Super and then the key.
    SecondaryRecordingShortcut shortcut;
    QStringList keyCaps;
    QString displayText;
};

using ShortcutNames = ::testing::TestWithParam<ShortcutCase>;

// Checks the list of caps and the joined text separately, as the text is the same caps with " + "
// between them.
TEST_P(ShortcutNames, ModifiersInFixedOrderThenTheKey)
{
    const ShortcutKeyNames names {GetParam().dictationKeyCode};
    EXPECT_EQ(names.keyCaps(GetParam().shortcut), GetParam().keyCaps);
    EXPECT_EQ(names.displayText(GetParam().shortcut), GetParam().displayText);
}

// {122, true, false, false, false, true} sets Fn and Ctrl, so it reads 右 Ctrl + Ctrl + F1, where
// the first cap is the dictation key and the second the plain modifier. The default has left Shift
// as its main key, which is why that cap names a side while Shift as a modifier does not. Naming
// doesn't judge a shortcut: one without modifiers is just its key.
INSTANTIATE_TEST_SUITE_P(
    Table, ShortcutNames,
    ::testing::Values(ShortcutCase {{"Default"},
                                    KeyCode::rightControl,
                                    SecondaryRecordingShortcut::defaultShortcut(),
                                    {u"右 Ctrl"_s, u"左 Shift"_s},
                                    u"右 Ctrl + 左 Shift"_s},
                      ShortcutCase {{"AnotherDictationKey"},
                                    KeyCode::rightOption,
                                    SecondaryRecordingShortcut::defaultShortcut(),
                                    {u"右 Alt"_s, u"左 Shift"_s},
                                    u"右 Alt + 左 Shift"_s},
                      ShortcutCase {{"AltSuperK"},
                                    KeyCode::rightControl,
                                    {40, false, false, true, true, false},
                                    {u"Alt"_s, u"Super"_s, u"K"_s},
                                    u"Alt + Super + K"_s},
                      ShortcutCase {{"FnCtrlF1"},
                                    KeyCode::rightControl,
                                    {122, true, false, false, false, true},
                                    {u"右 Ctrl"_s, u"Ctrl"_s, u"F1"_s},
                                    u"右 Ctrl + Ctrl + F1"_s},
                      ShortcutCase {
                          {"AllInOrder"},
                          KeyCode::rightControl,
                          {49, true, true, true, true, true},
                          {u"右 Ctrl"_s, u"Ctrl"_s, u"Alt"_s, u"Shift"_s, u"Super"_s, u"Space"_s},
                          u"右 Ctrl + Ctrl + Alt + Shift + Super + Space"_s},
                      ShortcutCase {{"NoModifier"},
                                    KeyCode::rightControl,
                                    {29, false, false, false, false, false},
                                    {u"0"_s},
                                    u"0"_s}),
    test::CaseName {});

// The dictation key keeps its side, so left Super is 左 Super here although the modifier is plain
// "Super".
TEST(ShortcutKeyNames, TheDictationKeyIsNamedByItsOwnCap)
{
    EXPECT_EQ((ShortcutKeyNames {KeyCode::rightControl}).dictationKey(), u"右 Ctrl"_s);
    // The function bit stands for the dictation key's role, so modifiers() answers with the same
    // cap as dictationKey().
    EXPECT_EQ((ShortcutKeyNames {KeyCode::rightControl}).modifiers(KeyFlag::function),
              QStringList {u"右 Ctrl"_s});
    EXPECT_EQ((ShortcutKeyNames {KeyCode::leftCommand}).dictationKey(), u"左 Super"_s);
    // Caps Lock, the numeric pad and the side bits are no modifiers of a shortcut.
    EXPECT_TRUE((ShortcutKeyNames {KeyCode::rightControl})
                    .modifiers(KeyFlag::alphaShift | KeyFlag::numericPad | KeyFlag::leftShiftKey)
                    .isEmpty());
}

} // namespace
} // namespace velliper
