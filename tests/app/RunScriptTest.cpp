// tools/run on a machine without an X11 display: the program's own one line at once, before any
// package is looked at or anything is built. Run with stand-ins of the package and build tools
// first in PATH, which note that they were called and fail.
#include "app/CommandLine.h"
#include "support/PrintQString.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace velliper {
namespace {

struct DisplayCase
{
    const char* name;
    QString display; // DISPLAY; null: unset, and the test session's display when "session"
    QStringList arguments;
    QString refusedFor; // the display the line names; null: the script goes on
};

TEST(RunScript, WithoutAnX11DisplayItSaysSoBeforeInstallingOrBuilding)
{
    const QString session = qEnvironmentVariable("DISPLAY");
    ASSERT_FALSE(session.isEmpty()) << "the test session's X server is needed";
    const DisplayCase cases[] = {
        {"no display", QString(), {}, u""_s},
        {"a display nobody serves", u":9997"_s, {}, u":9997"_s},
        {"asked for one nobody serves", u"session"_s, {u"-display"_s, u":9997"_s}, u":9997"_s},
        {"the session's display", u"session"_s, {u"--verbose"_s}, QString()},
        {"only the help asked for", QString(), {u"--help"_s}, QString()},
    };
    for (const DisplayCase& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir work(QDir(test::currentHome()).filePath(u"run-XXXXXX"_s));
        const QString calls = work.filePath(u"calls"_s);
        for (const QString& tool : {u"apt-get"_s, u"sudo"_s, u"dpkg-query"_s, u"cmake"_s}) {
            QFile fake(work.filePath(tool));
            ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
            fake.write(u"#!/bin/sh\necho %1 >>'%2'\nexit 1\n"_s.arg(tool, calls).toUtf8());
            fake.close();
            fake.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"PATH"_s, work.path() + u':' + environment.value(u"PATH"_s));
        environment.remove(u"QT_QPA_PLATFORM"_s);
        if (c.display.isNull())
            environment.remove(u"DISPLAY"_s);
        else
            environment.insert(u"DISPLAY"_s, c.display == u"session"_s ? session : c.display);

        QProcess run;
        run.setProcessEnvironment(environment);
        run.start(QStringLiteral(VELLIPER_TOOLS_DIR "/run"), c.arguments);
        ASSERT_TRUE(run.waitForFinished(60000));
        const QString said = QString::fromUtf8(run.readAllStandardError());
        const QString out = QString::fromUtf8(run.readAllStandardOutput());
        QFile called(calls);
        const QString tools
            = called.open(QIODevice::ReadOnly) ? QString::fromUtf8(called.readAll()) : QString();
        EXPECT_EQ(run.exitCode(), 1) << said.toStdString();
        if (!c.refusedFor.isNull()) {
            EXPECT_EQ(said, noX11SessionLine(c.refusedFor));
            EXPECT_TRUE(out.isEmpty()) << out.toStdString();
            EXPECT_TRUE(tools.isEmpty()) << tools.toStdString();
        } else {
            EXPECT_FALSE(said.contains(u"X11"_s)) << said.toStdString();
            EXPECT_TRUE(tools.startsWith(u"dpkg-query\n"_s)) << "the packages are looked at";
        }
    }
}

} // namespace
} // namespace velliper
