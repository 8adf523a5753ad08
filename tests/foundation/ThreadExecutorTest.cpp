#include "foundation/ThreadExecutor.h"

#include "foundation/Error.h"
#include "foundation/EscapedErrors.h"
#include "foundation/ThreadTestSupport.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <future>
#include <glib.h>
#include <gtest/gtest.h>
#include <limits>
#include <mutex>
#include <vector>

using namespace velliper;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

using test::Log;
using test::RecordingRecorder;

namespace {

bool waitFor(const std::function<bool()>& done)
{
    return test::waitUntil(done, 20000);
}

// Deletes itself into a log when destroyed, to see where and when that happens.
class Witness : public QObject
{
public:
    Witness(Log* log, std::atomic<QThread*>* diedOn, QObject* parent = nullptr)
        : QObject(parent)
        , m_log(log)
        , m_diedOn(diedOn)
    { }
    ~Witness() override
    {
        *m_diedOn = QThread::currentThread();
        m_log->add(99);
    }

private:
    Log* m_log;
    std::atomic<QThread*>* m_diedOn;
};

} // namespace

TEST(ThreadExecutor, IsANamedQtThreadOfItsOwn)
{
    ThreadExecutor executor(u"com.norvessa.velliper.test.named"_s);
    EXPECT_EQ(executor.name(), u"com.norvessa.velliper.test.named"_s);
    EXPECT_FALSE(executor.isCurrent());
    ASSERT_NE(executor.context(), nullptr);

    const auto seen = executor.sync([&] {
        char systemName[16] = {};
        pthread_getname_np(pthread_self(), systemName, sizeof systemName);
        return std::tuple(executor.isCurrent(), QThread::currentThread()->objectName(),
                          QString::fromLatin1(systemName), executor.context()->thread());
    });
    EXPECT_TRUE(std::get<0>(seen));
    EXPECT_EQ(std::get<1>(seen), u"com.norvessa.velliper.test.named"_s);
    EXPECT_EQ(std::get<2>(seen), u"velliper.test.named"_s.right(15));
    EXPECT_NE(std::get<3>(seen), QCoreApplication::instance()->thread());
}

// QObjects made by posted work live on the thread: their timers fire and their queued calls and
// signals arrive there, between work items.
TEST(ThreadExecutor, ServesQObjectsLivingOnItsThread)
{
    ThreadExecutor executor(u"test.qobjects"_s);
    std::atomic<int> ticks {0};
    std::atomic<QThread*> tickedOn {nullptr};
    QPointer<QTimer> timer = executor.sync([&] {
        auto* made = new QTimer(executor.context());
        made->setInterval(5);
        QObject::connect(made, &QTimer::timeout, made, [&] {
            tickedOn = QThread::currentThread();
            ++ticks;
        });
        made->start();
        return made;
    });
    ASSERT_TRUE(waitFor([&] { return ticks.load() >= 3; }));
    EXPECT_EQ(tickedOn.load(), executor.sync([] { return QThread::currentThread(); }));

    // A queued call from the main thread lands on the executor.
    std::promise<QThread*> calledOn;
    QMetaObject::invokeMethod(
        executor.context(), [&] { calledOn.set_value(QThread::currentThread()); },
        Qt::QueuedConnection);
    auto future = calledOn.get_future();
    ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(future.get(), tickedOn.load());
    executor.sync([&] { timer->stop(); });
}

// A library built on GLib that attaches to the thread-default main context (GIO, libsecret,
// AT-SPI) is served by the executor's own loop, not by the main thread's.
TEST(ThreadExecutor, HasAThreadDefaultGMainContextOfItsOwn)
{
    ThreadExecutor executor(u"test.glib"_s);
    GMainContext* context = executor.sync([] { return g_main_context_get_thread_default(); });
    ASSERT_NE(context, nullptr) << "Qt was built without its GLib event dispatcher";
    EXPECT_NE(context, g_main_context_default());
    EXPECT_EQ(g_main_context_get_thread_default(), nullptr)
        << "the main thread uses the global one";

    struct Seen
    {
        std::atomic<GThread*> thread {nullptr};
        std::atomic<bool> fired {false};
    } seen;
    const GThread* executorThread = executor.sync([] { return g_thread_self(); });
    executor.post([&] {
        GSource* idle = g_idle_source_new();
        g_source_set_callback(
            idle,
            [](gpointer data) -> gboolean {
                auto* seen = static_cast<Seen*>(data);
                seen->thread = g_thread_self();
                seen->fired = true;
                return G_SOURCE_REMOVE;
            },
            &seen, nullptr);
        g_source_attach(idle, g_main_context_get_thread_default());
        g_source_unref(idle);
    });
    ASSERT_TRUE(waitFor([&] { return seen.fired.load(); }));
    EXPECT_EQ(seen.thread.load(), executorThread);
}

