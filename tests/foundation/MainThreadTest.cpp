/*
 * Tests how work is handed to the main thread: queued, queued with a delay, or run synchronously
 * with the result returned to the caller. The test bodies run on the main thread themselves, so
 * queued work proceeds only while they wait in test::waitUntil(). Blocking on a worker that itself
 * waits for the main thread would deadlock, which is why such workers are polled through their
 * future before get() is called.
 */
#include "foundation/MainThread.h"

#include "foundation/Error.h"
#include "foundation/SerialQueue.h"
#include "support/TestEnvironment.h"

#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

using namespace velliper;
using namespace std::chrono_literals;

namespace {

// The thread the application object lives in, so one must exist before this is called. It gives
// the tests a reference independent of isMainThread().
QThread* mainThread()
{
    return QCoreApplication::instance()->thread();
}

// Records, on the main thread, which work ran and whether it ran there.
struct MainLog
{
    // Guards both fields below. The tests read them directly only once the expected number of
    // entries has arrived.
    std::mutex mutex;
    std::vector<int> order;
    // Sticky: one entry from a wrong thread sets it, and nothing resets it.
    bool offMain = false;

    void add(int value)
    {
        std::lock_guard lock(mutex);
        order.push_back(value);
        if (QThread::currentThread() != mainThread())
            offMain = true;
    }
    size_t size()
    {
        std::lock_guard lock(mutex);
        return order.size();
    }
};

} // namespace

TEST(MainThread, KnowsWhichThreadIsMain)
{
    EXPECT_TRUE(isMainThread());
    bool fromStdThread = true;
    // join() comes before the read of the plain bool, so no atomic is needed.
    std::thread([&] { fromStdThread = isMainThread(); }).join();
    EXPECT_FALSE(fromStdThread);
    SerialQueue queue(QStringLiteral("test.main"));
    EXPECT_FALSE(queue.sync([] { return isMainThread(); }));
}

TEST(DispatchToMain, QueuesWorkInOrderFromAnyThread)
{
    MainLog log;
    // Queued even from the main thread: the caller finishes first.
    dispatchToMain([&] { log.add(0); });
    EXPECT_EQ(log.size(), 0u);

    std::thread([&] {
        // The counter is captured by value, because the queued work runs after the loop has moved
        // on.
        for (int i = 1; i <= 50; ++i)
            dispatchToMain([&, i] { log.add(i); });
    }).join();
    // One entry from the main thread plus 50 from the worker. The worker has already been joined,
    // so all of them are queued by now.
    ASSERT_TRUE(test::waitUntil([&] { return log.size() == 51; }, 20000));
    std::vector<int> expected(51);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(log.order, expected);
    EXPECT_FALSE(log.offMain);
}

TEST(DispatchToMainAfter, RunsOnMainNoEarlierThanItsDelay)
{
    MainLog log;
    QElapsedTimer elapsed;
    elapsed.start();
    std::atomic<qint64> ranAfterMs {-1};
    // Queued in the reverse of the expected order: delays of 0.3, 0.05 and -1 seconds log 2, 1 and
    // 0. A result of 0, 1, 2 thus shows ordering by due time, with a negative delay not holding
    // work back.
    std::thread([&] {
        dispatchToMainAfter(0.3, [&] {
            ranAfterMs = elapsed.elapsed();
            log.add(2);
        });
        dispatchToMainAfter(0.05, [&] { log.add(1); });
        dispatchToMainAfter(-1.0, [&] { log.add(0); });
    }).join();
    ASSERT_TRUE(test::waitUntil([&] { return log.size() == 3; }, 20000));
    EXPECT_EQ(log.order, (std::vector<int> {0, 1, 2}));
    EXPECT_FALSE(log.offMain);
    // The clock started before the work was queued, so the 0.3 second delay must show as at least
    // 300 ms; a timer firing even slightly early fails.
    EXPECT_GE(ranAfterMs.load(), 300);
}

TEST(RunOnMainSync, RunsOnMainAndReturnsTheResult)
{
    EXPECT_EQ(runOnMainSync([] { return 3; }), 3); // inline on the main thread

    // The unique_ptr makes the result move-only, so this also checks that runOnMainSync() can hand
    // back a value that cannot be copied.
    std::future<std::pair<bool, std::unique_ptr<QString>>> fromWorker
        = std::async(std::launch::async, [] {
              bool onMain = false;
              runOnMainSync([&] { onMain = isMainThread(); });
              auto value = runOnMainSync(
                  [] { return std::make_unique<QString>(QStringLiteral("主线程")); });
              return std::make_pair(onMain, std::move(value));
          });
    // The worker waits for the main thread, which must keep its event loop running.
    ASSERT_TRUE(test::waitUntil(
        [&] { return fromWorker.wait_for(0s) == std::future_status::ready; }, 20000));
    auto [onMain, value] = fromWorker.get();
    EXPECT_TRUE(onMain);
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, QStringLiteral("主线程"));
}

TEST(RunOnMainSync, ExceptionsReachTheWaitingThread)
{
    auto fromWorker = std::async(std::launch::async, [] {
        try {
            runOnMainSync([] { throw URLError(URLErrorCode::notConnectedToInternet); });
        } catch (const URLError& error) {
            return error.code();
        }
        // Zero stands for "nothing was thrown" and differs from the expected code. Another
        // exception type would be stored in the future and rethrown by get().
        return qint64(0);
    });
    ASSERT_TRUE(test::waitUntil(
        [&] { return fromWorker.wait_for(0s) == std::future_status::ready; }, 20000));
    EXPECT_EQ(fromWorker.get(), URLErrorCode::notConnectedToInternet);
    // Called on the main thread itself, the work runs inline and the exception must leave the call
    // directly.
    EXPECT_THROW(runOnMainSync([] { throw std::runtime_error("inline"); }), std::runtime_error);
}
