/*
 * Turns the argument list into a CommandLine value without acting on it, and builds the texts for
 * help, version and errors of use. The parser walks the list once and sorts an argument into the
 * program's own options, Qt's options or an error. The tables of Qt options decide what is
 * tolerated: a Qt option absent from them ends as a usage error. No state is kept between calls.
 */
#include "app/CommandLine.h"

#include "platform/Bundle.h"

#include <array>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

// Qt's application options (QGuiApplication, QApplication, the xcb platform), written with one
// dash; Qt takes them with two dashes as well.
constexpr std::array kQtOptionsWithValue {
    u"-platform",
    u"-platformpluginpath",
    u"-platformtheme",
    u"-plugin",
    u"-qwindowgeometry",
    u"-geometry",
    u"-qwindowtitle",
    u"-title",
    u"-qwindowicon",
    u"-icon",
    u"-session",
    u"-display",
    u"-name",
    u"-visual",
    u"-style",
    u"-stylesheet",
};
// These take no value, so the argument after one of them is parsed on its own.
constexpr std::array kQtFlags {
    u"-reverse", u"-testability", u"-widgetcount", u"-nograb", u"-dograb", u"-sync",
};
// The closing "=" keeps the two forms of an option apart: "-style" takes the next argument as its
// value, while "-style=fusion" carries it and must not swallow the next one.
constexpr std::array kQtOptionsWithJoinedValue {u"-qmljsdebugger=", u"-style=", u"-stylesheet="};

template<std::size_t N>
bool listed(const std::array<const char16_t*, N>& table, QStringView option)
{
    for (const char16_t* entry : table) {
        if (option == QStringView(entry))
            return true;
    }
    return false;
}

bool hasJoinedValue(QStringView option)
{
    for (const char16_t* prefix : kQtOptionsWithJoinedValue) {
        if (option.startsWith(QStringView(prefix)))
            return true;
    }
    return false;
}

} // namespace

CommandLine parseCommandLine(const QStringList& arguments)
{
    CommandLine command;
    // The first decision stands: "--version --bogus" stays Version and leaves unknownArgument
    // empty. The loop still runs to the end, so a --verbose after it counts too.
    const auto decide = [&command](CommandLine::Action action, const QString& argument = {}) {
        if (command.action != CommandLine::Action::Run)
            return;
        command.action = action;
        if (action == CommandLine::Action::UsageError)
            command.unknownArgument = argument;
    };
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (argument == u"--verbose"_s) {
            command.verbose = true;
            continue;
        }
        // Accepted here so that it is no usage error, but it leaves no mark in the result.
        if (argument == u"--enable-input-method"_s)
            continue;
        if (argument == u"--help"_s || argument == u"-h"_s) {
            decide(CommandLine::Action::Help);
            continue;
        }
        if (argument == u"--version"_s) {
            decide(CommandLine::Action::Version);
            continue;
        }
        // Drops one of two dashes, so "--platform" is looked up as "-platform". A bare "--"
        // becomes "-", which no table holds, and ends as a usage error.
        const QStringView option
            = argument.startsWith(u"--"_s) ? QStringView(argument).mid(1) : QStringView(argument);
        if (option.startsWith(u'-') && listed(kQtOptionsWithValue, option)) {
            // The next argument is consumed whatever it looks like: in "-title --help" the second
            // word is the title. When the option comes last, value() gives an empty string instead
            // of reading past the end.
            const QString value = arguments.value(++i);
            if (option == u"-platform")
                command.platform = value;
            else if (option == u"-display")
                command.display = value;
            continue;
        }
        if (option.startsWith(u'-') && (listed(kQtFlags, option) || hasJoinedValue(option)))
            continue;
        decide(CommandLine::Action::UsageError, argument);
    }
    return command;
}

bool usesX11Platform(const QString& platform)
{
    // Only the first entry of the list counts, without its options: "xcb:a=b;wayland" gives "xcb",
    // while "wayland;xcb" gives "wayland" and so false.
    const QString first = platform.section(u';', 0, 0).section(u':', 0, 0).trimmed();
    return first.isEmpty() || first == u"xcb"_s;
}

QString commandLineHelp(const QString& logFilePath)
{
    return u"用法：velliper [选项]\n"
           u"桥岚输入法：在任意应用中用语音输入文字（需要 X11 桌面会话）。\n"
           u"\n"
           u"选项：\n"
           u"  --verbose               在终端上显示完整的诊断日志（默认只显示警告和主要进展）\n"
           u"  --enable-input-method   安装并登记配套输入法后退出（失败时退出码不为 0）\n"
           u"  -h, --help              显示本帮助后退出\n"
           u"  --version               显示版本后退出\n"
           u"\n"
           u"完整的诊断日志写在 %1\n"_s.arg(logFilePath);
}

QString commandLineVersion()
{
    const QString version = Bundle::shortVersionString();
    const QString build = Bundle::infoString(u"CFBundleVersion"_s).trimmed();
    // A missing version still prints a line, with "unknown" in its place; a missing build number
    // drops the parentheses as well.
    QString text = u"桥岚输入法 (velliper) "_s + (version.isEmpty() ? u"unknown"_s : version);
    if (!build.isEmpty())
        text += u" ("_s + build + u')';
    return text + u'\n';
}

QString unknownArgumentLine(const QString& argument)
{
    return u"velliper：未知的选项或参数“%1”\n"_s.arg(argument);
}

QString noX11SessionLine(const QString& display)
{
    // The reason is completed first and then set into the outer sentence, so each arg() call has a
    // single %1 to fill.
    const QString reason
        = display.isEmpty() ? u"没有设置 DISPLAY"_s : u"无法连接到 X 显示 %1"_s.arg(display);
    return u"velliper：需要在 X11 桌面会话中运行（%1）；请在 X11 桌面会话里启动它。\n"_s.arg(
        reason);
}

} // namespace velliper
