#include "base/tasks.hpp"

#include <gtest/gtest.h>

#include <atomic>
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
        EXPECT_TRUE(sleep_unless_stopped(1h, token));
    });
    started.wait();
    signal.request_stop();
    waiter.join();
    sleeper.join();
    EXPECT_TRUE(called);
}

TEST(StopSignal, SleepWithoutStopRunsItsTime) {
    EXPECT_FALSE(sleep_unless_stopped(1ms, {}));
    std::stop_source source;
    EXPECT_FALSE(sleep_unless_stopped(1ms, source.get_token()));
    source.request_stop();
    EXPECT_TRUE(sleep_unless_stopped(1h, source.get_token()));
}

TEST(TaskPool, RunsTasksAndReturnsTheirResults) {
    TaskPool pool(2, 4);
    auto a = pool.submit([] { return 6 * 7; });
    auto b = pool.submit([] { return std::string("x"); });
    EXPECT_EQ(a.get(), 42);
    EXPECT_EQ(b.get(), "x");
}

TEST(TaskPool, BlockedTasksDoNotHoldUpNewOnes) {
    TaskPool pool(1, 8);
    StopSignal release;
    std::vector<std::future<void>> blocked;
    for (int i = 0; i < 5; ++i) blocked.push_back(pool.submit([&] { release.wait(); }));
    // Five tasks block; a sixth still runs.
    EXPECT_EQ(pool.submit([] { return 1; }).get(), 1);
    EXPECT_LE(pool.thread_count(), 8u);
    release.request_stop();
    for (auto& f : blocked) f.get();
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
