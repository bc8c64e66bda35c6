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

std::optional<std::set<std::string>> snapshot(const fs::path& root) {
    auto listed = load_instances(root);
    if (!listed) return std::nullopt;
    std::set<std::string> ids;
    for (const Instance& instance : *listed) ids.insert(instance.id);
    return ids;
}

void remove_new_instances(const fs::path& root, const std::optional<std::set<std::string>>& before) {
    if (!before) return;
    auto listed = load_instances(root);
    if (!listed) return;
    for (const Instance& instance : *listed)
        if (!before->contains(instance.id)) (void)remove_instance(root, instance.id);
}

}  // namespace pack_frame_detail

}  // namespace quillomere