TEST(ThreadExecutor, DeadlinesOrderWorkWhateverOrderItWasPostedIn)
{
    ThreadExecutor executor(u"test.deadlines"_s);
    Log log;
    // Holds the thread so that every item below is posted before any is due.
    std::promise<void> open;
    executor.post([gate = open.get_future().share()] { gate.wait(); });
    const auto start = ThreadExecutor::Clock::now();
    std::atomic<ThreadExecutor::Clock::duration> thirdRan {};
    executor.postAfter(300ms, [&] { log.add(4); });
    executor.postAfter(150ms, [&] {
        thirdRan = ThreadExecutor::Clock::now() - start;
        log.add(3);
    });
    executor.postAfter(50ms, [&] { log.add(1); });
    executor.postAfter(50ms, [&] { log.add(2); }); // equal deadlines: posting order
    executor.post([&] { log.add(0); });
    open.set_value();
    ASSERT_TRUE(waitFor([&] { return log.size() == 5; }));
    EXPECT_EQ(log.values(), (std::vector<int> {0, 1, 2, 3, 4}));
    EXPECT_GE(thirdRan.load(), 150ms);
}

TEST(ThreadExecutor, DelaysOfEveryKindAreSaturatedNotWrapped)
{
    using Clock = ThreadExecutor::Clock;
    const Clock::time_point now = Clock::now();
    struct Case
    {
        const char* what;
        Clock::time_point expected;
        Clock::time_point actual;
    };
    const std::vector<Case> cases {
        {"zero", now, ThreadExecutor::deadlineAfter(now, 0s)},
        {"negative", now, ThreadExecutor::deadlineAfter(now, -5s)},
        {"NaN", now,
         ThreadExecutor::deadlineAfter(
             now, std::chrono::duration<double>(std::numeric_limits<double>::quiet_NaN()))},
        {"fraction", now + 250ms,
         ThreadExecutor::deadlineAfter(now, std::chrono::duration<double>(0.25))},
        {"milliseconds", now + 40ms, ThreadExecutor::deadlineAfter(now, 40ms)},
        {"nanoseconds max", Clock::time_point::max(),
         ThreadExecutor::deadlineAfter(now, std::chrono::nanoseconds::max())},
        {"hours max", Clock::time_point::max(),
         ThreadExecutor::deadlineAfter(now, std::chrono::hours::max())},
        {"infinity", Clock::time_point::max(),
         ThreadExecutor::deadlineAfter(
             now, std::chrono::duration<double>(std::numeric_limits<double>::infinity()))},
        {"1e300 s", Clock::time_point::max(),
         ThreadExecutor::deadlineAfter(now, std::chrono::duration<double>(1e300))},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.what;
}

TEST(ThreadExecutor, EscapedErrorsAreReportedAndTheThreadGoesOn)
{
    auto recorder = std::make_shared<RecordingRecorder>();
    EscapedErrorRecorder::setShared(recorder);
    ThreadExecutor executor(u"test.escaped"_s);
    Log log;
    executor.post([] { throw URLError(URLErrorCode::timedOut); });
    executor.post([] { throw CancellationError(); }); // a normal end: not recorded
    executor.postAfter(5ms, [] { throw 7; });
    executor.postAfter(10ms, [&] { log.add(1); });
    ASSERT_TRUE(waitFor([&] { return log.size() == 1; }));

    const auto entries = recorder->entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].category, u"com.norvessa.velliper.mac.Executor"_s);
    EXPECT_EQ(entries[0].where, u"test.escaped"_s);
    EXPECT_EQ(entries[0].domain, QString::fromUtf16(kURLErrorDomain));
    EXPECT_EQ(entries[0].code, URLErrorCode::timedOut);
    EXPECT_EQ(entries[1].domain, u"velliper.unknown"_s);
}

// A job that spins a nested event loop (a blocking Qt call) lets Qt events through, but not the
// next job: work stays serial.
TEST(ThreadExecutor, ANestedEventLoopDoesNotStartTheNextItem)
{
    ThreadExecutor executor(u"test.nested"_s);
    Log log;
    std::promise<void> nestedLoopRuns;
    executor.post([&] {
        log.add(1);
        QEventLoop nested;
        QTimer::singleShot(0, &nested, [&] { nestedLoopRuns.set_value(); });
        QTimer::singleShot(200, &nested, &QEventLoop::quit);
        nested.exec();
        log.add(2);
    });
    nestedLoopRuns.get_future().wait();
    executor.post([&] { log.add(3); }); // its wake-up arrives inside the nested loop
    ASSERT_TRUE(waitFor([&] { return log.size() == 3; }));
    EXPECT_EQ(log.values(), (std::vector<int> {1, 2, 3}));
}

