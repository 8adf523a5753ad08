// tools/install-deps while another package manager holds one of apt's locks (the package lists',
// held by an update, or dpkg's, held by an installation): it waits for the lock instead of failing
// at once, and when the lock stays held it says who holds it, in whatever language apt speaks. The
// real apt-get runs against lists, sources, cache and dpkg database of the test's own (APT_CONFIG),
// so the machine's packages are neither needed nor touched; only dpkg-query is a stand-in, naming
// one package missing.
#include "foundation/UniqueFd.h"
#include "support/NamedCases.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace velliper {
namespace {

struct LockCase : test::NamedCase
{
    const char* lock; // under the test's own apt folders
    // Whether the lock goes once the script says it waits for it; else it stays to the end.
    bool releasedWhileWaiting;
    int waitSeconds; // VELLIPER_APT_LOCK_WAIT
    // The language apt speaks to the user (LANGUAGE); its own when none.
    const char* language = nullptr;
};

bool writeFile(const QString& path, const QString& text, bool executable = false)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(text.toUtf8());
    file.close();
    if (executable)
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return true;
}

class InstallDepsScript : public ::testing::TestWithParam<LockCase>
{
};

TEST_P(InstallDepsScript, WaitsForAHeldPackageLockAndNamesItsHolder)
{
    const LockCase& c = GetParam();
    QTemporaryDir work(QDir(test::currentHome()).filePath(u"apt-XXXXXX"_s));
    ASSERT_TRUE(work.isValid());
    const QDir dir(work.path());
    for (const QString& sub :
         {u"lists"_s, u"cache"_s, u"parts"_s, u"repo"_s, u"bin"_s, u"dpkg/updates"_s})
        ASSERT_TRUE(dir.mkpath(sub));
    ASSERT_TRUE(writeFile(dir.filePath(u"repo/Packages"_s), QString()));
    // The one package asked for is installed already: the installation has nothing to do.
    ASSERT_TRUE(writeFile(dir.filePath(u"dpkg/status"_s),
                          u"Package: cmake\nStatus: install ok installed\nPriority: optional\n"
                          "Section: devel\nMaintainer: Nobody <nobody@example.org>\n"
                          "Architecture: all\nVersion: 1.0\nDescription: stand-in\n\n"_s));
    ASSERT_TRUE(writeFile(dir.filePath(u"sources.list"_s),
                          u"deb [trusted=yes] file:%1 ./\n"_s.arg(dir.filePath(u"repo"_s))));
    ASSERT_TRUE(writeFile(dir.filePath(u"apt.conf"_s), uR"(Dir::State::Lists "%1/lists/";
Dir::Cache "%1/cache/";
Dir::Etc::SourceList "%1/sources.list";
Dir::Etc::SourceParts "%1/parts/";
Dir::State::status "%1/dpkg/status";
)"_s.arg(work.path())));
    ASSERT_TRUE(writeFile(dir.filePath(u"bin/dpkg-query"_s),
                          u"#!/bin/sh\n"
                          "for last; do :; done\n"
                          "[ \"$last\" = cmake ] && exit 1\n"
                          "printf 'install ok installed'\n"_s,
                          true));
    ASSERT_TRUE(writeFile(dir.filePath(u"bin/sudo"_s), u"#!/bin/sh\nexec \"$@\"\n"_s, true));

    // apt's locks are fcntl record locks; this process holds one as another apt would.
    const QByteArray lockPath = QFile::encodeName(dir.filePath(QString::fromUtf8(c.lock)));
    UniqueFd lock(::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0640));
    ASSERT_TRUE(lock);
    struct flock whole
    {
    };
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(lock.get(), F_SETLK, &whole), 0);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"PATH"_s, dir.filePath(u"bin"_s) + u':' + environment.value(u"PATH"_s));
    environment.insert(u"APT_CONFIG"_s, dir.filePath(u"apt.conf"_s));
    environment.insert(u"VELLIPER_APT_LOCK_WAIT"_s, QString::number(c.waitSeconds));
    if (c.language) {
        // C.UTF-8 is on every machine, where zh_CN.UTF-8 may not be generated; LANGUAGE then
        // makes apt speak as it does to a user of that language.
        environment.remove(u"LC_ALL"_s);
        environment.remove(u"LC_MESSAGES"_s);
        environment.insert(u"LANG"_s, u"C.UTF-8"_s);
        environment.insert(u"LANGUAGE"_s, QString::fromLatin1(c.language));
    }
    QProcess run;
    run.setProcessEnvironment(environment);
    QElapsedTimer clock;
    clock.start();
    run.start(QStringLiteral(VELLIPER_TOOLS_DIR "/install-deps"), {});
    ASSERT_TRUE(run.waitForStarted());
    QString out;
    if (c.releasedWhileWaiting) {
        const QString waiting = u"Waiting up to %1 s"_s.arg(c.waitSeconds);
        while (!out.contains(waiting) && run.state() != QProcess::NotRunning
               && clock.elapsed() < 60000) {
            run.waitForReadyRead(100);
            out += QString::fromUtf8(run.readAllStandardOutput());
        }
        EXPECT_TRUE(out.contains(waiting)) << "it did not wait for the lock: " << out.toStdString();
        lock.reset();
    }
    ASSERT_TRUE(run.waitForFinished(60000));
    const qint64 took = clock.elapsed();
    lock.reset();
    const QString said = QString::fromUtf8(run.readAllStandardError());
    out += QString::fromUtf8(run.readAllStandardOutput());

    if (c.releasedWhileWaiting) {
        EXPECT_EQ(run.exitCode(), 0) << said.toStdString() << out.toStdString();
    } else {
        EXPECT_EQ(run.exitCode(), 100) << said.toStdString() << out.toStdString();
        EXPECT_GE(took, c.waitSeconds * 1000) << "it did not wait for the lock";
        EXPECT_TRUE(said.contains(u"still holds the package lock"_s)) << said.toStdString();
        EXPECT_TRUE(said.contains(u"after %1 s"_s.arg(c.waitSeconds))) << said.toStdString();
        EXPECT_TRUE(said.contains(u"process %1 "_s.arg(::getpid()))) << said.toStdString();
        EXPECT_TRUE(said.contains(QString::fromUtf8(lockPath))) << said.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, InstallDepsScript,
    ::testing::Values(
        LockCase {{"ListsReleasedMeanwhile"}, "lists/lock", true, 60},
        LockCase {{"ListsHeldThroughout"}, "lists/lock", false, 2},
        LockCase {{"DpkgReleasedMeanwhile"}, "dpkg/lock-frontend", true, 60},
        LockCase {{"DpkgHeldThroughout"}, "dpkg/lock-frontend", false, 2},
        LockCase {{"DpkgReleasedMeanwhileInChinese"}, "dpkg/lock-frontend", true, 60, "zh_CN"},
        LockCase {{"ListsHeldThroughoutInChinese"}, "lists/lock", false, 2, "zh_CN"}),
    test::CaseName());

} // namespace
} // namespace velliper
