/*
 * Tests background(), which runs blocking work on another thread and resumes the awaiting
 * coroutine on the thread it came from. Small coroutines await it and report what they saw through
 * pointers, promises or their result, while the test thread spins an event loop or waits. The
 * cases cover results, exceptions, parallel work, ownership of the callable and stop tokens. Work
 * that owns something has to be passed by name, so such callables are named constants here while
 * lambdas that own nothing are written in place.
 */
#include "foundation/Background.h"

#include "foundation/Error.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <stop_token>
#include <thread>
#include <vector>

using namespace velliper;
using namespace std::chrono_literals;

namespace {

// The thread the application object lives in, so a QCoreApplication must exist before this is
// called.
QThread* mainThread()
{
    return QCoreApplication::instance()->thread();
}

bool isMainThreadNow()
{
    return QThread::currentThread() == mainThread();
}

// Filled in from two threads without a lock: `resumed` is written after the await, when the work
// has already finished.
struct Threads
{
    QThread* work = nullptr;
    QThread* resumed = nullptr;
};

// The lambda holds two ints and a raw pointer, so it may be passed as a temporary. `seen` must
// outlive the coroutine, which the caller ensures by waiting for it.
QCoro::Task<int> addOnBackground(int a, int b, Threads* seen)
{
    const int sum = co_await background([a, b, seen] {
        seen->work = QThread::currentThread();
        return a + b;
    });
    seen->resumed = QThread::currentThread();
    co_return sum;
}

} // namespace

TEST(Background, RunsOffTheMainThreadAndResumesOnIt)
{
    Threads seen;
    EXPECT_EQ(QCoro::waitFor(addOnBackground(2, 3, &seen)), 5);
    ASSERT_NE(seen.work, nullptr);
    EXPECT_NE(seen.work, mainThread());
    EXPECT_EQ(seen.resumed, mainThread());
}

TEST(Background, VoidAndMoveOnlyResults)
{
    std::atomic<bool> ran {false};
    // A coroutine lambda reaches its captures through the closure object, so `flow` has to stay
    // alive until the coroutine is done.
    auto flow = [&]() -> QCoro::Task<std::unique_ptr<QString>> {
        co_await background([&] { ran = true; });
        // A unique_ptr cannot be copied, so this compiles only if the result is moved all the way
        // back to the awaiting code.
        auto text
            = co_await background([] { return std::make_unique<QString>(QStringLiteral("文本")); });
        co_return text;
    };
    auto text = QCoro::waitFor(flow());
    EXPECT_TRUE(ran);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, QStringLiteral("文本"));
}

TEST(Background, ExceptionsCrossBackAsThemselves)
{
    auto flow = []() -> QCoro::Task<QString> {
        QString seen;
        try {
            // The body only throws, so the int return type is spelled out to cover work that
            // should have produced a value.
            co_await background([]() -> int {
                throw URLError(URLErrorCode::timedOut, QStringLiteral("请求超时"));
            });
        } catch (const URLError& error) {
            seen += QStringLiteral("url:%1:%2 ").arg(error.code()).arg(error.message());
            // Records the thread the handler runs on: the exception is rethrown after the switch
            // back, not on the pool thread.
            seen += isMainThreadNow() ? QStringLiteral("main ") : QStringLiteral("other ");
        }
        try {
            co_await background([] { throw std::invalid_argument("bad"); });
        } catch (const std::invalid_argument& error) {
            seen += QString::fromLatin1(error.what()) + u' ';
        }
        try {
            // A thrown int has no std::exception base, so a transfer that caught only that type
            // would lose it.
            co_await background([] { throw 7; });
        } catch (int value) {
            seen += QString::number(value);
        }
        co_return seen;
    };
    EXPECT_EQ(QCoro::waitFor(flow()), QStringLiteral("url:-1001:请求超时 main bad 7"));
}

TEST(Background, KeepsTheMainEventLoopRunning)
{
    // The work can only finish when a main-thread timer releases it.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    QTimer::singleShot(20, [&] { release.set_value(); });
    bool done = false;
    auto flow = [](std::shared_future<void> released, bool* done) -> QCoro::Task<> {
        // The shared_future owns its state, so this work needs a name before it can be awaited.
        const auto work = [released] { released.wait(); };
        co_await background(work);
        *done = true;
    };
    auto task = flow(released, &done);
    // The call came back with the work still blocked. The timer cannot have fired yet, because no
    // event loop has run since it was set.
    EXPECT_FALSE(done);
    EXPECT_TRUE(test::waitUntil([&] { return done; }, 20000));
}

