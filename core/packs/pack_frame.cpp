#include "packs/pack_frame.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>

#include "base/fsutil.hpp"
#include "base/log.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "net/http.hpp"

namespace quillomere {

namespace {

// A mark is one short line; anything longer is no mark of ours.
constexpr std::uint64_t kMaxMarkBytes = 256;

// A mark: "<pid> <start ticks> <boot id> <install number>", the owner (the
// installing process) and a number counted per install. An older launcher
// wrote the bare process id.
std::string new_install_mark() {
    static std::atomic<std::uint64_t> installs{0};
    return process_owner_text(this_process_owner()) + " " + std::to_string(installs.fetch_add(1) + 1);
}

// Nothing for a text that is no mark (it counts as one of an ended install).
std::optional<ProcessOwner> read_mark(std::string_view text) {
    const std::size_t last = text.rfind(' ');
    if (last == std::string_view::npos) return parse_process_owner(text, "0", "-");
    const std::string_view count = text.substr(last + 1);
    std::uint64_t number = 0;
    auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), number);
    if (count.empty() || error != std::errc() || end != count.data() + count.size()) return std::nullopt;
    return parse_process_owner(text.substr(0, last));
}

// Runs `act` with the instance's lock held when its folder carries exactly
// `mark`: true when it did, false when the folder is gone or carries no such
// mark. Under the lock nobody (in this process or another launcher) can
// remove the folder, so no other instance can take its id meanwhile.
Result<bool> if_marked(const fs::path& root, std::string_view id, std::string_view mark,
                       const std::function<Status()>& act) {
    if (!is_valid_instance_id(id) || !path_exists(instance_dir(root, id))) return false;
    QM_TRY(auto guard, lock_instance(root, id));
    auto found = read_regular_file_capped(instance_dir(root, id) / kUnfinishedInstallMark, kMaxMarkBytes);
    if (!found || *found != mark) return false;
    QM_TRY_STATUS(act());
    return true;
}

Result<bool> remove_if_marked(const fs::path& root, std::string_view id, std::string_view mark) {
    return if_marked(root, id, mark, [&] { return remove_instance(root, id); });
}

}  // namespace

void cancel_pack_install(PackSlot slot) {
    std::lock_guard guard(slot.lock);
    if (slot.signal) slot.signal->request_stop();
}

Status check_pack_stop(std::stop_token stop) {
    if (stop.stop_requested()) return fail(kCancelled);
    return {};
}

CreatedInstances::CreatedInstances(fs::path root) : root_(std::move(root)), mark_(new_install_mark()) {}

Status CreatedInstances::add(const Instance& instance) {
    QM_TRY(auto guard, lock_instance(root_, instance.id));
    // The folder is only ours while it still holds the record new_instance
    // wrote: one deleted and made anew meanwhile belongs to someone else.
    QM_TRY(Instance found, load_instance(root_, instance.id));
    if (found != instance) return fail(Error("the folder holds another instance").context("instance not found"));
    const fs::path mark = instance_dir(root_, instance.id) / kUnfinishedInstallMark;
    if (Status written = atomic_write(mark, json_tmp_path(mark), mark_); !written) {
        (void)remove_instance(root_, instance.id);
        return written;
    }
    created_.push_back({instance.id});
    return {};
}

Status CreatedInstances::remove(std::string_view id) {
    auto entry = std::find_if(created_.begin(), created_.end(), [&](const Created& c) { return c.id == id; });
    if (entry == created_.end()) return {};
    auto removed = remove_if_marked(root_, id, mark_);
    if (!removed) {
        // Its mark stays, so the next start-up removes it.
        entry->given_up = true;
        return fail(std::move(removed.error()));
    }
    created_.erase(entry);
    return {};
}

void CreatedInstances::remove_all() {
    std::vector<std::string> ids;
    for (const Created& c : created_) ids.push_back(c.id);
    for (const std::string& id : ids) (void)remove(id);
}

void CreatedInstances::keep_all() {
    for (const Created& c : created_) {
        if (c.given_up) continue;
        const fs::path mark = instance_dir(root_, c.id) / kUnfinishedInstallMark;
        (void)if_marked(root_, c.id, mark_, [&]() -> Status {
            if (::unlink(mark.c_str()) != 0) return fail(os_error(errno));
            return {};
        });
    }
    created_.clear();
}

Status CreatedInstances::own(std::string_view id) const {
    auto found = read_regular_file_capped(instance_dir(root_, id) / kUnfinishedInstallMark, kMaxMarkBytes);
    if (!found || *found != mark_) return fail(instance_not_found(id));
    return {};
}

Status CreatedInstances::while_own(std::string_view id, const std::function<Status()>& act) const {
    QM_TRY(auto guard, lock_instance(root_, id));
    QM_TRY_STATUS(own(id));
    return act();
}

std::vector<std::string> CreatedInstances::ids() const {
    std::vector<std::string> ids;
    for (const Created& c : created_) ids.push_back(c.id);
    return ids;
}

void remove_unfinished_installs(const fs::path& root) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(instances_dir(root), ec)) {
        std::error_code entry_ec;
        if (!entry.is_directory(entry_ec) || entry.is_symlink(entry_ec)) continue;
        // Capped and without blocking: this runs before the window opens.
        auto mark = read_regular_file_capped(entry.path() / kUnfinishedInstallMark, kMaxMarkBytes);
        if (!mark) continue;
        auto owner = read_mark(*mark);
        if (owner && owner_may_still_run(*owner)) continue;
        const std::string id = entry.path().filename().string();
        auto removed = remove_if_marked(root, id, *mark);
        if (!removed) log_line("start-up: cannot remove the unfinished pack install " + id + ": " + removed.error().text());
        else if (*removed) log_line("start-up: removed the unfinished pack install " + id);
    }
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

}  // namespace pack_frame_detail

}  // namespace quillomere
