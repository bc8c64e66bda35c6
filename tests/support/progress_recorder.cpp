/*
 * Turns "progress" events into "stage done/total" lines under a mutex for take() to hand out, and
 * builds a throttle whose clock never stands still.
 */
#include "progress_recorder.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>

namespace quillomere::test {

void ProgressRecorder::emit(std::string_view event, const EventPayload& payload) {
    std::lock_guard lock(mutex_);
    if (event != "progress") return;
    // A payload {"stage":"fetch","done":3,"total":10} becomes "fetch 3/10"; other events return
    // before any formatting.
    events_.push_back(payload["stage"].get<std::string>() + " " + std::to_string(payload["done"].get<std::uint64_t>()) +
                      "/" + std::to_string(payload["total"].get<std::uint64_t>()));
}

std::vector<std::string> ProgressRecorder::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
}

ProgressThrottle open_throttle() {
    auto t = std::make_shared<std::atomic<long>>(0);
    // Each look advances the shared counter, so successive times read 1 s, 2 s, 3 s.
    return ProgressThrottle([t] { return std::chrono::steady_clock::time_point(std::chrono::seconds(++*t)); });
}

}  // namespace quillomere::test
