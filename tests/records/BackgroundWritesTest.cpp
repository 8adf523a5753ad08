// Writes handed to the background pool: in order, seen by wait(), and one that throws does not
// hold back the others.
#include "records/BackgroundWrites.h"

#include <QList>

#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

using namespace velliper;

TEST(BackgroundWrites, RunInOrderAndAreDoneWhenWaitReturns)
{
    BackgroundWrites writes;
    QList<int> done; // written only by the writes, one at a time
    for (int i = 0; i < 50; ++i)
        writes.post([&done, i] {
            if (i % 10 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            done.append(i);
        });
    writes.wait();
    QList<int> expected;
    for (int i = 0; i < 50; ++i)
        expected.append(i);
    EXPECT_EQ(done, expected);
}

TEST(BackgroundWrites, AThrowingWriteHoldsBackNeitherTheNextNorTheWaiters)
{
    BackgroundWrites writes;
    bool after = false;
    writes.post([] { throw std::runtime_error("disk gone"); });
    writes.post([&after] { after = true; });
    writes.wait();
    EXPECT_TRUE(after);
}
