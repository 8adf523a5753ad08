// Which window classes are those of terminal emulators.
#include "platform/x11/X11TerminalClasses.h"

#include "support/NamedCases.h"

#include <gtest/gtest.h>

namespace velliper::x11 {
namespace {

struct ClassCase : test::NamedCase
{
    // The two strings go to isTerminalWindowClass in this order, instance before class. They
    // differ for some programs, as with gnome-terminal-server and Gnome-terminal.
    const char16_t* instance;
    const char16_t* className;
    bool terminal;
};

class TerminalClasses : public ::testing::TestWithParam<ClassCase>
{
};

TEST_P(TerminalClasses, AreKnownByName)
{
    EXPECT_EQ(isTerminalWindowClass(GetParam().instance, GetParam().className),
              GetParam().terminal);
}

// The false cases set the limits of the match. Stellarium begins with the same two letters as
// st-256color, so accepting whatever starts with "st" would take it for a terminal. A window with
// two empty strings is no terminal either, which a search for an empty text inside a known name
// would get wrong.
INSTANTIATE_TEST_SUITE_P(
    Names, TerminalClasses,
    ::testing::Values(
        ClassCase {{"Xterm"}, u"xterm", u"XTerm", true},
        ClassCase {{"GnomeTerminal"}, u"gnome-terminal-server", u"Gnome-terminal", true},
        ClassCase {{"Xfce"}, u"xfce4-terminal", u"Xfce4-terminal", true},
        ClassCase {{"Konsole"}, u"konsole", u"konsole", true},
        ClassCase {{"Urxvt"}, u"urxvt", u"URxvt", true},
        ClassCase {{"Kitty"}, u"kitty", u"kitty", true},
        ClassCase {{"Alacritty"}, u"Alacritty", u"Alacritty", true},
        ClassCase {{"St"}, u"st-256color", u"st-256color", true},
        ClassCase {{"WezTerm"}, u"org.wezfurlong.wezterm", u"org.wezfurlong.wezterm", true},
        ClassCase {{"Gedit"}, u"gedit", u"Gedit", false},
        ClassCase {{"Firefox"}, u"Navigator", u"firefox-esr", false},
        ClassCase {{"Stellarium"}, u"stellarium", u"Stellarium", false},
        ClassCase {{"Empty"}, u"", u"", false}),
    test::CaseName());

} // namespace
} // namespace velliper::x11
