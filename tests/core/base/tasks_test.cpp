#include "base/tasks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <latch>

namespace quillomere {
namespace {

using namespace std::chrono_literals;

TEST(StopSignal, RemembersAStopGivenBeforeAnyoneWaits) {
    StopSignal signal;
    EXPECT_FALSE(signal.stop_requested());
    EXPECT_TRUE(signal.request_stop());
    EXPECT_FALSE(signal.request_stop());  // once only
    signal.wait();                        // returns at once
    EXPECT_TRUE(signal.wait_for(1h));
    EXPECT_TRUE(signal.token().stop_requested());
    // Copies share the flag.
    StopSignal copy = signal;
    EXPECT_TRUE(copy.stop_requested());
}

TEST(StopSignal, WakesWaitersAndTokens) {
    StopSignal signal;
    EXPECT_FALSE(signal.wait_for(1ms));  // nobody stopped it: the time ran out
    std::stop_token token = signal.token();
    std::atomic<bool> called{false};
    std::stop_callback on_stop(token, [&] { called = true; });
    std::latch started(2);
    std::thread waiter([&] {
        started.count_down();
        EXPECT_TRUE(signal.wait_for(1h));
    });
    std::thread sleeper([&] {
        started.count_down();
        std::mutex lock;
        std::condition_variable_any wake;
        std::unique_lock guard(lock);
        wake.wait_for(guard, token, 1h, [] { return false; });
        EXPECT_TRUE(token.stop_requested());
    });
    started.wait();
    signal.request_stop();
    waiter.join();
    sleeper.join();
    EXPECT_TRUE(called);
}

// The monitor of a re-attached game: a stop raised before anyone waits is
// kept, raises between two takes count once, and every further raise is seen.
TEST(StopTaker, TakesEachFurtherStopOnce) {
    StopSignal signal;
    signal.request_stop();
    signal.request_stop();  // twice before anyone waits
    StopTaker taker(signal);  // made after the raises: they are kept for it
    EXPECT_TRUE(taker.take());
    EXPECT_FALSE(taker.take());  // the two raises counted once
    EXPECT_FALSE(taker.take_within(1ms));
    // The flag stays raised for tokens and plain waits.
    EXPECT_TRUE(signal.stop_requested());
    EXPECT_TRUE(signal.token().stop_requested());
    EXPECT_TRUE(signal.wait_for(1h));

    EXPECT_FALSE(signal.request_stop());  // not the first raise, but a further stop
    EXPECT_TRUE(taker.take_within(1h));
    EXPECT_FALSE(taker.take());

    // A raise from another thread wakes a taker that waits.
    std::latch waiting(1);
    std::thread stopper([&] {
        waiting.wait();
        signal.request_stop();
    });
    waiting.count_down();
    EXPECT_TRUE(taker.take_within(1h));
    stopper.join();

    // Two takers of one signal each see every raise.
    StopTaker other(signal);
    EXPECT_TRUE(other.take());
    signal.request_stop();
    EXPECT_TRUE(other.take());
    EXPECT_TRUE(taker.take());
}

TEST(TaskPool, RunsPostedTasks) {
    std::promise<int> a;
    std::promise<std::string> b;
    auto fa = a.get_future();
    auto fb = b.get_future();
    TaskPool pool(2, 4);
    pool.post([&] { a.set_value(6 * 7); });
    pool.post([&] { b.set_value("x"); });
    EXPECT_EQ(fa.get(), 42);
    EXPECT_EQ(fb.get(), "x");
}

TEST(TaskPool, BlockedTasksDoNotHoldUpNewOnes) {
    StopSignal release;
    std::atomic<int> released{0};
    std::promise<int> sixth;
    auto f = sixth.get_future();
    {
        TaskPool pool(1, 8);
        for (int i = 0; i < 5; ++i) pool.post([&] {
                release.wait();
                ++released;
            });
        // Five tasks block; a sixth still runs.
        pool.post([&] { sixth.set_value(1); });
        EXPECT_EQ(f.get(), 1);
        EXPECT_LE(pool.thread_count(), 8u);
        release.request_stop();
    }
    EXPECT_EQ(released.load(), 5);
}

TEST(TaskPool, NeverExceedsItsThreadLimitAndDrainsOnDestruction) {
    std::atomic<int> done{0};
    {
        TaskPool pool(1, 2);
        for (int i = 0; i < 50; ++i) pool.post([&] { ++done; });
        EXPECT_LE(pool.thread_count(), 2u);
    }
    EXPECT_EQ(done.load(), 50);
}

}  // namespace
}  // namespace quillomere
