// The scoped joiner: a test that leaves early (a return, an exception) makes
// its threads end and joins them; one joined already is not unblocked; an
// exception out of a thread fails the test instead of ending the program.
#include <atomic>
#include <stdexcept>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "tests/support/scoped_threads.h"
#include "tests/support/time_bound.h"

using namespace vantrel_test;

namespace {

struct Waiter {
    std::atomic<bool> stop{false};
    std::atomic<bool> ended{false};
    std::atomic<int> unblocked{0};
};

// Starts a thread that waits for `w.stop`, then leaves as `how` says.
enum class Leave { Return, Throw };
void startAndLeave(Waiter& w, Leave how)
{
    ScopedThreads threads([&w] {
        ++w.unblocked;
        w.stop = true;
    });
    threads.start([&w] {
        while (!w.stop)
            pauseBetweenLooks();
        w.ended = true;
    });
    if (how == Leave::Throw)
        throw std::runtime_error("the test's step failed");
}

TEST(ScopedThreads, LeavingEarlyEndsAndJoinsTheThreads)
{
    Waiter returned;
    startAndLeave(returned, Leave::Return);
    EXPECT_TRUE(returned.ended);
    EXPECT_EQ(returned.unblocked, 1);

    Waiter thrown;
    EXPECT_THROW(startAndLeave(thrown, Leave::Throw), std::runtime_error);
    EXPECT_TRUE(thrown.ended);
    EXPECT_EQ(thrown.unblocked, 1);
}

TEST(ScopedThreads, ThreadsJoinedAlreadyAreNotUnblocked)
{
    std::atomic<int> unblocked{0}, ran{0};
    {
        ScopedThreads threads([&] { ++unblocked; });
        for (int i = 0; i < 3; ++i)
            threads.start([&] { ++ran; });
        threads.joinAll();
        EXPECT_EQ(ran, 3);
    }
    EXPECT_EQ(unblocked, 0);
}

TEST(ScopedThreads, AnExceptionOutOfAThreadFailsTheTest)
{
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(
        {
            ScopedThreads threads;
            threads.start([] { throw std::runtime_error("the host ended"); });
        },
        "a thread of the test ended by an exception: the host ended");
}

}  // namespace
