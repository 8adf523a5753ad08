#include "foundation/Background.h"
#include "foundation/Logging.h"
#include "foundation/RunDetached.h"
#include "foundation/TestHooks.h"
#include "support/ChildProcess.h"
#include "support/PrintQString.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace velliper::test {
void installPerTestHome();
}

using namespace velliper;

namespace {

int modeOf(const QString& path)
{
    struct stat info
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

void appendLine(const QString& path, const QString& line)
{
    QFile file(path);
    if (file.open(QIODevice::Append))
        file.write(line.toUtf8() + '\n');
}

QStringList linesOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

TEST(Harness, EachCaseHasAPrivateHomeWithXdgFolders)
{
    const QString home = test::currentHome();
    ASSERT_FALSE(home.isEmpty());
    EXPECT_TRUE(home.startsWith(QDir::tempPath() + u'/'));
    EXPECT_EQ(modeOf(home), 0700);
    EXPECT_EQ(qEnvironmentVariable("HOME"), home);
    EXPECT_EQ(QDir::homePath(), home);

    struct Case
    {
        const char* variable;
        const char* under;
    };
    const Case cases[] = {{"XDG_DATA_HOME", "/.local/share"},
                          {"XDG_CONFIG_HOME", "/.config"},
                          {"XDG_CACHE_HOME", "/.cache"},
                          {"XDG_STATE_HOME", "/.local/state"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable);
        EXPECT_EQ(qEnvironmentVariable(c.variable), home + QLatin1String(c.under));
        EXPECT_TRUE(QFileInfo(home + QLatin1String(c.under)).isDir());
    }
    EXPECT_EQ(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation),
              home + QStringLiteral("/.local/share"));
    EXPECT_EQ(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation),
              home + QStringLiteral("/.config"));
}

TEST(Harness, RunsAWidgetsApplicationOffscreen)
{
    EXPECT_NE(qobject_cast<QApplication*>(QCoreApplication::instance()), nullptr);
    EXPECT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));
}

// ---- between cases: a child run of this executable with two probe cases --------------------

namespace {

// A process-wide cache, as a settings store keeps one, filled from the case's home.
QString probeCache;

// Deleted late, like a view model released with deleteLater(); it still touches the cache.
class LateWriter : public QObject
{
public:
    ~LateWriter() override { probeCache = test::currentHome(); }
};

// First: notes its home and registers a reset that records when it runs.
class ProbeFirst : public ::testing::Test
{
public:
    explicit ProbeFirst(QString report)
        : m_report(std::move(report))
    { }
    void TestBody() override
    {
        const QString home = test::currentHome();
        ASSERT_FALSE(home.isEmpty());
        appendLine(home + QStringLiteral("/.config/left-behind"), QStringLiteral("x"));
        appendLine(m_report, QStringLiteral("home=") + home);
        const QString report = m_report;
        registerTestReset([report] {
            probeCache.clear();
            appendLine(report, QStringLiteral("reset"));
        });
        probeCache = home;
        (new LateWriter)->deleteLater();
    }

private:
    QString m_report;
};

// Second: the reset ran after the first case, and this case has a fresh home.
class ProbeSecond : public ::testing::Test
{
public:
    explicit ProbeSecond(QString report)
        : m_report(std::move(report))
    { }
    void TestBody() override
    {
        const QStringList lines = linesOf(m_report);
        ASSERT_EQ(lines.size(), 2);
        EXPECT_EQ(lines[1], QStringLiteral("reset"));
        const QString firstHome = lines[0].mid(5);
        const QString home = test::currentHome();
        EXPECT_NE(home, firstHome);
        EXPECT_FALSE(QFileInfo::exists(firstHome)) << "the first case's folders were kept";
        EXPECT_EQ(qEnvironmentVariable("HOME"), home);
        EXPECT_FALSE(QFileInfo::exists(home + QStringLiteral("/.config/left-behind")));
        // Late work of the first case ran before the reset, so nothing of it is left.
        EXPECT_TRUE(probeCache.isEmpty()) << probeCache.toStdString();
        appendLine(m_report,
                   HasFailure() ? QStringLiteral("second-failed") : QStringLiteral("second-ok"));
    }

private:
    QString m_report;
};

// Runs the probe cases registered in this child as the harness runs a test program's.
int runProbeCases()
{
    int argc = 1;
    char name[] = "harness-probe";
    char* argv[] = {name, nullptr};
    ::testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(filter, "HarnessProbe.*");
    test::installPerTestHome();
    return RUN_ALL_TESTS();
}

} // namespace