// Work that keeps posting more work does not starve the thread's own Qt events.
TEST(ThreadExecutor, QtEventsGetTheirTurnBetweenBurstsOfWork)
{
    ThreadExecutor executor(u"test.fair"_s);
    std::atomic<bool> timerFired {false};
    std::atomic<int> rounds {0};
    std::function<void()> again = [&] {
        if (!timerFired && ++rounds < 1000000)
            executor.post(again);
    };
    executor.sync([&] { QTimer::singleShot(1, executor.context(), [&] { timerFired = true; }); });
    executor.post(again);
    ASSERT_TRUE(waitFor([&] { return timerFired.load(); }));
    EXPECT_LT(rounds.load(), 1000000);
    executor.sync([] {});
}

TEST(ThreadExecutor, StopRunsDueWorkDropsDelayedWorkAndDeletesItsObjectsOnItsThread)
{
    Log log;
    std::atomic<QThread*> diedOn {nullptr};
    QThread* executorThread = nullptr;
    auto captured = std::make_shared<int>(0);
    std::weak_ptr<int> capturedWeak = captured;
    {
        ThreadExecutor executor(u"test.stop"_s);
        executorThread = executor.sync([&] {
            new Witness(&log, &diedOn, executor.context());
            return QThread::currentThread();
        });
        executor.post([&] {
            std::this_thread::sleep_for(50ms);
            log.add(1);
            executor.post([&] { log.add(2); }); // due, posted while stopping: still runs
        });
        executor.postAfter(1h, [&, captured] { log.add(-1); });
        captured.reset();
    }
    EXPECT_EQ(log.values(), (std::vector<int> {1, 2, 99}));
    EXPECT_EQ(diedOn.load(), executorThread);
    EXPECT_TRUE(capturedWeak.expired()) << "dropped work still holds what it captured";
}

namespace {

struct ExecutorOwner
{
    ThreadExecutor executor {u"test.self-destroyed"_s};
    Log* log = nullptr;
    ~ExecutorOwner() { log->add(99); }
};

} // namespace

// The owner's last reference goes away on the executor's own thread, from a job and from a Qt
// event handler; in both cases the thread finishes by itself.
TEST(ThreadExecutor, MayBeDestroyedFromItsOwnThread)
{
    for (const bool fromTimer : {false, true}) {
        SCOPED_TRACE(fromTimer ? "from a timer" : "from a job");
        Log log;
        std::atomic<QThread*> diedOn {nullptr};
        auto owner = std::make_shared<ExecutorOwner>();
        owner->log = &log;
        ThreadExecutor& executor = owner->executor;
        executor.sync([&] { new Witness(&log, &diedOn, executor.context()); });
        auto* holder = new std::shared_ptr<ExecutorOwner>(std::move(owner));
        const auto release = [holder, &log] {
            log.add(1);
            delete holder;
        };
        if (fromTimer)
            executor.sync([&] { QTimer::singleShot(10, executor.context(), release); });
        else
            executor.post(release);
        ASSERT_TRUE(waitFor([&] { return log.size() == 3; }));
        test::spinEventLoop(100);
        EXPECT_EQ(log.values(), (std::vector<int> {1, 99, 99}));
    }
}

namespace {

class StopWakeDelay
{
public:
    explicit StopWakeDelay(std::chrono::microseconds delay)
    {
        ThreadExecutor::setStopWakeDelayForTesting(delay);
    }
    ~StopWakeDelay() { ThreadExecutor::setStopWakeDelayForTesting(0us); }
};

struct LastWork
{
    const char* name;
    // Runs just before the executor is destroyed, leaving the thread busy or about to wake.
    void (*leave)(ThreadExecutor&);
};

class ThreadExecutorStop : public testing::TestWithParam<LastWork>
{
};

} // namespace

// The thread may finish its last work while the destructor marks the stop and before its wake-up
// is posted; it must wait for that wake-up instead of leaving with the context it is posted to.
// The pause in the destructor makes that order the usual one.
TEST_P(ThreadExecutorStop, WaitsForTheWakeUpItWasPromised)
{
    const StopWakeDelay delay(2ms);
    for (int cycle = 0; cycle < 50; ++cycle) {
        ThreadExecutor executor(u"test.stop-race"_s);
        GetParam().leave(executor);
    }
}

INSTANTIATE_TEST_SUITE_P(
    LastWork, ThreadExecutorStop,
    testing::Values(
        // The destructor runs while the thread is still returning from the job sync waited for.
        LastWork {"Sync", [](ThreadExecutor& executor) { executor.sync([] {}); }},
        // Work falls due during the pause: the thread wakes from its timer, not from a wake
        // event, and runs it.
        LastWork {"DelayedWorkFallingDue",
                  [](ThreadExecutor& executor) {
                      executor.sync([] {});
                      executor.postAfter(500us, [] {});
                  }}),
    [](const testing::TestParamInfo<LastWork>& info) { return std::string(info.param.name); });

// The same without the pause, as it happens in the program: many short-lived executors.
TEST(ThreadExecutor, SurvivesManyQuickStops)
{
    for (int cycle = 0; cycle < 300; ++cycle) {
        ThreadExecutor executor(u"test.quick-stop"_s);
        executor.sync([] {});
    }
}
