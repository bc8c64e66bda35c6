/*
 * Tests ProgressThrottle and emit_progress. HandClock gives the throttle a clock function that
 * reads a shared counter, so the test moves time by hand. RecordingSink keeps each event both
 * parsed and as its raw text. The expectations fix these rules: done 0 and done >= total always go
 * out, and any other update goes out only once 100 ms have passed since the last update sent. That
 * last-sent time is shared by every stage and is reset by final updates too.
 */
#include "net/progress.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace quillomere {
namespace {

// A clock the test sets by hand, in milliseconds.
struct HandClock {
    // The counter sits behind a shared_ptr so that clock functions already handed out keep reading
    // it after the HandClock is copied. It starts at 1,000,000 ms, not at zero.
    std::shared_ptr<std::atomic<std::int64_t>> ms = std::make_shared<std::atomic<std::int64_t>>(1'000'000);
    ProgressThrottle::Clock fn() const {
        // The lambda captures the shared_ptr by value, so the clock stays valid for as long as the
        // throttle holds it.
        return [ms = ms] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms->load())); };
    }
    void advance(std::int64_t d) { *ms += d; }
};

class RecordingSink : public EventSink {
public:
    void emit(std::string_view event, const EventPayload& payload) override {
        // The lock is needed because the concurrency test emits from eight threads at once.
        std::lock_guard guard(lock);
        // The dump is parsed back so values can be compared without regard to member order; texts
        // keeps the order as sent.
        events.emplace_back(std::string(event), nlohmann::json::parse(payload.dump()));
        texts.push_back(payload.dump());
    }
    std::mutex lock;
    std::vector<std::pair<std::string, nlohmann::json>> events;
    std::vector<std::string> texts;  // payloads as sent, members in their order
};

TEST(Progress, FirstIntermediateUpdateOfTheProcessIsDropped) {
    HandClock clock;
    ProgressThrottle throttle(clock.fn());
    // The first intermediate call is measured against the throttle's starting instant, so at 0 and
    // 99 ms it is dropped and at 100 ms it is sent.
    EXPECT_FALSE(throttle.should_send(3, 500));  // at 0 ms, last sent 0
    clock.advance(99);
    EXPECT_FALSE(throttle.should_send(3, 500));
    clock.advance(1);
    EXPECT_TRUE(throttle.should_send(3, 500));
}

// Each row: ms since the previous row, done, total, sent?
TEST(Progress, ThrottleKeepsFirstAndLastAndSpacesTheRest) {
    struct Step {
        std::int64_t after_ms;
        std::uint64_t done, total;
        bool sent;
    };
    // Trace of the last rows: the (5, 0) row sends and resets the time. Fifty ms later, 7 of 500
    // is dropped, and 200 ms after that, 8 of 500 is sent.
    const Step steps[] = {
        {0, 0, 500, true},      // done 0: always
        {0, 0, 500, true},      // also right after another
        {50, 3, 500, false},    // 50 ms after the last sent
        {49, 4, 500, false},    // 99 ms
        {1, 5, 500, true},      // 100 ms
        {10, 500, 500, true},   // done == total: always
        {1, 501, 500, true},    // done > total: always
        {1, 0, 0, true},        // (java, 0, 0)
        {1, 5, 0, true},        // (java, 5, 0)
        {50, 7, 500, false},    // a final update also resets the time
        {200, 8, 500, true},
    };
    HandClock clock;
    ProgressThrottle throttle(clock.fn());
    int row = 0;
    for (const auto& s : steps) {
        clock.advance(s.after_ms);
        EXPECT_EQ(throttle.should_send(s.done, s.total), s.sent) << "row " << row;
        ++row;
    }
}

TEST(Progress, OneLastSentTimeServesEveryStage) {
    HandClock clock;
    ProgressThrottle throttle(clock.fn());
    RecordingSink sink;
    emit_progress(sink, throttle, "libraries", 0, 10);  // takes the base instant
    clock.advance(150);
    emit_progress(sink, throttle, "libraries", 1, 10);  // sent
    clock.advance(50);
    // "assets" is a different stage, yet only 50 ms have passed since the "libraries" update was
    // sent, so it is dropped.
    emit_progress(sink, throttle, "assets", 3, 500);  // another stage, 50 ms later: dropped
    clock.advance(50);
    emit_progress(sink, throttle, "assets", 4, 500);  // 100 ms: sent
    ASSERT_EQ(sink.events.size(), 3u);
    EXPECT_EQ(sink.events[0].first, "progress");
    EXPECT_EQ(sink.events[1].second, (nlohmann::json{{"stage", "libraries"}, {"done", 1}, {"total", 10}}));
    EXPECT_EQ(sink.events[2].second, (nlohmann::json{{"stage", "assets"}, {"done", 4}, {"total", 500}}));
}

TEST(Progress, PayloadTextKeepsStageDoneTotalOrder) {
    HandClock clock;
    ProgressThrottle throttle(clock.fn());
    RecordingSink sink;
    emit_progress(sink, throttle, "assets", 0, 3589);
    emit_progress(sink, throttle, "assets", 3589, 3589);
    ASSERT_EQ(sink.texts.size(), 2u);
    // Members appear in the order stage, done, total, with no spaces.
    EXPECT_EQ(sink.texts[0], R"({"stage":"assets","done":0,"total":3589})");
    EXPECT_EQ(sink.texts[1], R"({"stage":"assets","done":3589,"total":3589})");
}

TEST(Progress, ConcurrentCallersNeverBlockAndFinalUpdatesAllGoOut) {
    ProgressThrottle throttle;  // the real clock; only counts are checked
    RecordingSink sink;
    std::vector<std::thread> threads;
    // Each thread sends 0 to 1000 for its own stage. Intermediate updates may be dropped, but
    // start and final updates never are, so exactly eight of each must arrive.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            std::string stage = "s" + std::to_string(t);
            for (std::uint64_t i = 0; i <= 1000; ++i) emit_progress(sink, throttle, stage, i, 1000);
        });
    for (auto& t : threads) t.join();
    int finals = 0, starts = 0;
    for (auto& [name, p] : sink.events) {
        if (p["done"] == 1000) ++finals;
        if (p["done"] == 0) ++starts;
    }
    EXPECT_EQ(finals, 8);
    EXPECT_EQ(starts, 8);
}

TEST(Progress, ProcessThrottleIsShared) {
    // Both calls return the same object. Start and final updates are always sent, so two events
    // arrive whatever state that shared throttle is in.
    EXPECT_EQ(&process_progress_throttle(), &process_progress_throttle());
    RecordingSink sink;
    emit_progress(sink, "pack", 0, 3);
    emit_progress(sink, "pack", 3, 3);
    ASSERT_EQ(sink.events.size(), 2u);
}

}  // namespace
}  // namespace quillomere
