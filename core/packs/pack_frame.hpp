// The frame around every pack install: one install at a time, stopped by
// cancel_pack_install, and after a stop every instance that appeared while it
// ran removed again.
//
// The body runs on the calling thread with the install's stop token and
// checks it between its steps (and per archive entry, per transfer), so after
// a stop the frame waits for the body to end before it cleans up and frees
// the slot: nothing is written and no instance is created after "cancelled".
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>

#include "base/error.hpp"
#include "base/tasks.hpp"

namespace quillomere {

namespace fs = std::filesystem;

inline constexpr const char* kAnotherInstall = "Another installation is still running";

// The App's pack-install slot: a stop signal while an install runs. The lock
// is held only to claim, free or signal it.
struct PackSlot {
    std::mutex& lock;
    std::optional<StopSignal>& signal;
};

// Signals the running install, if any; never blocks, never empties the slot.
void cancel_pack_install(PackSlot slot);

// "cancelled" when the stop is requested, else nothing: the check between
// two steps of a body.
Status check_pack_stop(std::stop_token stop);

namespace pack_frame_detail {
// Puts a fresh signal into an empty slot; nothing when it is taken.
std::optional<StopSignal> claim(PackSlot slot);
void release(PackSlot slot);
// The ids of the instances listed now; nothing when the listing failed.
std::optional<std::set<std::string>> snapshot(const fs::path& root);
// Removes every listed instance not in the snapshot, one after the other,
// ignoring failures. Without a snapshot nothing is removed: an instance that
// existed before the install must never go.
void remove_new_instances(const fs::path& root, const std::optional<std::set<std::string>>& before);
}  // namespace pack_frame_detail

// Runs `body` inside the frame. A body that fails while a stop is requested
// counts as stopped: the new instances are removed and the result is
// "cancelled". A body that succeeds keeps its result, stop or not.
template <class T>
Result<T> run_pack_frame(PackSlot slot, const fs::path& root, const std::function<Result<T>(std::stop_token)>& body) {
    namespace d = pack_frame_detail;
    std::optional<StopSignal> signal = d::claim(slot);
    if (!signal) return fail(kAnotherInstall);
    struct Release {
        PackSlot slot;
        ~Release() { pack_frame_detail::release(slot); }
    } release{slot};
    auto before = d::snapshot(root);
    Result<T> result = body(signal->token());
    if (result || !signal->stop_requested()) return result;
    d::remove_new_instances(root, before);
    return fail("cancelled");
}

}  // namespace quillomere
