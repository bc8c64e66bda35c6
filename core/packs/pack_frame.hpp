// The frame around every pack install: one install at a time, stopped by
// cancel_pack_install, and after a stop the instances this install created
// removed again.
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
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// The ids of the instances one install created, in the order it created
// them: after a stop the frame removes these and nothing else. Each id was
// claimed by creating its folder exclusively, so an instance the player made
// meanwhile (created, copied, or made by another launcher on the same data
// root) is never among them. Used by the body's own thread only.
class CreatedInstances {
public:
    void add(std::string id) { ids_.push_back(std::move(id)); }
    // The body removed this one itself: its id may be claimed again by
    // someone else, so the frame must not touch it any more.
    void forget(std::string_view id) { std::erase(ids_, id); }
    const std::vector<std::string>& ids() const { return ids_; }

private:
    std::vector<std::string> ids_;
};

namespace pack_frame_detail {
// Puts a fresh signal into an empty slot; nothing when it is taken.
std::optional<StopSignal> claim(PackSlot slot);
void release(PackSlot slot);
// Removes the instances the install created, one after the other, ignoring
// failures.
void remove_created_instances(const fs::path& root, const CreatedInstances& created);
}  // namespace pack_frame_detail

// What the frame hands to a body: the install's stop and the record of the
// instances it creates.
template <class T>
using PackBody = std::function<Result<T>(std::stop_token, CreatedInstances&)>;

// Runs `body` inside the frame. A body that fails while a stop is requested
// counts as stopped: the instances it created are removed and the result is
// "cancelled". A body that succeeds keeps its result, stop or not.
template <class T>
Result<T> run_pack_frame(PackSlot slot, const fs::path& root, const PackBody<T>& body) {
    namespace d = pack_frame_detail;
    std::optional<StopSignal> signal = d::claim(slot);
    if (!signal) return fail(kAnotherInstall);
    struct Release {
        PackSlot slot;
        ~Release() { pack_frame_detail::release(slot); }
    } release{slot};
    CreatedInstances created;
    Result<T> result = body(signal->token(), created);
    if (result || !signal->stop_requested()) return result;
    d::remove_created_instances(root, created);
    return fail("cancelled");
}

}  // namespace quillomere
