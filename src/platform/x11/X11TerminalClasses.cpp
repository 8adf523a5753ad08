/*
 * Decides from a window's two class strings whether it is a terminal. Each string is lowered and
 * tried against two patterns, then against a list of exact names; a match in either string is
 * enough.
 */
#include "platform/x11/X11TerminalClasses.h"

#include <QString>

#include <array>

using namespace Qt::StringLiterals;

namespace velliper::x11 {

namespace {

// Emulators whose names the two rules below miss (lower case).
constexpr std::array kTerminalNames {
    u"urxvt",
    u"rxvt",
    u"rxvt-unicode",
    u"konsole",
    u"yakuake",
    u"kitty",
    u"alacritty",
    u"st",
    u"st-256color",
    u"tilix",
    u"sakura",
    u"guake",
    u"tilda",
    u"termite",
    u"foot",
    u"kgx",
    u"org.gnome.console",
    u"ptyxis",
    u"org.gnome.ptyxis",
    u"blackbox",
    u"com.raggesilver.blackbox",
    u"org.wezfurlong.wezterm",
    u"cool-retro-term",
    u"hyper",
    u"tabby",
    u"putty",
    u"zutty",
    u"contour",
    u"ghostty",
    u"com.mitchellh.ghostty",
    u"extraterm",
    u"roxterm",
    u"lilyterm",
    u"terminology",
    u"terminator",
};

bool isTerminalName(QStringView name)
{
    const QString lower = name.toString().toLower();
    if (lower.isEmpty())
        return false;
    // For example, "xterm" matches by its ending and "gnome-terminal-server" by what it contains.
    if (lower.endsWith(u"term"_s) || lower.contains(u"terminal"_s))
        return true;
    // These names are compared whole: a short one such as "st", used as an ending, would also
    // match "test".
    for (const char16_t* known : kTerminalNames)
        if (lower == QStringView(known))
            return true;
    return false;
}

} // namespace

bool isTerminalWindowClass(QStringView instanceName, QStringView className)
{
    return isTerminalName(instanceName) || isTerminalName(className);
}

} // namespace velliper::x11
