/*
 * Checks how an argument list becomes a CommandLine value, which platform names need an X11
 * display, and that the help text names the options and the log path it is given. Parsing is
 * table-driven: each row holds a full argument list and the result expected from it, and one loop
 * parses and compares them. The tests share no state and can run in any order.
 */
#include "app/CommandLine.h"

#include <gtest/gtest.h>

using namespace velliper;
using namespace Qt::StringLiterals;

namespace {

struct ParseCase
{
    const char* name;
    // The first entry is the program's own name, which is not parsed: a list holding just "--help"
    // is expected to give Run.
    QStringList arguments;
    CommandLine expected;
};

// The verbose flag keeps what was read before the refused argument: "--verbose start" expects
// UsageError with verbose true and "start" as the unknown argument.
CommandLine usageError(const QString& argument, bool verbose = false)
{
    CommandLine command {CommandLine::Action::UsageError, verbose};
    command.unknownArgument = argument;
    return command;
}

TEST(CommandLine, HelpAndVersionEndTheProgramVerboseShowsTheLogOthersAreRefused)
{
    using A = CommandLine::Action;
    // Expected for the row of Qt options: the values after -platform and --display are kept, while
    // the other Qt options are accepted and leave the action at Run.
    CommandLine onDisplay {A::Run, false};
    onDisplay.platform = u"xcb"_s;
    onDisplay.display = u":3"_s;
    const ParseCase cases[] = {
        {"nothing", {u"velliper"_s}, {A::Run, false}},
        {"verbose", {u"velliper"_s, u"--verbose"_s}, {A::Run, true}},
        {"help", {u"velliper"_s, u"--help"_s}, {A::Help, false}},
        {"short help", {u"velliper"_s, u"-h"_s}, {A::Help, false}},
        {"version after verbose",
         {u"velliper"_s, u"--verbose"_s, u"--version"_s},
         {A::Version, true}},
        {"the first of help and version",
         {u"velliper"_s, u"--version"_s, u"--help"_s},
         {A::Version, false}},
        {"the program's own", {u"velliper"_s, u"--enable-input-method"_s}, {A::Run, false}},
        {"Qt's, with their values, one dash or two",
         {u"velliper"_s, u"-platform"_s, u"xcb"_s, u"--display"_s, u":3"_s, u"-reverse"_s,
          u"-style=Fusion"_s, u"--qwindowtitle"_s, u"标题"_s},
         onDisplay},
        {"the program's name is no option", {u"--help"_s}, {A::Run, false}},
        {"only whole arguments", {u"velliper"_s, u"--help=1"_s}, usageError(u"--help=1"_s)},
        {"a near miss", {u"velliper"_s, u"--versions"_s}, usageError(u"--versions"_s)},
        {"a word", {u"velliper"_s, u"--verbose"_s, u"start"_s}, usageError(u"start"_s, true)},
        {"a lone dash", {u"velliper"_s, u"-"_s}, usageError(u"-"_s)},
        {"the first of an unknown one and help",
         {u"velliper"_s, u"--bogus"_s, u"--help"_s},
         usageError(u"--bogus"_s)},
        {"help before an unknown one",
         {u"velliper"_s, u"--help"_s, u"--bogus"_s},
         {A::Help, false}},
    };
    for (const ParseCase& c : cases)
        EXPECT_EQ(parseCommandLine(c.arguments), c.expected) << c.name;
}

TEST(CommandLine, OnlyXcbOrNoPlatformNeedsAnX11Display)
{
    // The first name in the list decides, without what follows its colon: "xcb;offscreen" needs
    // X11, "wayland;xcb" does not. An empty platform counts as X11.
    for (const QString& x11 : {QString(), u"xcb"_s, u"xcb:nograb"_s, u"xcb;offscreen"_s})
        EXPECT_TRUE(usesX11Platform(x11)) << x11.toStdString();
    for (const QString& other : {u"offscreen"_s, u"wayland;xcb"_s, u"vnc:size=800x600"_s})
        EXPECT_FALSE(usesX11Platform(other)) << other.toStdString();
}

TEST(CommandLine, HelpNamesEveryOptionAndTheLogFile)
{
    const QString help = commandLineHelp(u"/home/u/.local/state/桥岚输入法/velliper.log"_s);
    for (const QString& option :
         {u"--verbose"_s, u"--enable-input-method"_s, u"--help"_s, u"--version"_s,
          u"/home/u/.local/state/桥岚输入法/velliper.log"_s})
        EXPECT_TRUE(help.contains(option)) << option.toStdString();
}

} // namespace
