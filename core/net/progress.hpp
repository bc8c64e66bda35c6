// The "progress" event {stage, done, total}, throttled to one per 100 ms.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>

#include "base/events.hpp"

namespace quillomere {

// Decides which updates go out. One instance serves the whole process (every
// stage and caller shares one last-sent time); tests make their own with a
// clock they move by hand.
class ProgressThrottle {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit ProgressThrottle(Clock clock = &std::chrono::steady_clock::now);

    // Whether an update with these counts is to be sent now. Updates with
    // done 0 or done >= total always are; others only when 100 ms or more
    // have passed since the last one sent. Milliseconds count from the first
    // call, and the last-sent time starts at 0, so a first intermediate update
    // is dropped. The dropped path allocates nothing.
    bool should_send(std::uint64_t done, std::uint64_t total);

private:
    Clock clock_;
    std::once_flag base_once_;
    std::chrono::steady_clock::time_point base_;
    std::atomic<std::uint64_t> last_sent_ms_{0};
};

// The process's throttle.
ProgressThrottle& process_progress_throttle();

// Sends or drops one update: dropped when 0 < done < total and the last
// event of any stage went out less than 100 ms before.
void emit_progress(EventSink& events, std::string_view stage, std::uint64_t done, std::uint64_t total);
void emit_progress(EventSink& events, ProgressThrottle& throttle, std::string_view stage, std::uint64_t done,
                   std::uint64_t total);

}  // namespace quillomere
