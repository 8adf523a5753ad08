/*
 * Checks that SerialQueue runs its work one item at a time, in order, on a single thread that is
 * not the caller's. The tests submit closures with sync, async or asyncAfter; these record what
 * happened in a Log, an atomic or a promise, and the test thread compares the record once drain,
 * waitFor or a future shows that the work has run. Closures capture locals by reference, so work
 * that runs has to finish before those locals go away. The last tests cover teardown, including a
 * queue destroyed on its own thread.
 */
#include "foundation/SerialQueue.h"

#include "foundation/Error.h"
#include "foundation/ThreadTestSupport.h"
#include "support/TestEnvironment.h"

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <limits>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

using namespace velliper;
using namespace std::chrono_literals;
using test::Log;

namespace {

// Waits for everything submitted to `queue` before this call to finish.
void drain(SerialQueue& queue)
{
    // The empty item goes behind the async work submitted earlier, so when sync returns that work
    // has run. Delayed items that are not yet due are not waited for.
    queue.sync([] {});
}

bool waitFor(const std::function<bool()>& done)
{
    return test::waitUntil(done, 20000);
}

} // namespace

TEST(SerialQueue, RunsWorkInOrderOnOneThreadOfItsOwn)
{
    SerialQueue queue(QStringLiteral("com.norvessa.velliper.test.order"));
    EXPECT_EQ(queue.label(), QStringLiteral("com.norvessa.velliper.test.order"));
    EXPECT_FALSE(queue.isCurrent());

    Log log;
    std::mutex threadsMutex;
    std::vector<std::thread::id> threads;
    // fetch_add returns the value from before the addition, so a non-zero result means another
    // item is still between its own fetch_add and fetch_sub.
    std::atomic<int> running {0};
    // Set on either failure: two items running at once, or an item that does not see the queue as
    // current.
    std::atomic<bool> overlapped {false};
    for (int i = 0; i < 200; ++i) {
        queue.async([&, i] {
            if (running.fetch_add(1) != 0)
                overlapped = true;
            log.add(i);
            {
                std::lock_guard lock(threadsMutex);
                threads.push_back(std::this_thread::get_id());
            }
            if (!queue.isCurrent())
                overlapped = true;
            running.fetch_sub(1);
        });
    }
    // Once this returns, the closures are done with the locals, so the thread ids can be read
    // below without the mutex.
    drain(queue);

    std::vector<int> expected(200);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(log.values(), expected);
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(threads.size(), 200u);
    for (const auto& id : threads) {
        EXPECT_EQ(id, threads.front());
        EXPECT_NE(id, std::this_thread::get_id());
    }
}

TEST(SerialQueue, SyncReturnsTheResultAndSerialisesCallersFromManyThreads)
{
    SerialQueue queue(QStringLiteral("test.sync"));
    EXPECT_EQ(queue.sync([] { return QStringLiteral("结果"); }), QStringLiteral("结果"));
    // A unique_ptr can be moved but not copied, so this compiles only if sync hands its result on
    // by moving.
    auto owned = queue.sync([] { return std::make_unique<int>(7); });
    ASSERT_TRUE(owned);
    EXPECT_EQ(*owned, 7);

    // Plain (unsynchronised) state is safe when only the queue touches it.
    long counter = 0;
    std::vector<std::thread> callers;
    // Four threads times 250 increments make 1000; two increments running at once could lose an
    // update and leave a smaller count.
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&] {
            for (int i = 0; i < 250; ++i)
                queue.sync([&] { ++counter; });
        });
    }
    for (auto& caller : callers)
        caller.join();
    EXPECT_EQ(queue.sync([&] { return counter; }), 1000);
}

TEST(SerialQueue, SyncFromTheQueueItselfRunsInline)
{
    SerialQueue queue(QStringLiteral("test.reentrant"));
    // The inner call is made on the queue's own thread, which cannot wait for itself. Getting 5
    // shows that it ran right there with the queue still current; -1 would mean isCurrent was
    // false.
    EXPECT_EQ(queue.sync([&] { return queue.sync([&] { return queue.isCurrent() ? 5 : -1; }); }),
              5);

    std::promise<int> fromAsync;
    // Here the test thread stays outside sync, so the limited wait below can report a deadlock
    // instead of hanging with it. The promise keeps the value even if it is set before get_future
    // is called.
    queue.async([&] { fromAsync.set_value(queue.sync([] { return 9; })); });
    auto future = fromAsync.get_future();
    ASSERT_EQ(future.wait_for(20s), std::future_status::ready)
        << "sync deadlocked on its own queue";
    EXPECT_EQ(future.get(), 9);
}

