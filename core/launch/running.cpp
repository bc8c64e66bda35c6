/*
 * A table under one mutex maps running keys to stop signals. try_insert claims a main copy's key,
 * and take_extra_slot claims an extra key only while the main key is present. put and remove keep
 * entries current, and stop_instance raises every signal of one id. The comparator std::less<>
 * lets stop_instance search with a string_view.
 */
#include "launch/running.hpp"

namespace quillomere {

std::string running_key(std::string_view id, unsigned copy) {
    std::string key(id);
    // Copy 0 yields the bare id, and copy 2 of "alpha" yields "alpha#2".
    if (copy != 0) key += "#" + std::to_string(copy);
    return key;
}

std::optional<StopSignal> RunningTable::try_insert(const std::string& key) {
    std::lock_guard guard(lock_);
    auto [it, inserted] = entries_.try_emplace(key);
    // A key that is already present keeps its existing entry and signal untouched.
    if (!inserted) return std::nullopt;
    return it->second;
}

RunningTable::ExtraChoice RunningTable::take_extra_slot(const std::string& id) {
    std::lock_guard guard(lock_);
    // The check for a main copy and the insertion happen under one lock, so the main entry cannot
    // vanish between them.
    if (!entries_.contains(id)) return {.slot = std::nullopt, .refusal = ExtraRefusal::no_main_copy};
    // The lowest free n wins. With "#1" and "#3" taken, "#2" is returned. Once all three are
    // taken, the result is all_taken.
    for (unsigned n = 1; n <= kMaxExtraCopies; ++n) {
        auto [it, inserted] = entries_.try_emplace(running_key(id, n));
        if (inserted) return {.slot = ExtraSlot{n, it->second}};
    }
    return {.slot = std::nullopt, .refusal = ExtraRefusal::all_taken};
}

void RunningTable::put(const std::string& key, StopSignal stop) {
    std::lock_guard guard(lock_);
    entries_.insert_or_assign(key, std::move(stop));
}

void RunningTable::remove(const std::string& key) {
    std::lock_guard guard(lock_);
    entries_.erase(key);
}

bool RunningTable::contains(const std::string& key) const {
    std::lock_guard guard(lock_);
    return entries_.contains(key);
}

std::vector<std::string> RunningTable::keys() const {
    std::lock_guard guard(lock_);
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& [key, stop] : entries_) out.push_back(key);
    return out;
}

void RunningTable::stop_instance(std::string_view id) {
    const std::string extra_prefix = std::string(id) + "#";
    std::lock_guard guard(lock_);
    // The main key and the extra keys sort together: from the id itself up
    // to the last key that begins with "<id>#".
    for (auto it = entries_.lower_bound(id); it != entries_.end(); ++it) {
        const std::string& key = it->first;
        // Keys such as "ab-x" begin with the id "ab" but not with "ab#". They are skipped without
        // ending the scan.
        if (key == id || key.starts_with(extra_prefix)) {
            it->second.request_stop();
        } else if (!key.starts_with(id)) {
            // All keys that begin with the id sort together, so the first key that does not, such
            // as "ac", ends the loop.
            break;
        }
    }
}

}  // namespace quillomere
