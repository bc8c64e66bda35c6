// The running table: every game copy that is starting or running, by its
// running key, each with the stop signal through which it is stopped.
//
// The key of an instance's main copy is its id; extra copy n (1 to 3) has
// the key "<id>#<n>". Every operation is one critical section under the
// table's lock and never waits for anything else while it holds it.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/tasks.hpp"

namespace quillomere {

// Extra copies of one instance besides its main copy.
inline constexpr unsigned kMaxExtraCopies = 3;

// "<id>" for copy 0 (the main copy), "<id>#<n>" for extra copy n.
std::string running_key(std::string_view id, unsigned copy);

class RunningTable {
public:
    // Inserts `key` with a new signal and returns it; nothing when the key is
    // present already (the copy is starting or running).
    std::optional<StopSignal> try_insert(const std::string& key);

    // The slot of a new extra copy of `id`: the first n of 1..3 whose key is
    // absent, inserted with a new signal.
    struct ExtraSlot {
        unsigned copy = 0;
        StopSignal stop;
    };
    enum class ExtraRefusal { no_main_copy, all_taken };
    struct ExtraChoice {
        std::optional<ExtraSlot> slot;
        ExtraRefusal refusal = ExtraRefusal::no_main_copy;  // when no slot
    };
    ExtraChoice take_extra_slot(const std::string& id);

    // Enters `key` with the given signal, replacing an entry it had.
    void put(const std::string& key, StopSignal stop);

    // Removes `key`; a missing key is no error.
    void remove(const std::string& key);

    bool contains(const std::string& key) const;
    std::vector<std::string> keys() const;

    // Raises the signal of the main copy and of every extra copy of `id`
    // (keys equal to the id or beginning with "<id>#"); the id is not checked.
    void stop_instance(std::string_view id);

private:
    mutable std::mutex lock_;
    std::map<std::string, StopSignal, std::less<>> entries_;
};

}  // namespace quillomere
