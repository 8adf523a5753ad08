#include "app/CommandLine.h"

#include "platform/Bundle.h"

using namespace Qt::StringLiterals;

namespace velliper {

CommandLine parseCommandLine(const QStringList& arguments)
{
    CommandLine command;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (argument == u"--verbose"_s) {
            command.verbose = true;
        } else if (command.action == CommandLine::Action::Run) {
            if (argument == u"--help"_s || argument == u"-h"_s)
                command.action = CommandLine::Action::Help;
            else if (argument == u"--version"_s)
                command.action = CommandLine::Action::Version;
        }
    }
    return command;
}

QString commandLineHelp(const QString& logFilePath)
{
    return u"用法：velliper [选项]\n"
           u"桥岚输入法：在任意应用中用语音输入文字。\n"
           u"\n"
           u"选项：\n"
           u"  --verbose               在终端上显示完整的诊断日志（默认只显示警告和主要进展）\n"
           u"  --enable-input-method   安装配套输入法后退出\n"
           u"  -h, --help              显示本帮助后退出\n"
           u"  --version               显示版本后退出\n"
           u"\n"
           u"完整的诊断日志写在 %1\n"_s.arg(logFilePath);
}

QString commandLineVersion()
{
    const QString version = Bundle::shortVersionString();
    const QString build = Bundle::infoString(u"CFBundleVersion"_s).trimmed();
    QString text = u"桥岚输入法 (velliper) "_s + (version.isEmpty() ? u"unknown"_s : version);
    if (!build.isEmpty())
        text += u" ("_s + build + u')';
    return text + u'\n';
}

} // namespace velliper
