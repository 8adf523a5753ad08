// Work of another thread run while the main thread dispatches nothing.
#include "foundation/MainThread.h"
#include "support/TestEnvironment.h"

#include <QElapsedTimer>
#include <QTimer>

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace velliper;
using namespace std::chrono_literals;

namespace {

// Beats on the main thread every millisecond while its event loop runs.
struct MainThreadBeat
{
    MainThreadBeat()
    {
        QObject::connect(&timer, &QTimer::timeout, [this] { ++beats; });
        timer.start(1);
    }
    QTimer timer;
    std::atomic<int> beats = 0;
};

TEST(MainThreadHold, TheMainLoopDispatchesNothingWhileTheWorkRuns)
{
    MainThreadBeat beat;
    std::atomic<int> beatsBefore = -1;
    std::atomic<int> beatsAfter = -1;
    std::atomic<bool> held = false;
    std::atomic<bool> done = false;
    std::thread worker([&] {
        while (beat.beats < 3) // the loop runs
            std::this_thread::sleep_for(1ms);
        held = runWhileMainThreadHeld(
            [&] {
                beatsBefore = beat.beats.load();
                std::this_thread::sleep_for(60ms);
                beatsAfter = beat.beats.load();
            },
            [] { return false; }, 2s);
        done = true;
    });
    EXPECT_TRUE(test::waitUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_TRUE(held);
    EXPECT_EQ(beatsAfter.load(), beatsBefore.load());
    // And it runs again afterwards.
    const int after = beat.beats;
    EXPECT_TRUE(test::waitUntil([&] { return beat.beats > after + 2; }));
}

TEST(MainThreadHold, RunsAtOnceWhileTheMainThreadWaitsOnTheCaller)
{
    std::atomic<bool> ran = false;
    QElapsedTimer clock;
    clock.start();
    // The main thread blocks on the worker (no event loop), and says so.
    std::thread worker([&] {
        const bool held = runWhileMainThreadHeld([&] { ran = true; }, [] { return true; }, 5s);
        EXPECT_FALSE(held);
    });
    worker.join();
    EXPECT_TRUE(ran);
    EXPECT_LT(clock.elapsed(), 1000);
}

TEST(MainThreadHold, WithoutAMainLoopTheWorkRunsAfterThePatienceAndNothingStaysHeld)
{
    std::atomic<bool> ran = false;
    std::thread worker([&] {
        const bool held = runWhileMainThreadHeld([&] { ran = true; }, [] { return false; }, 50ms);
        EXPECT_FALSE(held);
    });
    worker.join(); // no event loop meanwhile
    EXPECT_TRUE(ran);
    // The hold that arrives late does not block the main thread.
    MainThreadBeat beat;
    EXPECT_TRUE(test::waitUntil([&] { return beat.beats > 3; }, 2000));
}

} // namespace