TEST(Background, ManyFlowsAwaitAtOnce)
{
    constexpr int count = 24;
    std::atomic<int> concurrent {0};
    std::atomic<int> peak {0};
    std::vector<int> results;
    auto flow = [](int index, std::atomic<int>* concurrent, std::atomic<int>* peak,
                   std::vector<int>* results) -> QCoro::Task<> {
        const int value = co_await background([=] {
            const int now = ++*concurrent;
            int seen = peak->load();
            // Raises the peak without a lock. If another thread stores first, the failed exchange
            // reloads `seen`: with now = 3 and a peak that has just become 5, the loop ends and 5
            // stays.
            while (now > seen && !peak->compare_exchange_weak(seen, now)) { }
            // Holds each piece of work long enough for others to overlap with it; otherwise the
            // peak could stay at 1.
            std::this_thread::sleep_for(30ms);
            --*concurrent;
            return index * index;
        });
        results->push_back(value); // on the main thread, so no lock
    };
    std::vector<QCoro::Task<>> tasks;
    for (int i = 0; i < count; ++i)
        tasks.push_back(flow(i, &concurrent, &peak, &results));
    ASSERT_TRUE(test::waitUntil([&] { return results.size() == count; }, 30000));
    // Flows finish in no fixed order. Sorted, the squares of 0 to 23 line up with their index
    // again.
    std::sort(results.begin(), results.end());
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(results[i], i * i);
    // Blocking work does not wait for a CPU-sized pool.
    EXPECT_GT(peak.load(), 2);
}

TEST(Background, ResumesOnTheThreadThatAwaited)
{
    QThread worker;
    // The default QThread::run() starts an event loop, which the worker needs both for the queued
    // call and for being resumed.
    worker.start();
    QObject anchor;
    anchor.moveToThread(&worker);

    std::promise<std::pair<QThread*, QThread*>> outcome;
    auto flow = [](std::promise<std::pair<QThread*, QThread*>>* outcome) -> QCoro::Task<> {
        QThread* const before = QThread::currentThread();
        co_await background([] { std::this_thread::sleep_for(10ms); });
        outcome->set_value({before, QThread::currentThread()});
    };
    // A queued call runs in the thread of its context object, so moving `anchor` is what makes the
    // flow start on the worker.
    QMetaObject::invokeMethod(
        &anchor, [&] { flow(&outcome); }, Qt::QueuedConnection);
    auto result = outcome.get_future();
    // This blocks the main thread without an event loop, so a resumption that was wrongly sent
    // there would never run and the wait would time out.
    ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
    const auto [before, after] = result.get();
    EXPECT_EQ(before, &worker);
    EXPECT_EQ(after, &worker);
    // The thread has to be finished before `worker` goes out of scope, as destroying a running
    // QThread is fatal.
    worker.quit();
    worker.wait();
    anchor.moveToThread(QThread::currentThread());
}

namespace {

struct Owning
{
    std::shared_ptr<int> owned;
    int operator()() const { return *owned; }
};

// F keeps the value category: Owning is tried as a temporary and Owning& as a named object. The
// concept can be false only because background() refuses through its constraints; a static_assert
// in its body would stop the build instead.
template<typename F>
concept Backgroundable = requires(F&& work)
{
    background(std::forward<F>(work));
};

} // namespace

// A temporary that owns something is refused at compile time; the same work passed by name is
// accepted, and so is work that owns nothing.
static_assert(!Backgroundable<Owning>);
// The type alone decides: a std::function may own its target, so a temporary one is refused
// whatever it wraps.
static_assert(!Backgroundable<std::function<int()>>);
static_assert(Backgroundable<Owning&>);
static_assert(Backgroundable<const Owning&>);
static_assert(Backgroundable<int (*)()>);

TEST(Background, NamedWorkReleasesWhatItOwnsExactlyOnce)
{
    auto owned = std::make_shared<int>(41);
    const std::weak_ptr<int> watch = owned;
    long countAfterResuming = 0;
    auto flow = [](std::shared_ptr<int> value, long* countAfterResuming) -> QCoro::Task<int> {
        const auto work = [value] { return *value + 1; };
        const int first = co_await background(work);
        // The pool's copy of the work is gone before the flow resumes: the test's reference, this
        // parameter and `work` remain.
        *countAfterResuming = value.use_count();
        // Created after the count was taken, so its own reference is not among the three expected
        // below.
        const Owning owning {value};
        const int second = co_await background(owning);
        co_return first + second;
    };
    // The first work returns 41 + 1 = 42 and the second the plain 41.
    EXPECT_EQ(QCoro::waitFor(flow(owned, &countAfterResuming)), 42 + 41);
    EXPECT_EQ(countAfterResuming, 3);
    // Everything the flow copied is gone again; a double release would have dropped the count
    // below this (and freed the value under our feet).
    EXPECT_EQ(owned.use_count(), 1);
    owned.reset();
    EXPECT_TRUE(watch.expired());
}

