/*
 * Tests the owners of C resources: UniqueHandle for pointers with a free function, UniqueFd for
 * descriptors, and FileLock between two threads. What the wrappers do is observed from outside,
 * through a list of freed ids and by asking the kernel whether a descriptor is still open. The
 * tests move, reset and release the owners, then check that each resource went exactly when
 * expected.
 */
#include "foundation/FileLock.h"
#include "foundation/UniqueFd.h"
#include "foundation/UniqueHandle.h"
#include "support/TestEnvironment.h"

#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace velliper;

namespace {

// A C-style library: handles made by `widgetNew`, freed by `widgetFree`, which returns a status.
struct Widget
{
    int id;
};
// Ids in the order they were freed. It is shared by the whole program, so a test clears it first.
std::vector<int> freedIds;
Widget* widgetNew(int id)
{
    return new Widget {id};
}
// Returns a status like many C free functions, so UniqueHandle must accept one whose result goes
// unused.
int widgetFree(Widget* widget)
{
    freedIds.push_back(widget->id);
    delete widget;
    return 0;
}
using UniqueWidget = UniqueHandle<Widget, widgetFree>;

bool isOpen(int fd)
{
    // fcntl fails with EBADF when the number is not an open descriptor; another error still means
    // that it is open.
    return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

} // namespace

TEST(UniqueHandle, FreesEachHandleOnceWithItsFreeFunction)
{
    freedIds.clear();
    {
        UniqueWidget first(widgetNew(1));
        UniqueWidget empty;
        UniqueWidget moved(std::move(first));
        EXPECT_EQ(first, nullptr);
        EXPECT_EQ(moved->id, 1);
        auto deduced = makeUniqueHandle<widgetFree>(widgetNew(2));
        static_assert(std::is_same_v<decltype(deduced), UniqueWidget>);
        moved = std::move(deduced); // frees 1 now
        EXPECT_EQ(freedIds, std::vector<int> {1});
        moved.reset(widgetNew(3)); // frees 2
        // release() hands the pointer out, so the temporary wrapper dies owning nothing and 4 is
        // missing from the list until widgetFree is called by hand.
        Widget* released = UniqueWidget(widgetNew(4)).release();
        EXPECT_EQ(freedIds, (std::vector<int> {1, 2}));
        widgetFree(released);
    }
    // 1 went on the move assignment, 2 on the reset and 4 by hand; 3 goes last, when `moved`
    // leaves the block.
    EXPECT_EQ(freedIds, (std::vector<int> {1, 2, 4, 3})) << "the empty handle was never freed";
    // The free function is a template argument, so it takes no room in the object.
    static_assert(sizeof(UniqueWidget) == sizeof(Widget*), "no state besides the pointer");
}

TEST(UniqueHandle, OwnsRealCHandles)
{
    // strdup allocates with malloc, so std::free is the matching release.
    UniqueHandle<char> copy(::strdup("text")); // std::free by default
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy.get(), "text");

    int fd = -1;
    {
        UniqueHandle<FILE, std::fclose> file(std::tmpfile());
        ASSERT_NE(file, nullptr);
        // Noted outside the block, because fclose also closes the descriptor and the stream is
        // gone by the time it is checked.
        fd = ::fileno(file.get());
        EXPECT_TRUE(isOpen(fd));
    }
    // Meaningful as long as nothing opens a file in between, since the kernel reuses the lowest
    // free number.
    EXPECT_FALSE(isOpen(fd));
}

TEST(UniqueFd, ClosesOnceAndTransfersOwnership)
{
    const int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(raw, 0);
    {
        UniqueFd fd(raw);
        EXPECT_TRUE(fd);
        EXPECT_EQ(fd.get(), raw);

        UniqueFd moved(std::move(fd));
        EXPECT_FALSE(fd);
        EXPECT_EQ(fd.get(), -1);
        EXPECT_EQ(moved.get(), raw);

        UniqueFd assigned;
        assigned = std::move(moved);
        // An assignment that closed its old descriptor before taking the new one would close the
        // very one it is keeping.
        assigned = std::move(assigned); // self-move keeps it open
        EXPECT_TRUE(isOpen(raw));
    }
    EXPECT_FALSE(isOpen(raw));
}

TEST(UniqueFd, ResetClosesTheOldDescriptorAndReleaseKeepsItOpen)
{
    const int first = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int second = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    UniqueFd fd(first);
    fd.reset(second);
    EXPECT_FALSE(isOpen(first));
    EXPECT_TRUE(isOpen(second));
    // Without a check for the same number, reset would close the descriptor and go on owning a
    // dead one.
    fd.reset(second); // the same descriptor again: still owned, not closed
    EXPECT_TRUE(isOpen(second));

    const int released = fd.release();
    EXPECT_EQ(released, second);
    EXPECT_FALSE(fd);
    // After release() the wrapper owns nothing, so this closes nothing and the test must close
    // `second` itself.
    fd.reset();
    EXPECT_TRUE(isOpen(second));
    ::close(second);

    EXPECT_FALSE(UniqueFd(-5)) << "negative descriptors mean none";
}

TEST(FileLockTest, SecondHolderWaitsUntilTheFirstReleases)
{
    const QString path = velliper::test::currentHome() + QStringLiteral("/shared.lock");
    auto first = std::make_unique<FileLock>(path);
    ASSERT_TRUE(first->held());
    EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);

    // Atomic because the main thread reads it while the other thread may still be writing.
    std::atomic<bool> secondHeld {false};
    std::thread second([&] {
        const FileLock lock(path);
        secondHeld = lock.held();
    });
    // Gives the second thread time to reach the lock. If it starts late the flag is still false,
    // so slow scheduling cannot fail the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(secondHeld.load()) << "a second descriptor took the lock while it was held";
    first.reset();
    second.join();
    EXPECT_TRUE(secondHeld.load());
}

TEST(FileLockTest, UnopenablePathIsNotHeld)
{
    // A missing parent folder shows up as held() being false and not as an exception, so callers
    // have to check it.
    EXPECT_FALSE(
        FileLock(velliper::test::currentHome() + QStringLiteral("/missing/dir/x.lock")).held());
}
