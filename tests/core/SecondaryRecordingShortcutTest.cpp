/*
 * Checks a shortcut made of a key code and five modifier flags: read from stored text, written
 * back, built from a recorded key press, compared, and matched against key events. Three tables
 * carry most of the work. A row struct holds input and expected result, INSTANTIATE_TEST_SUITE_P
 * feeds the rows to the TEST_P body of the same fixture, and the lambda at its end turns the row's
 * name into the test's name. Rows spell shortcuts as positional brace lists, so swapping two flag
 * fields in the class would compile and change what the rows mean.
 */
#include "core/SecondaryRecordingShortcut.h"

#include "core/RecordingStartShortcut.h"
#include "platform/KeyCodes.h"

#include <gtest/gtest.h>
#include <optional>

using namespace velliper;

namespace {

using namespace Qt::Literals::StringLiterals;
using Shortcut = SecondaryRecordingShortcut;

struct ParseCase
{
    // Becomes part of the GoogleTest name, so it must be unique within its table and use only
    // letters, digits and underscores.
    const char* name;
    // An empty optional stands for no stored value at all, which is a different input from an
    // empty string; both are expected to give no shortcut.
    std::optional<QString> text;
    std::optional<Shortcut> expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// row type. It makes a failing parameter show as its name.
void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << c.name;
}

class ShortcutParseTable : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(ShortcutParseTable, Parses)
{
    // Both sides are optionals, so a rejected text equals only std::nullopt and can't be confused
    // with a shortcut whose key code is 0.
    EXPECT_EQ(Shortcut::parse(GetParam().text), GetParam().expected);
}

//                                   keyCode  fn     shift  option command control
const Shortcut kDefault {56, true, false, false, false, false};
const Shortcut kCommandK {40, false, false, false, true, false};

// Empty parts are dropped before the parts are counted. Six parts mean key code, fn, shift,
// option, command, control; five mean the same without fn. So "56||1|0|0|0" shrinks to 56, 1, 0,
// 0, 0 and sets shift, not fn. Any other count is rejected, as is a key code that isn't a plain
// decimal number in range. A flag is set by exactly "1"; other text clears it without rejecting
// the whole value.
INSTANTIATE_TEST_SUITE_P(
    Values, ShortcutParseTable,
    ::testing::Values(
        ParseCase {"Default", QStringLiteral("56|1|0|0|0|0"), kDefault},
        ParseCase {"CommandK", QStringLiteral("40|0|0|0|1|0"), kCommandK},
        ParseCase {"LegacyCommandK", QStringLiteral("40|0|0|1|0"), kCommandK},
        ParseCase {"AllModifiers", QStringLiteral("122|1|1|1|1|1"),
                   Shortcut {122, true, true, true, true, true}},
        ParseCase {"EmptyPartMakesLegacyForm", QStringLiteral("56||1|0|0|0"),
                   Shortcut {56, false, true, false, false, false}},
        ParseCase {"OuterSeparatorsDropped", QStringLiteral("|56|1|0|0|0|0|"), kDefault},
        ParseCase {"FlagOnlyByOne", QStringLiteral("56|true|0|0|0|0"),
                   Shortcut {56, false, false, false, false, false}},
        ParseCase {"FlagTwoIsClear", QStringLiteral("56|2|1|0|0|0"),
                   Shortcut {56, false, true, false, false, false}},
        ParseCase {"KeyCodeNotANumber", QStringLiteral("abc|1|0|0|0|0"), std::nullopt},
        ParseCase {"KeyCodeWithSpace", QStringLiteral(" 56|1|0|0|0|0"), std::nullopt},
        ParseCase {"KeyCodeHex", QStringLiteral("0x38|1|0|0|0|0"), std::nullopt},
        ParseCase {"KeyCodeTooLarge", QStringLiteral("99999999999999999999|1|0|0|0|0"),
                   std::nullopt},
        ParseCase {"ThreeParts", QStringLiteral("56|1|0"), std::nullopt},
        ParseCase {"SevenParts", QStringLiteral("56|1|0|0|0|0|0"), std::nullopt},
        ParseCase {"KeyCodeOnly", QStringLiteral("56"), std::nullopt},
        ParseCase {"OnlySeparators", QStringLiteral("|||"), std::nullopt},
        ParseCase {"Empty", QStringLiteral(""), std::nullopt},
        ParseCase {"Missing", std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SecondaryRecordingShortcutTest, DefaultIsFnShift)
{
    EXPECT_EQ(Shortcut::defaultShortcut(), kDefault);
    EXPECT_EQ(Shortcut::defaultShortcut().storedValue(), QStringLiteral("56|1|0|0|0|0"));
}

TEST(SecondaryRecordingShortcutTest, StoredValueRoundTrips)
{
    // Every flag combination, and key codes at the edges of the range.
    for (qint64 keyCode :
         {qint64(0), qint64(40), qint64(122), qint64(-1), std::numeric_limits<qint64>::max()}) {
        // Five flags give 32 combinations, one bit each from fn (1) up to control (16); bits = 5,
        // for example, sets fn and option. With five key codes that makes 160 round trips.
        for (int bits = 0; bits < 32; ++bits) {
            const Shortcut shortcut {keyCode,        bool(bits & 1), bool(bits & 2),
                                     bool(bits & 4), bool(bits & 8), bool(bits & 16)};
            // Adds the stored text to a failure message, which would otherwise not tell which of
            // the combinations failed.
            SCOPED_TRACE(shortcut.storedValue().toStdString());
            EXPECT_EQ(Shortcut::parse(shortcut.storedValue()), shortcut);
        }
    }
    // The round trip alone would still pass if writer and parser swapped the same two flags. This
    // fixed text pins the order in the stored form.
    EXPECT_EQ((Shortcut {40, false, true, false, true, true}).storedValue(),
              QStringLiteral("40|0|1|0|1|1"));
}

TEST(SecondaryRecordingShortcutTest, EqualityIsFieldByField)
{
    // The parentheses are needed: the preprocessor would split the brace list at its commas into
    // extra macro arguments.
    EXPECT_EQ(kCommandK, (Shortcut {40, false, false, false, true, false}));
    EXPECT_NE(kCommandK, (Shortcut {41, false, false, false, true, false}));
    EXPECT_NE(kCommandK, (Shortcut {40, true, false, false, true, false}));
    EXPECT_NE(kCommandK, (Shortcut {40, false, false, false, true, true}));
}

struct FromCase
{
    const char* name;
    quint64 flags;
    qint64 keyCode;
    std::optional<Shortcut> expected;
};

void PrintTo(const FromCase& c, std::ostream* os)
{
    *os << c.name;
}

class ShortcutFromTable : public ::testing::TestWithParam<FromCase>
{
};

TEST_P(ShortcutFromTable, BuildsFromRecordedKey)
{
    // The argument order is flags, then key code, the reverse of matches(). Both are 64-bit
    // integers that convert into each other, so swapped arguments would still compile.
    EXPECT_EQ(Shortcut::from(GetParam().flags, GetParam().keyCode), GetParam().expected);
}

// At least one of the five modifiers must be held; caps lock and the numeric pad bit don't count
// as one, and left or right device bits leave no trace in the result. The fn key itself is refused
// as the main key, even with control held.
INSTANTIATE_TEST_SUITE_P(
    Values, ShortcutFromTable,
    ::testing::Values(FromCase {"ControlK", KeyFlag::control, 40,
                                Shortcut {40, false, false, false, false, true}},
                      FromCase {"DeviceBitsIgnored", KeyFlag::control | KeyFlag::leftControlKey, 40,
                                Shortcut {40, false, false, false, false, true}},
                      FromCase {"EveryModifier",
                                KeyFlag::function | KeyFlag::shift | KeyFlag::option
                                    | KeyFlag::command | KeyFlag::control,
                                122, Shortcut {122, true, true, true, true, true}},
                      FromCase {"FnAndKey", KeyFlag::function, 3,
                                Shortcut {3, true, false, false, false, false}},
                      FromCase {"CapsLockOnly", KeyFlag::alphaShift, 40, std::nullopt},
                      FromCase {"NumericPadOnly", KeyFlag::numericPad, 40, std::nullopt},
                      FromCase {"NoFlags", 0, 40, std::nullopt},
                      FromCase {"FnKeyItself", KeyFlag::function | KeyFlag::control,
                                KeyCode::function, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct MatchCase
{
    const char* name;
    Shortcut shortcut;
    qint64 keyCode;
    quint64 flags;
    bool matches;
};

void PrintTo(const MatchCase& c, std::ostream* os)
{
    *os << c.name;
}

class ShortcutMatchTable : public ::testing::TestWithParam<MatchCase>
{
};

TEST_P(ShortcutMatchTable, MatchesExactModifiers)
{
    // The row holds the answer for a single event, so each reason for a mismatch needs a row of
    // its own.
    EXPECT_EQ(GetParam().shortcut.matches(GetParam().keyCode, GetParam().flags),
              GetParam().matches);
}

const Shortcut kControlK {40, false, false, false, false, true};

// The key code must be equal and the five modifiers must agree exactly, in both directions: an
// extra shift fails just as a missing control does. Caps lock, numeric pad and device bits are
// left out of the comparison, so control with caps lock still matches.
INSTANTIATE_TEST_SUITE_P(
    Values, ShortcutMatchTable,
    ::testing::Values(
        MatchCase {"ExactControl", kControlK, 40, KeyFlag::control, true},
        MatchCase {"ControlShift", kControlK, 40, KeyFlag::control | KeyFlag::shift, false},
        MatchCase {"ControlFn", kControlK, 40, KeyFlag::control | KeyFlag::function, false},
        MatchCase {"NoModifier", kControlK, 40, 0, false},
        MatchCase {"OtherKey", kControlK, 41, KeyFlag::control, false},
        MatchCase {"CapsLockIgnored", kControlK, 40, KeyFlag::control | KeyFlag::alphaShift, true},
        MatchCase {"NumericPadIgnored", kControlK, 40, KeyFlag::control | KeyFlag::numericPad,
                   true},
        MatchCase {"DeviceBitsIgnored", kControlK, 40, KeyFlag::control | KeyFlag::rightControlKey,
                   true},
        // The default names the Shift key itself with fn; the shift flag is not among its flags.
        MatchCase {"DefaultKeyWithFn", kDefault, 56, KeyFlag::function, true},
        MatchCase {"DefaultWithFnAndShift", kDefault, 56, KeyFlag::function | KeyFlag::shift,
                   false},
        MatchCase {"DefaultWithoutFn", kDefault, 56, 0, false},
        MatchCase {"EveryModifier", Shortcut {3, true, true, true, true, true}, 3,
                   KeyFlag::function | KeyFlag::shift | KeyFlag::option | KeyFlag::command
                       | KeyFlag::control,
                   true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RecordingStartShortcutTest, RawValues)
{
    EXPECT_EQ(rawValue(RecordingStartShortcut::Fn), u"fn"_s);
    EXPECT_EQ(rawValue(RecordingStartShortcut::FnSecondary), u"fnSecondary"_s);
    EXPECT_EQ(fromRawValue<RecordingStartShortcut>(u"fnSecondary"_s),
              RecordingStartShortcut::FnSecondary);
    // Raw values are case-sensitive, and an unknown string gives no value instead of falling back
    // to a shortcut.
    EXPECT_EQ(fromRawValue<RecordingStartShortcut>(u"FN"_s), std::nullopt);
}

} // namespace