// ---- stop tokens ----------------------------------------------------------------------------

namespace {

// Blocking work that honours its token: waits for a release that never comes, or for the stop.
struct WaitUntilStopped
{
    // Tells the test that the work is really running, so that a stop sent afterwards reaches it in
    // mid-wait.
    std::atomic<bool>* started;
    int operator()(std::stop_token stop) const
    {
        std::mutex mutex;
        std::condition_variable_any changed;
        std::unique_lock lock(mutex);
        *started = true;
        // The predicate is never true, so wait_for returns false for a stop and for a timeout
        // alike; the second test tells them apart. A stop throws, while 20 s without one ends in
        // -1. The overload taking a token exists only on condition_variable_any.
        if (changed.wait_for(lock, stop, 20s, [] { return false; }) || stop.stop_requested())
            throw CancellationError();
        return -1;
    }
};

// The function is taken by value so that the coroutine frame keeps the callable and its captures
// alive across the await. Exceptions other than a cancellation pass through.
QCoro::Task<QString> outcomeOf(std::function<QCoro::Task<int>()> flow)
{
    try {
        const int value = co_await flow();
        co_return QString::number(value);
    } catch (const CancellationError&) {
        co_return QStringLiteral("cancelled");
    }
}

} // namespace

TEST(Background, AStopRequestReachesTheBlockingWork)
{
    std::stop_source source;
    std::atomic<bool> started {false};
    const WaitUntilStopped work {&started};
    // Fires once waitFor() below spins the event loop. Waiting for `started` first keeps this
    // apart from the case where work is skipped before it begins.
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(test::waitUntil([&] { return started.load(); }, 20000));
        source.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    auto flow
        = [&]() -> QCoro::Task<int> { co_return co_await background(work, source.get_token()); };
    EXPECT_EQ(QCoro::waitFor(outcomeOf(flow)), QStringLiteral("cancelled"));
    // The limit of 10 s is half the work's own timeout, so a wait that simply ran out cannot pass.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "the work never saw the stop";
}

TEST(Background, WorkNotStartedBeforeTheStopIsSkipped)
{
    std::stop_source source;
    source.request_stop();
    std::atomic<int> ran {0};
    // Neither callable may run, whether or not it accepts a token, because the stop came before
    // the await. Both flows end in a cancellation and the count stays 0.
    const auto plain = [&] { return ++ran; };
    const auto withToken = [&](std::stop_token) { return ++ran; };
    auto plainFlow
        = [&]() -> QCoro::Task<int> { co_return co_await background(plain, source.get_token()); };
    auto tokenFlow = [&]() -> QCoro::Task<int> {
        co_return co_await background(withToken, source.get_token());
    };
    EXPECT_EQ(QCoro::waitFor(outcomeOf(plainFlow)), QStringLiteral("cancelled"));
    EXPECT_EQ(QCoro::waitFor(outcomeOf(tokenFlow)), QStringLiteral("cancelled"));
    EXPECT_EQ(ran.load(), 0);
}

TEST(Background, WorkTakingATokenGetsANeverStoppingOneByDefault)
{
    // A default-made token has no stop state, so stop_possible() is false and the work answers 2.
    const auto work = [](std::stop_token stop) { return stop.stop_possible() ? 1 : 2; };
    auto flow = [&]() -> QCoro::Task<int> { co_return co_await background(work); };
    EXPECT_EQ(QCoro::waitFor(outcomeOf(flow)), QStringLiteral("2"));

    // An unstopped token leaves the work to finish normally.
    std::stop_source source;
    const auto counted = [](std::stop_token stop) { return stop.stop_requested() ? -1 : 7; };
    auto stoppable
        = [&]() -> QCoro::Task<int> { co_return co_await background(counted, source.get_token()); };
    EXPECT_EQ(QCoro::waitFor(outcomeOf(stoppable)), QStringLiteral("7"));
}
