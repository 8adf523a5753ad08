#include "support/TestEnvironment.h"

#include "foundation/Background.h"
#include "foundation/TestHooks.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>
#include <memory>

namespace velliper::test {

namespace {

std::unique_ptr<QTemporaryDir>& caseHome()
{
    static std::unique_ptr<QTemporaryDir> dir;
    return dir;
}

// Gives every test case its own HOME and XDG folders, and drops process-wide caches after it.
class PerTestHome final : public ::testing::EmptyTestEventListener
{
    void OnTestStart(const ::testing::TestInfo&) override
    {
        auto& dir = caseHome();
        dir = std::make_unique<QTemporaryDir>(QDir::tempPath()
                                              + QStringLiteral("/velliper-test-XXXXXX"));
        const QString home = dir->path();
        for (const char* sub : {".local/share", ".config", ".cache", ".local/state"})
            QDir(home).mkpath(QString::fromLatin1(sub));
        qputenv("HOME", home.toUtf8());
        qputenv("XDG_DATA_HOME", (home + QStringLiteral("/.local/share")).toUtf8());
        qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toUtf8());
        qputenv("XDG_CACHE_HOME", (home + QStringLiteral("/.cache")).toUtf8());
        qputenv("XDG_STATE_HOME", (home + QStringLiteral("/.local/state")).toUtf8());
    }

    void OnTestEnd(const ::testing::TestInfo&) override
    {
        // Deferred deletions and queued work of the case run first, so that whatever they put
        // into process-wide caches is dropped by the resets, then the case's folders go.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        // Work the case left on the background pool hands its outcome back to a coroutine still
        // suspended in it, whose owner may be gone (it ends at its next check): handed over here,
        // or its frame outlives the process's end, a leak.
        backgroundThreadPool().waitForDone(5000);
        QCoreApplication::processEvents();
        runTestResets();
        caseHome().reset();
    }
};

} // namespace

QString currentHome()
{
    return caseHome() ? caseHome()->path() : QString();
}

QString sharedScratch()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/velliper-scratch-XXXXXX"));
    return dir.path();
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

void spinEventLoop(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

void installPerTestHome()
{
    ::testing::UnitTest::GetInstance()->listeners().Append(new PerTestHome);
}

} // namespace velliper::test
