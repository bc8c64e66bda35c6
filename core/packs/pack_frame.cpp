#include "packs/pack_frame.hpp"

#include "instances/instance.hpp"
#include "net/http.hpp"

namespace quillomere {

void cancel_pack_install(PackSlot slot) {
    std::lock_guard guard(slot.lock);
    if (slot.signal) slot.signal->request_stop();
}

Status check_pack_stop(std::stop_token stop) {
    if (stop.stop_requested()) return fail(kCancelled);
    return {};
}

namespace pack_frame_detail {

std::optional<StopSignal> claim(PackSlot slot) {
    StopSignal fresh;
    std::lock_guard guard(slot.lock);
    if (slot.signal) return std::nullopt;
    slot.signal = fresh;
    return fresh;
}

void release(PackSlot slot) {
    std::lock_guard guard(slot.lock);
    slot.signal.reset();
}

void remove_created_instances(const fs::path& root, const CreatedInstances& created) {
    for (const std::string& id : created.ids()) (void)remove_instance(root, id);
}

}  // namespace pack_frame_detail

}  // namespace quillomere
