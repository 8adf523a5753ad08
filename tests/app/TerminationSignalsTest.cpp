#include "app/TerminationSignals.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>

using namespace velliper;

namespace {

// A signal comes between a call and the caller's look at errno: the handler leaves errno as it
// was, also when its own writes fail. They do once the main thread has taken no signal for long
// enough to fill both its pipes.
TEST(TerminationSignals, TheHandlerLeavesErrnoAsItFoundIt)
{
    std::atomic<int> unanswered {0};
    TerminationSignals signals_([&](int) { ++unanswered; }, std::chrono::hours(1));
    // More than a pipe holds (64 KiB), so that the handler's writes fail.
    constexpr int kSignals = 70000;
    for (int i = 0; i < kSignals; ++i) {
        errno = ERANGE;
        ASSERT_EQ(::raise(i % 2 ? SIGTERM : SIGHUP), 0);
        ASSERT_EQ(errno, ERANGE) << "after signal " << i;
    }
    EXPECT_EQ(unanswered, 0);
}

} // namespace