TEST(SerialQueue, SyncExceptionsReachTheCallerAsThemselves)
{
    SerialQueue queue(QStringLiteral("test.sync-throws"));
    try {
        // A lambda that only throws would deduce void; the explicit int makes the exception take
        // the place of a result.
        queue.sync([]() -> int { throw URLError(URLErrorCode::timedOut, QStringLiteral("超时")); });
        FAIL() << "nothing thrown";
    } catch (const URLError& error) {
        EXPECT_EQ(error.code(), URLErrorCode::timedOut);
        EXPECT_EQ(error.message(), QStringLiteral("超时"));
    }
    EXPECT_THROW(queue.sync([] { throw 42; }), int);
    // An exception thrown inline (on the queue itself) reaches the caller too.
    EXPECT_TRUE(queue.sync([&] {
        try {
            queue.sync([] { throw std::runtime_error("inner"); });
        } catch (const std::runtime_error&) {
            return true;
        }
        return false;
    }));
    EXPECT_EQ(queue.sync([] { return 1; }), 1);
}

TEST(SerialQueue, AsyncExceptionsAreContainedAndTheQueueGoesOn)
{
    SerialQueue queue(QStringLiteral("test.async-throws"));
    Log log;
    queue.async([] { throw Error(QStringLiteral("Test"), 1); });
    queue.async([] { throw std::logic_error("bug"); });
    queue.async([] { throw 3.5; });
    // An exception leaving a thread's function ends the process through std::terminate, so the
    // entries logged below show that throws from delayed work are caught as well.
    queue.asyncAfter(0.01, [] { throw 1; });
    queue.async([&] { log.add(1); });
    queue.asyncAfter(0.02, [&] { log.add(2); });
    ASSERT_TRUE(waitFor([&] { return log.size() == 2; }));
    EXPECT_EQ(log.values(), (std::vector<int> {1, 2}));
}

TEST(SerialQueue, DelayedWorkRunsAfterItsDelayInDeadlineOrder)
{
    SerialQueue queue(QStringLiteral("test.after"));
    Log log;
    const auto start = std::chrono::steady_clock::now();
    // Stored on the queue's thread before 2 is logged, so it is set by the time the test thread
    // sees four entries.
    std::atomic<std::chrono::steady_clock::duration> firstRan {};
    queue.asyncAfter(0.4, [&] { log.add(3); });
    queue.asyncAfter(200ms, [&] {
        firstRan = std::chrono::steady_clock::now() - start;
        log.add(2);
    });
    queue.async([&] { log.add(1); });
    // Treated as now, the item lines up behind 1; a deadline kept five seconds in the past could
    // have put it ahead.
    queue.asyncAfter(-5.0, [&] { log.add(0); }); // a negative delay means now
    ASSERT_TRUE(waitFor([&] { return log.size() == 4; }));
    EXPECT_EQ(log.values(), (std::vector<int> {1, 0, 2, 3}));
    EXPECT_GE(firstRan.load(), 200ms);
}

TEST(SerialQueue, DelayedWorkDoesNotHoldUpLaterWork)
{
    SerialQueue queue(QStringLiteral("test.not-blocked"));
    Log log;
    queue.asyncAfter(3600.0, [&] { log.add(-1); });
    queue.async([&] { log.add(1); });
    ASSERT_TRUE(waitFor([&] { return log.size() == 1; }));
    EXPECT_EQ(log.values(), std::vector<int> {1});
}

