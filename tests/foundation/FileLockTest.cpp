/*
 * Tests a lock that lasts as long as its FileLock object and is taken on a file or on a folder
 * itself. Each exclusion test holds it through one object and tries again through another in the
 * same process, so separate objects must exclude each other there too. held() reports success,
 * while busy() tells a lock held elsewhere from a path that cannot be opened.
 */
#include "foundation/FileLock.h"

#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <utility>

using namespace velliper;

namespace {

QString lockPath()
{
    return test::currentHome() + QStringLiteral("/data.json.lock");
}

} // namespace

TEST(FileLock, ExcludesEveryOtherHolderUntilReleased)
{
    // The optional lets the test release the lock at a chosen moment with reset().
    std::optional<FileLock> first(std::in_place, lockPath());
    ASSERT_TRUE(first->held());
    const FileLock refused(lockPath(), FileLock::Mode::TryOnce);
    EXPECT_FALSE(refused.held());
    EXPECT_TRUE(refused.busy());

    // A waiting holder gets the lock as soon as the first lets go.
    bool secondHeld = false;
    // The default mode waits. The temporary lives until the end of the statement, so the lock is
    // free again once the thread has ended and the TryOnce below can succeed.
    std::thread waiter([&] { secondHeld = FileLock(lockPath()).held(); });
    first.reset();
    // `secondHeld` is a plain bool; joining first is what makes reading it here well defined.
    waiter.join();
    EXPECT_TRUE(secondHeld);
    EXPECT_TRUE(FileLock(lockPath(), FileLock::Mode::TryOnce).held());
}

TEST(FileLock, MovingKeepsTheOneLock)
{
    FileLock original(lockPath());
    FileLock moved(std::move(original));
    EXPECT_FALSE(original.held()); // NOLINT(bugprone-use-after-move): the moved-from state
    EXPECT_TRUE(moved.held());
    // Had the move dropped the lock, this attempt would succeed.
    EXPECT_FALSE(FileLock(lockPath(), FileLock::Mode::TryOnce).held());
}

TEST(FileLock, TheLockFileIsPrivateAndAMissingFolderHoldsNothing)
{
    {
        // The block ends the lock before the stat below, which also shows that the file stays
        // behind after a release.
        const FileLock lock(lockPath());
        ASSERT_TRUE(lock.held());
    }
    struct stat info
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(lockPath()).constData(), &info), 0);
    // The mask removes the file type bits; 0600 means read and write for the owner and nothing for
    // anyone else.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_FALSE(FileLock(test::currentHome() + QStringLiteral("/missing/x.lock")).held());
    const FileLock missing(test::currentHome() + QStringLiteral("/missing/x.lock"),
                           std::chrono::milliseconds(50));
    EXPECT_FALSE(missing.held());
    EXPECT_FALSE(missing.busy()) << "nobody holds it: it cannot be opened";
}

TEST(FileLock, AFolderIsLockedItselfWithoutAFileInIt)
{
    const QString folder = test::currentHome() + QStringLiteral("/store");
    EXPECT_FALSE(FileLock::onFolder(folder).held()) << "missing";
    ASSERT_TRUE(QDir().mkpath(folder));
    {
        const FileLock writer = FileLock::onFolder(folder);
        ASSERT_TRUE(writer.held());
        EXPECT_FALSE(FileLock::onFolder(folder, FileLock::Mode::TryOnce).held());
    }
    EXPECT_TRUE(FileLock::onFolder(folder, FileLock::Mode::TryOnce).held());
    // Hidden entries are listed too, so a dot-file left by the lock would also fail this.
    EXPECT_TRUE(QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

// A wait with a limit gives up while another holds the lock, and takes it once it is let go
// within the limit.
TEST(FileLock, ATimedWaitGivesUpAtItsLimit)
{
    std::optional<FileLock> first(std::in_place, lockPath());
    ASSERT_TRUE(first->held());
    const FileLock gaveUp(lockPath(), std::chrono::milliseconds(50));
    EXPECT_FALSE(gaveUp.held());
    EXPECT_TRUE(gaveUp.busy());

    // Lets go after about 50 ms, far inside the 10 s limit below. The main thread leaves `first`
    // alone until the join.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        first.reset();
    });
    EXPECT_TRUE(FileLock(lockPath(), std::chrono::seconds(10)).held());
    releaser.join();
}
