/*
 * Rate-limits "progress" events: should_send measures milliseconds from a base fixed on its first
 * call against an atomic last-sent time, and emit_progress builds the payload only when allowed.
 */
#include "net/progress.hpp"

#include <string>

namespace quillomere {

ProgressThrottle::ProgressThrottle(Clock clock) : clock_(std::move(clock)) {}

bool ProgressThrottle::should_send(std::uint64_t done, std::uint64_t total) {
    std::call_once(base_once_, [&] { base_ = clock_(); });
    auto elapsed = clock_() - base_;
    // A clock reading before the base gives 0 instead of wrapping the unsigned count.
    std::uint64_t now = elapsed.count() < 0
                            ? 0
                            : static_cast<std::uint64_t>(
                                  std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    // With last-sent 0, an intermediate update at 50 ms is dropped and one at 100 ms is sent.
    if (done > 0 && done < total) {
        std::uint64_t last = last_sent_ms_.load(std::memory_order_relaxed);
        if (now < last + 100) return false;
    }
    // Read and write are separate steps on purpose: two updates passing the
    // test at once may both go out, but nobody waits.
    last_sent_ms_.store(now, std::memory_order_relaxed);
    return true;
}

ProgressThrottle& process_progress_throttle() {
    // Built once, thread-safely, on first use, with the steady clock.
    static ProgressThrottle throttle;
    return throttle;
}

void emit_progress(EventSink& events, ProgressThrottle& throttle, std::string_view stage, std::uint64_t done,
                   std::uint64_t total) {
    if (!throttle.should_send(done, total)) return;
    EventPayload payload = {{"stage", std::string(stage)}, {"done", done}, {"total", total}};
    events.emit("progress", payload);
}

void emit_progress(EventSink& events, std::string_view stage, std::uint64_t done, std::uint64_t total) {
    emit_progress(events, process_progress_throttle(), stage, done, total);
}

}  // namespace quillomere