VELLIPER_CHILD_MAIN(harnessProbe)
{
    const QString report = arguments.value(0);
    ::testing::RegisterTest("HarnessProbe", "First", nullptr, nullptr, __FILE__, __LINE__,
                            [report]() -> ::testing::Test* { return new ProbeFirst(report); });
    ::testing::RegisterTest("HarnessProbe", "Second", nullptr, nullptr, __FILE__, __LINE__,
                            [report]() -> ::testing::Test* { return new ProbeSecond(report); });
    return runProbeCases();
}

TEST(Harness, ResetsRunAndHomesAreReplacedBetweenCases)
{
    const QString report = test::currentHome() + QStringLiteral("/probe-report.txt");
    auto child = test::startChild(QStringLiteral("harnessProbe"), {report});
    ASSERT_TRUE(child->waitForFinished(120000));
    EXPECT_EQ(child->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child->exitCode(), 0);
    const QStringList lines = linesOf(report);
    ASSERT_EQ(lines.size(), 4) << lines.join(u'|').toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("home=")));
    // Hooks stay registered: they run after every later case as well.
    EXPECT_EQ(lines.mid(1),
              (QStringList {QStringLiteral("reset"), QStringLiteral("second-ok"),
                            QStringLiteral("reset")}));
}

// ---- after a case: work it left on the background pool ---------------------------------------

namespace {

QCoro::Task<> noteWhenHandedBack(QString report)
{
    co_await background([] { QThread::msleep(300); });
    appendLine(report, QStringLiteral("handed back"));
}

// Ends while a coroutine it started waits for work still running on the pool, as a test whose
// view goes with a read under way does.
class ProbeLeavingWork : public ::testing::Test
{
public:
    explicit ProbeLeavingWork(QString report)
        : m_report(std::move(report))
    { }
    void TestBody() override
    {
        runDetached(noteWhenHandedBack(m_report), lcApp(), QStringLiteral("probe"));
    }

private:
    QString m_report;
};

} // namespace

VELLIPER_CHILD_MAIN(leavingWorkProbe)
{
    const QString report = arguments.value(0);
    ::testing::RegisterTest(
        "HarnessProbe", "LeavesWork", nullptr, nullptr, __FILE__, __LINE__,
        [report]() -> ::testing::Test* { return new ProbeLeavingWork(report); });
    return runProbeCases();
}

// The coroutine gets its outcome before the process ends: its frame is not left behind (a leak
// report fails the run).
TEST(Harness, WorkACaseLeftOnThePoolIsHandedBackAfterIt)
{
    const QString report = test::currentHome() + QStringLiteral("/probe-report.txt");
    auto child = test::startChild(QStringLiteral("leavingWorkProbe"), {report});
    ASSERT_TRUE(child->waitForFinished(120000));
    EXPECT_EQ(child->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child->exitCode(), 0) << child->readAllStandardError().toStdString();
    EXPECT_EQ(linesOf(report), QStringList {QStringLiteral("handed back")});
}

TEST(TestHooks, RunInOrderAndMayRegisterMoreWhileRunning)
{
    // Shared, because the harness runs the hooks once more after this case ends.
    auto ran = std::make_shared<std::vector<int>>();
    auto nested = std::make_shared<bool>(false);
    registerTestReset([ran] { ran->push_back(1); });
    registerTestReset([ran, nested] {
        ran->push_back(2);
        // Registering from inside a reset must not deadlock; it runs from the next round on.
        if (!std::exchange(*nested, true))
            registerTestReset([ran] { ran->push_back(3); });
    });
    runTestResets();
    EXPECT_EQ(*ran, (std::vector<int> {1, 2}));
    runTestResets();
    EXPECT_EQ(*ran, (std::vector<int> {1, 2, 1, 2, 3}));
}

TEST(TestHooks, DrainsFinishBeforeTheFirstReset)
{
    auto ran = std::make_shared<std::vector<QString>>();
    registerTestReset([ran] { ran->push_back(QStringLiteral("reset")); });
    registerTestDrain([ran] { ran->push_back(QStringLiteral("drain")); });
    runTestResets();
    EXPECT_EQ(*ran, (std::vector<QString> {QStringLiteral("drain"), QStringLiteral("reset")}));
}
