/*
 * Lets the test executable start itself again as a child that runs a registered function instead
 * of the tests. Registration fills a map by name, startChild passes the name in the first
 * argument, and runChildIfRequested looks it up in the new process.
 */
#include "support/ChildProcess.h"

#include <QCoreApplication>

#include <map>
#include <string>

namespace velliper::test {

namespace {
// A function-local static, so that the map exists on first use even when registerChildMain runs
// from static initialisers of other source files.
std::map<std::string, ChildMain>& registry()
{
    static std::map<std::string, ChildMain> children;
    return children;
}
} // namespace

bool registerChildMain(const char* name, ChildMain main)
{
    registry()[name] = std::move(main);
    return true;
}

std::unique_ptr<QProcess> startChild(const QString& name, const QStringList& arguments)
{
    return startChild(name, arguments, QProcessEnvironment::systemEnvironment(),
                      QProcess::ForwardedChannels);
}

std::unique_ptr<QProcess> startChild(const QString& name, const QStringList& arguments,
                                     const QProcessEnvironment& environment,
                                     QProcess::ProcessChannelMode channels)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(channels);
    process->setProcessEnvironment(environment);
    process->setProgram(QCoreApplication::applicationFilePath());
    // The flag must come first, since runChildIfRequested looks for it in argv[1] alone.
    process->setArguments(QStringList {QStringLiteral("--velliper-child=") + name} + arguments);
    process->start();
    process->waitForStarted();
    return process;
}

// Called by the test main before GoogleTest starts; returns -1 when this is not a child run.
int runChildIfRequested(int argc, char** argv)
{
    if (argc < 2)
        return -1;
    const std::string first = argv[1];
    const std::string prefix = "--velliper-child=";
    if (first.rfind(prefix, 0) != 0)
        return -1;
    const auto found = registry().find(first.substr(prefix.size()));
    if (found == registry().end())
        return 127;
    QStringList arguments;
    for (int i = 2; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    // For "--velliper-child=writer a b", the function registered as "writer" gets {"a", "b"}.
    return found->second(arguments);
}

} // namespace velliper::test