TEST(SerialQueue, CancelledWorkIsSkipped)
{
    SerialQueue queue(QStringLiteral("test.cancel"));
    Log log;
    // Holds the queue, so that a slow test thread cannot lose the race against the deadlines.
    std::promise<void> open;
    // The work blocks until open is set. A shared_future can be copied, which keeps the closure
    // copyable too.
    queue.async([gate = open.get_future().share()] { gate.wait(); });
    auto cancelled = queue.asyncAfter(0.1, [&] { log.add(-1); });
    auto kept = queue.asyncAfter(0.2, [&] { log.add(2); });
    EXPECT_FALSE(cancelled->isCancelled());
    cancelled->cancel();
    EXPECT_TRUE(cancelled->isCancelled());

    // Cancelling from the queue itself, before the item is due, works the same.
    std::shared_ptr<DispatchWorkItem> late = queue.asyncAfter(0.15, [&] { log.add(-2); });
    // Queued behind the gate but due at once, so it gets its turn before late's deadline of 0.15
    // seconds.
    queue.async([&] { late->cancel(); });
    open.set_value();

    // The kept item is due at 0.2 seconds, after both cancelled ones (0.1 and 0.15), so its entry
    // means that their deadlines have passed.
    ASSERT_TRUE(waitFor([&] { return log.size() == 1; }));
    drain(queue);
    EXPECT_EQ(log.values(), std::vector<int> {2});

    // Cancelling after the work ran changes nothing.
    kept->cancel();
    EXPECT_EQ(log.values(), std::vector<int> {2});
}

TEST(SerialQueue, VeryLongDelaysNeverRunEarly)
{
    SerialQueue queue(QStringLiteral("test.forever"));
    Log log;
    queue.asyncAfter(std::numeric_limits<double>::infinity(), [&] { log.add(-1); });
    queue.asyncAfter(1e300, [&] { log.add(-2); });
    // Added to the current time, this maximum would overflow a 64-bit nanosecond count and could
    // wrap to a deadline in the past, which would run at once.
    queue.asyncAfter(std::chrono::nanoseconds::max(), [&] { log.add(-3); });
    queue.asyncAfter(std::chrono::hours(24 * 365 * 200), [&] { log.add(-4); });
    queue.asyncAfter(std::numeric_limits<double>::quiet_NaN(), [&] { log.add(0); });
    queue.asyncAfter(0.3, [&] { log.add(1); });
    // The test is >= rather than ==, so an item that runs early still ends the wait and then shows
    // up in the comparison.
    ASSERT_TRUE(waitFor([&] { return log.size() >= 2; }));
    drain(queue);
    EXPECT_EQ(log.values(), (std::vector<int> {0, 1}));
}

TEST(SerialQueue, DestructionRunsDueWorkAndDropsDelayedWork)
{
    Log log;
    auto dropped = std::make_shared<int>(0);
    std::weak_ptr<int> droppedWeak = dropped;
    {
        SerialQueue queue(QStringLiteral("test.teardown"));
        // The sleep keeps the queue busy, so that 2 is normally still pending when the destructor
        // starts.
        queue.async([&] {
            std::this_thread::sleep_for(50ms);
            log.add(1);
        });
        queue.async([&] { log.add(2); });
        queue.asyncAfter(3600.0, [&, dropped] { log.add(-1); });
        // From here the delayed closure holds the only strong reference, so the weak pointer
        // expires exactly when that closure is destroyed.
        dropped.reset();
    }
    EXPECT_EQ(log.values(), (std::vector<int> {1, 2}));
    EXPECT_TRUE(droppedWeak.expired()) << "the dropped work still holds what it captured";
}

namespace {

// An object that owns a queue and is kept alive by work on that queue.
struct QueueOwner
{
    // Members are destroyed after the destructor's body, so 99 is logged before the queue itself
    // is torn down.
    SerialQueue queue {QStringLiteral("test.owner")};
    Log* log = nullptr;
    ~QueueOwner() { log->add(99); }
};

} // namespace

TEST(SerialQueue, MayBeDestroyedByItsOwnWork)
{
    Log log;
    std::promise<void> released;
    std::shared_future<void> ownerReleased = released.get_future().share();
    auto owner = std::make_shared<QueueOwner>();
    // Must be set before the owner can die, because its destructor dereferences the pointer
    // unchecked.
    owner->log = &log;
    // The last reference goes away on the queue's own thread, when this work is discarded.
    // (No weak pointer here: it would keep the owner's memory allocated after its destruction.)
    owner->queue.async([owner, ownerReleased, &log] {
        // Holds the work until the test has dropped its own reference; otherwise the owner could
        // die on the test thread instead.
        ownerReleased.wait();
        log.add(1);
    });
    owner.reset();
    released.set_value();
    ASSERT_TRUE(waitFor([&] { return log.size() == 2; }));
    // Give the queue's thread time to finish after its owner is gone.
    test::spinEventLoop(300);
    EXPECT_EQ(log.values(), (std::vector<int> {1, 99}));
}
