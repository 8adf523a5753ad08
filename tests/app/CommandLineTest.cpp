#include "app/CommandLine.h"

#include <gtest/gtest.h>

using namespace velliper;
using namespace Qt::StringLiterals;

namespace {

struct ParseCase
{
    const char* name;
    QStringList arguments;
    CommandLine expected;
};

TEST(CommandLine, HelpAndVersionEndTheProgramVerboseShowsTheLog)
{
    using A = CommandLine::Action;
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
        {"the program's own and Qt's are left alone",
         {u"velliper"_s, u"--enable-input-method"_s, u"-platform"_s, u"xcb"_s},
         {A::Run, false}},
        {"the program's name is no option", {u"--help"_s}, {A::Run, false}},
        {"only whole arguments", {u"velliper"_s, u"--help=1"_s, u"--versions"_s}, {A::Run, false}},
    };
    for (const ParseCase& c : cases)
        EXPECT_EQ(parseCommandLine(c.arguments), c.expected) << c.name;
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
