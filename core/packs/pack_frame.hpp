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
#include "instances/instance.hpp"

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

// The instances one install created, in the order it created them, and the
// install's mark: the text of the unfinished-install file (instance.hpp) it
// puts into each of them, unique to this install (the process, told apart
// from any other that ever had its id, and a number counted per install).
// Every clean-up (after a stop, after a failure, at the next start) removes
// only a folder that still carries its own install's mark, checked and
// removed under the instance's lock: an id freed meanwhile (the folder
// deleted or renamed) and taken by an instance of the player's, or copied,
// is never touched. Used by the body's own thread only.
class CreatedInstances {
public:
    explicit CreatedInstances(fs::path root);
    // Marks `instance`, just made by new_instance, as this install's own and
    // records it. When the folder no longer holds that very record nothing
    // is marked or recorded; when the mark cannot be written the instance is
    // removed again.
    Status add(const Instance& instance);
    // Removes the instance when it still carries this install's mark (then,
    // or when it no longer does, it is forgotten); a failed removal keeps it
    // recorded and is returned.
    Status remove(std::string_view id);
    // After a stop: removes every recorded instance that still carries the
    // mark, one after the other, ignoring failures.
    void remove_all();
    // The install has ended and keeps what it made: the marks go.
    void keep_all();
    // Nothing while the instance's folder carries this install's mark, else
    // "instance not found: <id>" (the player removed it, and maybe made
    // another under the id). Call it with one of the instance's locks held,
    // which keep the folder from going.
    Status own(std::string_view id) const;
    // Runs `act` under the instance's lock while the folder is this
    // install's own (own() above); its error otherwise. Every write into an
    // instance the install made after it was made goes through here or
    // checks own() under the metadata lock.
    Status while_own(std::string_view id, const std::function<Status()>& act) const;
    // The recorded instances' ids, in the order they were made.
    std::vector<std::string> ids() const;
    const std::string& mark() const { return mark_; }

private:
    struct Created {
        std::string id;
        // Its removal failed after the install's own failure: its mark
        // stays for the next start-up even when the install ends.
        bool given_up = false;
    };
    fs::path root_;
    std::string mark_;
    std::vector<Created> created_;
};

// Removes every instance whose pack install never ended: its folder still
// holds the unfinished-install mark of a process that no longer runs (a
// launcher killed in the middle). This process's own id counts as ended,
// as does an id now held by a process started later or in another boot.
// Failures are ignored. Run at start-up, before any install can begin.
void remove_unfinished_installs(const fs::path& root);

namespace pack_frame_detail {
// Puts a fresh signal into an empty slot; nothing when it is taken.
std::optional<StopSignal> claim(PackSlot slot);
void release(PackSlot slot);
}  // namespace pack_frame_detail

// What the frame hands to a body: the install's stop and the record of the
// instances it creates.
template <class T>
using PackBody = std::function<Result<T>(std::stop_token, CreatedInstances&)>;

// Runs `body` inside the frame. A body that fails while a stop is requested
// counts as stopped: the instances it created are removed and the result is
// "cancelled". A body that succeeds keeps its result, stop or not; whenever
// the install was not stopped, the instances it kept lose their marks.
template <class T>
Result<T> run_pack_frame(PackSlot slot, const fs::path& root, const PackBody<T>& body) {
    namespace d = pack_frame_detail;
    std::optional<StopSignal> signal = d::claim(slot);
    if (!signal) return fail(kAnotherInstall);
    struct Release {
        PackSlot slot;
        ~Release() { pack_frame_detail::release(slot); }
    } release{slot};
    CreatedInstances created(root);
    Result<T> result = body(signal->token(), created);
    if (result || !signal->stop_requested()) {
        created.keep_all();
        return result;
    }
    created.remove_all();
    return fail("cancelled");
}

}  // namespace quillomere
