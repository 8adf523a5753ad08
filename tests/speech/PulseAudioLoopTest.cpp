// libpulse's threaded loop as this program makes it: its own thread takes the loop's name, the
// thread that made it keeps its own (the GUI thread's is the name of the process), and a loop that
// cannot start fails with this program's error.
#include "speech/PulseAudioLoop.h"

#include "foundation/Error.h"
#include "support/ChildProcess.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>

using namespace Qt::StringLiterals;

namespace velliper {
namespace {

QStringList threadNames()
{
    QStringList names;
    const QDir tasks(u"/proc/self/task"_s);
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task) + u"/comm"_s);
        if (comm.open(QIODevice::ReadOnly))
            names << QString::fromUtf8(comm.readAll()).trimmed();
    }
    return names;
}

std::string callingThreadName()
{
    char name[17] = {};
    ::prctl(PR_GET_NAME, name);
    return name;
}

TEST(PulseAudioLoop, NamesItsOwnThreadOnly)
{
    const std::string before = callingThreadName();
    ASSERT_NE(before, "velliper-pulse");
    pulse::MainLoop loop;
    EXPECT_TRUE(test::waitUntil([] { return threadNames().contains(u"velliper-pulse"_s); }, 5000))
        << threadNames().join(u", "_s).toStdString();
    EXPECT_EQ(callingThreadName(), before) << "the thread that made the loop was renamed";
}

// Without file descriptors libpulse cannot make the loop's wake-up pipe.
VELLIPER_CHILD_MAIN(loopWithoutFiles)
{
    // The undefined-behaviour checker looks at a type through a pipe the first time it meets it:
    // the error is met here once, while there are descriptors.
    try {
        throw Error(QString(), 0);
    } catch (const Error& known) {
        if (!known.domain().isEmpty() || known.code() != 0)
            return 3;
    }
    rlimit limit {};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    const rlimit saved = limit;
    limit.rlim_cur = 0;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    std::optional<QString> failure;
    try {
        pulse::MainLoop loop;
    } catch (const Error& error) {
        failure = error.domain() + u' ' + QString::number(error.code());
    }
    ::setrlimit(RLIMIT_NOFILE, &saved);
    if (!failure)
        return 2;
    std::printf("%s\n", qPrintable(*failure));
    return 0;
}

TEST(PulseAudioLoop, ALoopThatCannotStartFailsWithThisProgramsError)
{
    const auto child
        = test::startChild(u"loopWithoutFiles"_s, {}, QProcessEnvironment::systemEnvironment(),
                           QProcess::ForwardedErrorChannel);
    ASSERT_TRUE(child->waitForFinished(60000));
    ASSERT_EQ(child->exitCode(), 0);
    EXPECT_EQ(child->readAllStandardOutput().trimmed().toStdString(), "PulseAudioLoop 1");
}

} // namespace
} // namespace velliper
